#include "batch/Report.h"
#include "preprocess/Preprocess.h"
#include "results/Json.h"

#include <algorithm>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace platelocate {

namespace {

constexpr int THUMBNAIL_WIDTH = 480;
constexpr int THUMBNAIL_QUALITY = 85;
const cv::Scalar FOUND_COLOUR(0, 0, 255);
const cv::Scalar TRUTH_COLOUR(0, 200, 0);
const cv::Scalar CANDIDATE_COLOUR(0, 140, 255);

} // namespace

std::vector<std::uint8_t> ReportThumbnail(const cv::Mat& photo, const LocateResult& result,
                                          const TruthFile& truth, const PhotoScore& score)
{
    cv::Mat image;
    if (!ToEightBitBgr(photo, image))
        return {};
    const double scale = std::min(1.0, static_cast<double>(THUMBNAIL_WIDTH) / image.cols);
    cv::Mat small;
    const int interpolation = scale < 1 ? cv::INTER_AREA : cv::INTER_LINEAR;
    const cv::Size size(cvRound(image.cols * scale), cvRound(image.rows * scale));
    if (size.width >= 1 && size.height >= 1)
        cv::resize(image, small, cv::Size(), scale, scale, interpolation);
    else // a photograph a few pixels thin would scale to nothing: one pixel at least
        cv::resize(image, small, cv::Size(std::max(size.width, 1), std::max(size.height, 1)), 0, 0,
                   interpolation);
    // in floating point: a ground-truth box may reach to the end of the range of int
    const auto scaled = [&](const cv::Rect& box) {
        const auto at = [&](double v) {
            // drawing clips anyway: kept within a picture's reach, no corner can overflow
            const double reach = small.cols + small.rows;
            return cvRound(std::clamp(v * scale, -reach, reach));
        };
        return cv::Rect(cv::Point(at(box.x), at(box.y)),
                        cv::Point(at(static_cast<double>(box.x) + box.width),
                                  at(static_cast<double>(box.y) + box.height)));
    };
    // a box with its label above it: a group number, or a score
    const auto draw = [&](const cv::Rect& original, const std::string& label,
                          const cv::Scalar& colour) {
        const cv::Rect box = scaled(original);
        cv::rectangle(small, box, colour, 2);
        if (!label.empty())
            cv::putText(small, label, cv::Point(box.x, std::max(box.y - 2, 10)),
                        cv::FONT_HERSHEY_SIMPLEX, 0.4, colour, 1);
    };
    for (std::size_t t = 0; t < truth.plates.size(); ++t) {
        if (t < score.truthMatchStrict.size() && score.truthMatchStrict[t] >= 0)
            continue;
        for (const RoughCandidate& candidate : result.candidates)
            if (candidate.rejection != RejectionReason::None &&
                OverlapArea(CandidateBox(candidate), truth.plates[t].box) > 0)
                draw(CandidateBox(candidate), std::to_string(candidate.group), CANDIDATE_COLOUR);
        for (const Plate& box : result.belowMinScore)
            if (IntersectionOverUnion(box.rawBox(), truth.plates[t].box) >= REJECTED_IOU)
                draw(box.rawBox(), FixedNumber(box.score.value_or(0), 2), CANDIDATE_COLOUR);
    }
    for (const Plate& plate : result.plates)
        draw(plate.rawBox(), plate.score ? FixedNumber(*plate.score, 2) : "", FOUND_COLOUR);
    for (const TruthPlate& plate : truth.plates)
        cv::rectangle(small, scaled(plate.box), TRUTH_COLOUR, 2);
    std::vector<std::uint8_t> jpeg;
    try {
        cv::imencode(".jpg", small, jpeg, {cv::IMWRITE_JPEG_QUALITY, THUMBNAIL_QUALITY});
    } catch (const cv::Exception&) {
        jpeg.clear();
    }
    return jpeg;
}

} // namespace platelocate
