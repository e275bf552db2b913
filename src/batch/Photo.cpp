#include "batch/Batch.h"
#include "pipeline/Pipeline.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <sys/stat.h>
#include <unistd.h>

namespace platelocate {

namespace {

constexpr int THUMBNAIL_WIDTH = 480;
constexpr int THUMBNAIL_QUALITY = 85;
const cv::Scalar FOUND_COLOUR(0, 0, 255);
const cv::Scalar TRUTH_COLOUR(0, 200, 0);

// A photograph opened as a regular file only (after following links), so that a pipe or a
// device never blocks or feeds a worker; the library then reads that same file, whatever
// becomes of its name, straight from the disk.
class PhotoFile
{
public:
    PhotoFile() = default;
    PhotoFile(const PhotoFile&) = delete;
    PhotoFile& operator=(const PhotoFile&) = delete;
    ~PhotoFile()
    {
        if (descriptor_ >= 0)
            close(descriptor_);
    }

    // "" when open, else why not.
    std::string Open(const std::string& path)
    {
        path_ = path;
        descriptor_ = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (descriptor_ < 0)
            return errno == ENOENT || errno == ENOTDIR ? "no such file" : "cannot open the file";
        struct stat status = {};
        if (fstat(descriptor_, &status) != 0 || !S_ISREG(status.st_mode))
            return "not a regular file";
        return "";
    }

    // the open file itself; its path where the system has no /proc
    std::string name() const
    {
        const std::string byDescriptor = "/proc/self/fd/" + std::to_string(descriptor_);
        return access(byDescriptor.c_str(), R_OK) == 0 ? byDescriptor : path_;
    }

private:
    int descriptor_ = -1;
    std::string path_;
};

// Holds a photograph's share of the memory budget while it is processed.
class Reservation
{
public:
    Reservation(MemoryBudget* budget, std::uint64_t bytes) : budget_(budget), bytes_(bytes) {}
    Reservation(const Reservation&) = delete;
    Reservation& operator=(const Reservation&) = delete;
    ~Reservation()
    {
        if (held_)
            budget_->Release(bytes_);
    }
    bool Take()
    {
        if (budget_ == nullptr)
            return true;
        held_ = budget_->Reserve(bytes_);
        return held_;
    }

private:
    MemoryBudget* budget_;
    std::uint64_t bytes_;
    bool held_ = false;
};

std::string Megabytes(std::uint64_t bytes)
{
    return std::to_string((bytes + (1 << 20) - 1) >> 20) + " MB";
}

const cv::Scalar CANDIDATE_COLOUR(0, 140, 255);

// The photograph, scaled down, with the found plates in red and the ground truth in green.
} // namespace

std::vector<std::uint8_t> ReportThumbnail(const cv::Mat& photo, const LocateResult& result,
                                          const TruthFile& truth, const PhotoScore& score,
                                          const std::vector<Plate>& belowMinScore)
{
    cv::Mat image = photo;
    if (!ToThreeChannels(image))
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
        for (const Plate& box : belowMinScore)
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

namespace {

std::string Field(const char* name, int value)
{
    return std::string("\"") + name + "\":" + std::to_string(value);
}

// null for a group without members, whose rectangle is empty
std::string BoxJson(const cv::Rect& box)
{
    if (box.width <= 0 || box.height <= 0)
        return "null";
    return "{" + Field("x", box.x) + "," + Field("y", box.y) + "," + Field("width", box.width) +
           "," + Field("height", box.height) + "}";
}

std::string FileFields(const std::string& file)
{
    std::string json = "\"file\":" + JsonString(file);
    // a name that is not UTF-8 cannot travel in JSON as it is: give its bytes too
    if (!IsValidUtf8(file))
        json += ",\"file_bytes\":" + JsonString(PercentEncoded(file));
    return json;
}

// The file, and for a frame of a video its index and time.
std::string SourceFields(const PhotoOutcome& outcome)
{
    std::string json = FileFields(outcome.file);
    if (outcome.isFrame)
        json += ",\"frame\":" + std::to_string(outcome.frame) +
                ",\"time_ms\":" + FixedNumber(outcome.timeMs, 1);
    return json;
}

} // namespace

namespace {

// The score curve from every scored box, then of the boxes below the minimum score only those
// over a ground-truth plate: the ones a reader looks at to see why a plate was missed.
void KeepRejectedBoxes(PhotoOutcome& outcome)
{
    if (!ScoresPlates(outcome.method))
        return;
    if (!outcome.truthAsked) {
        outcome.belowMinScore.clear();
        return;
    }
    std::vector<Plate> scored = outcome.result.plates;
    scored.insert(scored.end(), outcome.belowMinScore.begin(), outcome.belowMinScore.end());
    ScoreCurve(outcome.truth.plates, scored, outcome.score);
    std::erase_if(outcome.belowMinScore, [&](const Plate& box) {
        return std::none_of(
            outcome.truth.plates.begin(), outcome.truth.plates.end(), [&](const TruthPlate& truth) {
                return IntersectionOverUnion(truth.box, box.rawBox()) >= REJECTED_IOU;
            });
    });
}

// A scored plate: its box both ways, and its score.
std::string ScoredPlateJson(const Plate& plate)
{
    const cv::Rect box = plate.rawBox();
    return "{" + Field("left", plate.left) + "," + Field("right", plate.right) + "," +
           Field("top", plate.top) + "," + Field("bottom", plate.bottom) + "," + Field("x", box.x) +
           "," + Field("y", box.y) + "," + Field("width", box.width) + "," +
           Field("height", box.height) + ",\"score\":" + FixedNumber(plate.score.value_or(0), 4) +
           "}";
}

std::string IntList(const std::vector<int>& values)
{
    std::string json = "[";
    for (std::size_t i = 0; i < values.size(); ++i)
        json += (i > 0 ? "," : "") + std::to_string(values[i]);
    return json + "]";
}

// The plates and rejected boxes of a method that scores them.
std::string ScoredJson(const PhotoOutcome& outcome)
{
    std::string json = "\"plates\":[";
    for (std::size_t i = 0; i < outcome.result.plates.size(); ++i)
        json += (i > 0 ? "," : "") + ScoredPlateJson(outcome.result.plates[i]);
    json += "],\"rejected\":[";
    for (std::size_t i = 0; i < outcome.belowMinScore.size(); ++i) {
        std::string box = ScoredPlateJson(outcome.belowMinScore[i]);
        box.insert(box.size() - 1, ",\"reason\":\"below_min_score\"");
        json += (i > 0 ? "," : "") + box;
    }
    return json + "]";
}

} // namespace

cv::Rect CandidateBox(const RoughCandidate& c)
{
    return {c.left, c.bottom, c.right - c.left + 1, c.top - c.bottom + 1};
}

PhotoOutcome ProcessPhoto(const InputItem& item, const BatchOptions& options,
                          LocateScratch& scratch, bool makeThumbnail, MemoryBudget* budget)
{
    PhotoOutcome outcome;
    outcome.file = item.path;
    outcome.truthAsked = options.truth;
    if (!item.error.empty()) {
        outcome.error = item.error;
        return outcome;
    }
    PhotoFile file;
    if (outcome.error = file.Open(item.path); !outcome.error.empty())
        return outcome;
    // the header first: a file that declares an enormous picture is refused undecoded
    const std::optional<ImageSize> size = DeclaredImageSize(file.name());
    if (size && TooLarge(*size)) {
        outcome.error = "image too large: " + std::to_string(size->width) + " x " +
                        std::to_string(size->height) + " pixels, at most " +
                        std::to_string(MAX_PHOTO_PIXELS);
        return outcome;
    }
    const std::int64_t pixels = size ? std::int64_t{size->width} * size->height : 0;
    Reservation reservation(budget, PhotoMemory(pixels));
    if (!reservation.Take()) {
        outcome.error = "needs about " + Megabytes(PhotoMemory(pixels)) + " of memory, more " +
                        "than the memory budget of " + Megabytes(budget->bytes());
        return outcome;
    }
    const auto start = std::chrono::steady_clock::now();
    // as stored, the way the program loads its photograph
    const cv::Mat photo = size ? LoadAsStored(file.name()) : cv::Mat();
    if (photo.empty()) {
        outcome.error = "cannot read the image (not an image file, or damaged)";
        return outcome;
    }
    outcome.method = options.method;
    outcome.result = LocateWithMethod(photo, options, scratch, outcome.belowMinScore);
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
    KeepRejectedBoxes(outcome);
    if (makeThumbnail)
        outcome.thumbnail = ReportThumbnail(photo, outcome.result, outcome.truth, outcome.score,
                                            outcome.belowMinScore);
    return outcome;
}

namespace {

// The candidates and plates of the edge method.
std::string EdgeJson(const LocateResult& result)
{
    std::string json = Field("rough_candidates", result.validCandidateCount()) + ",\"plates\":[";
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
                ",\"reason\":" + JsonString(ReasonName(candidate.rejection)) +
                ",\"box\":" + BoxJson(CandidateBox(candidate)) + "}";
        first = false;
    }
    return json + "]";
}

} // namespace

std::string PhotoJsonLine(const PhotoOutcome& outcome)
{
    if (!outcome.error.empty())
        return "{" + SourceFields(outcome) + ",\"error\":" + JsonString(outcome.error) + "}\n";
    const LocateResult& result = outcome.result;
    // the edge method's lines name no method, as they did before there was a second one
    const bool scored = ScoresPlates(outcome.method);
    std::string json = "{" + SourceFields(outcome) + ",";
    if (scored)
        json += "\"method\":" + JsonString(MethodName(outcome.method)) + ",";
    json += Field("width", result.width) + "," + Field("height", result.height) + "," +
            (scored ? ScoredJson(outcome) : EdgeJson(result));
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
        if (outcome.truth.fileMismatch)
            json += ",\"truth_file_mismatch\":true";
        // the counts behind the summary's score curve, so that lines alone give the summary
        if (!outcome.score.foundAtScore.empty())
            json += ",\"by_min_score\":{\"found\":" + IntList(outcome.score.foundAtScore) +
                    ",\"matched_iou50\":" + IntList(outcome.score.matchedAtScore) + "}";
    }
    return json + ",\"ms\":" + FixedNumber(outcome.milliseconds, 1) + "}\n";
}

} // namespace platelocate
