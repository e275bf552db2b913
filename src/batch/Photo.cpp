#include "batch/Batch.h"
#include "pipeline/Pipeline.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace platelocate {

namespace {

constexpr int THUMBNAIL_WIDTH = 480;
constexpr int THUMBNAIL_QUALITY = 85;
const cv::Scalar FOUND_COLOUR(0, 0, 255);
const cv::Scalar TRUTH_COLOUR(0, 200, 0);

// The photograph's bytes, read once. Its header is checked first, so a file that declares an
// enormous picture is refused without reading or decoding it.
std::string ReadPhotoFile(const std::string& path, std::vector<std::uint8_t>& bytes)
{
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (!fs::exists(status))
        return "no such file";
    if (!fs::is_regular_file(status))
        return "not a regular file";
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return "cannot open the file";
    if (const std::optional<ImageSize> size = DeclaredImageSize(path); size && TooLarge(*size))
        return "image too large: " + std::to_string(size->width) + " x " +
               std::to_string(size->height) + " pixels, at most " +
               std::to_string(MAX_PHOTO_PIXELS);
    const std::uintmax_t fileSize = fs::file_size(path, error);
    bytes.resize(error ? 0 : static_cast<std::size_t>(fileSize));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return "";
}

// The photograph, scaled down, with the found plates in red and the ground truth in green.
std::vector<std::uint8_t> Thumbnail(const cv::Mat& photo, const LocateResult& result,
                                    const TruthFile& truth)
{
    cv::Mat image = photo;
    if (!ToThreeChannels(image))
        return {};
    const double scale = std::min(1.0, static_cast<double>(THUMBNAIL_WIDTH) / image.cols);
    cv::Mat small;
    cv::resize(image, small, cv::Size(), scale, scale,
               scale < 1 ? cv::INTER_AREA : cv::INTER_LINEAR);
    const auto scaled = [&](const cv::Rect& box) {
        return cv::Rect(
            cv::Point(cvRound(box.x * scale), cvRound(box.y * scale)),
            cv::Point(cvRound((box.x + box.width) * scale), cvRound((box.y + box.height) * scale)));
    };
    for (const Plate& plate : result.plates)
        cv::rectangle(small, scaled(plate.rawBox()), FOUND_COLOUR, 2);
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

std::string Field(const char* name, int value)
{
    return std::string("\"") + name + "\":" + std::to_string(value);
}

std::string FileFields(const std::string& file)
{
    std::string json = "\"file\":" + JsonString(file);
    // a name that is not UTF-8 cannot travel in JSON as it is: give its bytes too
    if (!IsValidUtf8(file))
        json += ",\"file_bytes\":" + JsonString(PercentEncoded(file));
    return json;
}

} // namespace

PhotoOutcome ProcessPhoto(const InputItem& item, const BatchOptions& options,
                          LocateScratch& scratch, bool makeThumbnail)
{
    PhotoOutcome outcome;
    outcome.file = item.path;
    outcome.truthAsked = options.truth;
    if (!item.error.empty()) {
        outcome.error = item.error;
        return outcome;
    }
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::uint8_t> bytes;
    if (outcome.error = ReadPhotoFile(item.path, bytes); !outcome.error.empty())
        return outcome;
    // as stored, the way the program loads its photograph
    const cv::Mat photo = DecodeImage(bytes, cv::IMREAD_UNCHANGED);
    bytes = {};
    if (photo.empty()) {
        outcome.error = "cannot read the image (not an image file, or damaged)";
        return outcome;
    }
    outcome.result = LocatePlates(photo, options.settings, options.method, scratch);
    outcome.milliseconds =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (!outcome.result.ok()) {
        outcome.error = outcome.result.error;
        return outcome;
    }
    if (options.truth) {
        outcome.truth = ReadTruth(item.path);
        if (!outcome.truth.error.empty()) {
            outcome.error = outcome.truth.error;
            return outcome;
        }
        outcome.score = ScorePhoto(outcome.truth.plates, outcome.result.plates);
    }
    if (makeThumbnail)
        outcome.thumbnail = Thumbnail(photo, outcome.result, outcome.truth);
    return outcome;
}

std::string PhotoJsonLine(const PhotoOutcome& outcome)
{
    if (!outcome.error.empty())
        return "{" + FileFields(outcome.file) + ",\"error\":" + JsonString(outcome.error) + "}\n";
    const LocateResult& result = outcome.result;
    std::string json = "{" + FileFields(outcome.file) + "," + Field("width", result.width) + "," +
                       Field("height", result.height) + "," +
                       Field("rough_candidates", result.validCandidateCount()) + ",\"plates\":[";
    for (std::size_t i = 0; i < result.plates.size(); ++i) {
        const Plate& plate = result.plates[i];
        const cv::Rect box = plate.rawBox();
        json += std::string(i > 0 ? "," : "") + "{" + Field("group", plate.group) + "," +
                Field("members", plate.members) + "," + Field("left", plate.left) + "," +
                Field("right", plate.right) + "," + Field("top", plate.top) + "," +
                Field("bottom", plate.bottom) + ",\"ratio\":" + FixedNumber(plate.ratio, 3) + "," +
                Field("x", box.x) + "," + Field("y", box.y) + "," + Field("width", box.width) +
                "," + Field("height", box.height) + "}";
    }
    json += "],\"rejected\":[";
    bool first = true;
    for (const RoughCandidate& candidate : result.candidates) {
        if (candidate.rejection == RejectionReason::None)
            continue;
        json += std::string(first ? "" : ",") + "{" + Field("group", candidate.group) + "," +
                Field("members", candidate.members) + ",\"stage\":" +
                (RejectedByGrouping(candidate.rejection) ? "\"grouping\"" : "\"refinement\"") +
                ",\"reason\":" + JsonString(ReasonName(candidate.rejection)) + "}";
        first = false;
    }
    json += "]";
    if (outcome.truthAsked) {
        json += ",\"truth\":[";
        const PhotoScore& score = outcome.score;
        for (std::size_t t = 0; t < outcome.truth.plates.size(); ++t) {
            const TruthPlate& plate = outcome.truth.plates[t];
            json += std::string(t > 0 ? "," : "") + "{" + Field("x", plate.box.x) + "," +
                    Field("y", plate.box.y) + "," + Field("width", plate.box.width) + "," +
                    Field("height", plate.box.height) + ",\"text\":" + JsonString(plate.text) +
                    ",\"best_iou\":" + FixedNumber(score.truthBestIou[t], 3) +
                    ",\"hit_iou50\":" + (score.truthMatchStrict[t] >= 0 ? "true" : "false") +
                    ",\"hit_iou30\":" + (score.truthMatchLoose[t] >= 0 ? "true" : "false") + "}";
        }
        json += "]";
        if (!outcome.truth.present)
            json += ",\"truth_missing\":true";
    }
    return json + ",\"ms\":" + FixedNumber(outcome.milliseconds, 1) + "}\n";
}

} // namespace platelocate
