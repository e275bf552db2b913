/*
 * Draws the pictures for a report on one photograph: small JPEG crops around found and missed
 * plates, and one reduced copy with boxes drawn on it. Both entry points convert the photograph
 * with ToEightBitBgr and give back an empty result when that fails. They read the same score to
 * tell which truth plates were matched, so the score has to come from the same plate lists, in the
 * same order, because its entries are used as indexes. Sizes pass through FitScale and Scaled, and
 * the finished pixels through Jpeg.
 */
#include "batch/Report.h"
#include "preprocess/Preprocess.h"
#include "results/Json.h"

#include <algorithm>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace platelocate {

namespace {

constexpr int THUMBNAIL_QUALITY = 85;
// OpenCV orders the channels blue, green, red, so these three are red, green and orange.
const cv::Scalar FOUND_COLOUR(0, 0, 255);
const cv::Scalar TRUTH_COLOUR(0, 200, 0);
const cv::Scalar CANDIDATE_COLOUR(0, 140, 255);

// `image` scaled by `scale` (at most 1), at least one pixel on each side.
cv::Mat Scaled(const cv::Mat& image, double scale)
{
    cv::Mat small;
    const int interpolation = scale < 1 ? cv::INTER_AREA : cv::INTER_LINEAR;
    // For example, an image 3000 wide and 1 high at scale 0.2 rounds to 600 x 0, which resize
    // would refuse; the second branch below makes it 600 x 1.
    const cv::Size size(cvRound(image.cols * scale), cvRound(image.rows * scale));
    if (size.width >= 1 && size.height >= 1)
        cv::resize(image, small, cv::Size(), scale, scale, interpolation);
    else // a photograph a few pixels thin would scale to nothing: one pixel at least
        cv::resize(image, small, cv::Size(std::max(size.width, 1), std::max(size.height, 1)), 0, 0,
                   interpolation);
    return small;
}

// The scale that fits `size` into width x height, never enlarging.
double FitScale(cv::Size size, int width, int height)
{
    // The tighter side decides: 2000 x 1000 into 500 x 500 gives min(1, 0.25, 0.5) = 0.25, so the
    // result is 500 x 250. The 1.0 keeps small pictures at their own size.
    return std::min(
        {1.0, static_cast<double>(width) / size.width, static_cast<double>(height) / size.height});
}

// An encoder exception ends here as an empty vector, so one bad picture does not stop the report.
// ReportCrops leaves such a crop out, and ReportThumbnail passes the empty vector on.
std::vector<std::uint8_t> Jpeg(const cv::Mat& image)
{
    std::vector<std::uint8_t> jpeg;
    try {
        cv::imencode(".jpg", image, jpeg, {cv::IMWRITE_JPEG_QUALITY, THUMBNAIL_QUALITY});
    } catch (const cv::Exception&) {
        jpeg.clear();
    }
    return jpeg;
}

// `box` with a margin of half its height, within the photograph; empty when nothing is left.
cv::Rect CropRegion(const cv::Rect& box, cv::Size photo)
{
    // in 64 bits: a ground-truth box may reach to the end of the range of int
    const std::int64_t margin = std::max<std::int64_t>(4, box.height / 2);
    // With a box at (10, 20) of 100 x 30 the margin is 15, so the left edge is cut from -5 to 0
    // and the top is 5. In a large photograph the right edge is 125 and the bottom 65, giving a
    // region of 125 x 60 at (0, 5).
    const std::int64_t x0 = std::max<std::int64_t>(0, std::int64_t{box.x} - margin);
    const std::int64_t y0 = std::max<std::int64_t>(0, std::int64_t{box.y} - margin);
    const std::int64_t x1 =
        std::min<std::int64_t>(photo.width, std::int64_t{box.x} + box.width + margin);
    const std::int64_t y1 =
        std::min<std::int64_t>(photo.height, std::int64_t{box.y} + box.height + margin);
    // A box wholly outside the photograph ends up with its edges crossed, and returning here keeps
    // a negative size out of the Rect.
    if (x1 <= x0 || y1 <= y0)
        return {};
    return {static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0),
            static_cast<int>(y1 - y0)};
}

} // namespace

// Collects labelled boxes first, found plates and then missed truth plates, and cuts them
// afterwards. That order matters because the crop count and the pixel budget are used up from the
// front, so missed plates get what the found ones leave.
std::vector<PlateCrop> ReportCrops(const cv::Mat& photo, const LocateResult& result,
                                   const TruthFile& truth, const PhotoScore& score)
{
    std::vector<std::pair<std::string, cv::Rect>> boxes;
    for (std::size_t f = 0; f < result.plates.size(); ++f) {
        const Plate& plate = result.plates[f];
        std::string label = plate.score ? "score " + FixedNumber(*plate.score, 2)
                                        : "group " + std::to_string(plate.group);
        if (plate.reading) {
            label += ", read \"" + plate.reading->text + "\"";
            // The size check allows a score whose list is shorter than the plates; a negative
            // entry means no match. In both cases the label carries no truth text.
            if (f < score.foundMatchStrict.size() && score.foundMatchStrict[f] >= 0)
                label += ", truth \"" +
                         truth.plates[static_cast<std::size_t>(score.foundMatchStrict[f])].text +
                         "\"";
        }
        boxes.emplace_back(std::move(label), plate.rawBox());
    }
    for (std::size_t t = 0; t < truth.plates.size(); ++t)
        if (t >= score.truthMatchStrict.size() || score.truthMatchStrict[t] < 0)
            boxes.emplace_back("missed \"" + truth.plates[t].text + "\"", truth.plates[t].box);
    std::vector<PlateCrop> crops;
    cv::Mat image;
    if (boxes.empty() || !ToEightBitBgr(photo, image))
        return crops;
    // All crops together may hold no more pixels than one full-size thumbnail.
    std::int64_t pixelsLeft = std::int64_t{THUMBNAIL_WIDTH} * THUMBNAIL_HEIGHT;
    for (const auto& [label, box] : boxes) {
        if (crops.size() == MAX_CROPS)
            break;
        const cv::Rect region = CropRegion(box, image.size());
        if (region.empty())
            continue;
        // This is a view into `image`, not a copy. A crop that needs no shrinking is encoded
        // straight from it, so `image` must outlive the loop body and stay unpainted.
        const cv::Mat cut = image(region);
        const double scale = FitScale(cut.size(), CROP_WIDTH, CROP_HEIGHT);
        const cv::Mat crop = scale < 1 ? Scaled(cut, scale) : cut;
        // A crop over the remaining budget is skipped rather than ending the loop, since a smaller
        // one later may still fit.
        if (static_cast<std::int64_t>(crop.total()) > pixelsLeft)
            continue;
        if (std::vector<std::uint8_t> jpeg = Jpeg(crop); !jpeg.empty()) {
            crops.push_back({label, std::move(jpeg)});
            // The budget is charged only for crops that were encoded.
            pixelsLeft -= static_cast<std::int64_t>(crop.total());
        }
    }
    return crops;
}

std::vector<std::uint8_t> ReportThumbnail(const cv::Mat& photo, const LocateResult& result,
                                          const TruthFile& truth, const PhotoScore& score)
{
    cv::Mat image;
    if (!ToEightBitBgr(photo, image))
        return {};
    const double scale = FitScale(image.size(), THUMBNAIL_WIDTH, THUMBNAIL_HEIGHT);
    // Scaled returns a new picture even at scale 1, so the drawing below leaves the source pixels
    // alone.
    cv::Mat small = Scaled(image, scale);
    // in floating point: a ground-truth box may reach to the end of the range of int
    const auto scaled = [&](const cv::Rect& box) {
        const auto at = [&](double v) {
            // drawing clips anyway: kept within a picture's reach, no corner can overflow
            const double reach = small.cols + small.rows;
            return cvRound(std::clamp(v * scale, -reach, reach));
        };
        // Both corners are scaled and rounded, and the size follows from them. Adding in double
        // matters as x + width can exceed int. In a 400 x 300 picture the reach is 700, so a
        // corner far to the right lands at 700, still outside.
        return cv::Rect(cv::Point(at(box.x), at(box.y)),
                        cv::Point(at(static_cast<double>(box.x) + box.width),
                                  at(static_cast<double>(box.y) + box.height)));
    };
    // a box with its label above it: a group number, or a score
    const auto draw = [&](const cv::Rect& original, const std::string& label,
                          const cv::Scalar& colour) {
        const cv::Rect box = scaled(original);
        cv::rectangle(small, box, colour, 2);
        // putText takes the bottom left of the text. A box at y = 5 would put the label at 3,
        // mostly cut off by the top edge, so 10 is the least.
        if (!label.empty())
            cv::putText(small, label, cv::Point(box.x, std::max(box.y - 2, 10)),
                        cv::FONT_HERSHEY_SIMPLEX, 0.4, colour, 1);
    };
    // Candidates and low-scoring boxes are drawn only around truth plates that were missed, to
    // show what the locator had there. One that fits several missed plates is drawn once for each.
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
    // Found plates go over the candidates, and truth boxes go last, so truth stays visible where
    // frames coincide.
    for (const Plate& plate : result.plates)
        draw(plate.rawBox(), plate.score ? FixedNumber(*plate.score, 2) : "", FOUND_COLOUR);
    for (const TruthPlate& plate : truth.plates)
        cv::rectangle(small, scaled(plate.box), TRUTH_COLOUR, 2);
    return Jpeg(small);
}

} // namespace platelocate
