#include "results/Outcome.h"

#include "imageio/ImageIo.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace platelocate {

namespace {

using Clock = std::chrono::steady_clock;

double MillisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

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

// The score curve from every scored box, then of the boxes below the minimum score only those
// over a ground-truth plate: the ones a reader looks at to see why a plate was missed.
void KeepRejectedBoxes(PhotoOutcome& outcome)
{
    LocateResult& result = outcome.result;
    if (!result.scored())
        return;
    if (!outcome.truthAsked) {
        result.belowMinScore.clear();
        return;
    }
    std::vector<Plate> scored = result.plates;
    scored.insert(scored.end(), result.belowMinScore.begin(), result.belowMinScore.end());
    ScoreCurve(outcome.truth.plates, scored, outcome.score);
    std::erase_if(result.belowMinScore, [&](const Plate& box) {
        return std::none_of(
            outcome.truth.plates.begin(), outcome.truth.plates.end(), [&](const TruthPlate& truth) {
                return IntersectionOverUnion(truth.box, box.rawBox()) >= REJECTED_IOU;
            });
    });
}

} // namespace

PhotoOutcome FailedOutcome(const std::string& file, const std::string& error)
{
    PhotoOutcome outcome;
    outcome.file = file;
    outcome.error = error;
    return outcome;
}

PhotoOutcome LocatePhotoFile(const std::string& path, const Locator& locator, bool truth,
                             LocateScratch& scratch, const PhotoHooks& hooks)
{
    PhotoOutcome outcome;
    outcome.file = path;
    outcome.truthAsked = truth;
    PhotoFile file;
    if (outcome.error = file.Open(path); !outcome.error.empty())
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
    if (hooks.admit)
        if (outcome.error = hooks.admit(pixels); !outcome.error.empty())
            return outcome;
    const Clock::time_point start = Clock::now();
    // as stored, the way the program loads its photograph
    const cv::Mat photo = size ? LoadAsStored(file.name()) : cv::Mat();
    if (photo.empty()) {
        outcome.error = "cannot read the image (not an image file, or damaged)";
        return outcome;
    }
    outcome.result = locator.locate(photo, scratch);
    outcome.milliseconds = MillisecondsSince(start);
    if (!outcome.result.ok()) {
        outcome.error = outcome.result.error;
        return outcome;
    }
    if (truth) {
        outcome.truth = ReadTruth(path);
        if (!outcome.truth.error.empty()) {
            outcome.error = outcome.truth.error;
            return outcome;
        }
        outcome.score = ScorePhoto(outcome.truth.plates, outcome.result.plates);
    }
    KeepRejectedBoxes(outcome);
    if (hooks.prepare)
        hooks.prepare(photo, outcome);
    return outcome;
}

PhotoOutcome LocateImage(const cv::Mat& photo, const Locator& locator, LocateScratch& scratch)
{
    PhotoOutcome outcome;
    const Clock::time_point start = Clock::now();
    outcome.result = locator.locate(photo, scratch);
    KeepRejectedBoxes(outcome); // no ground truth: none is kept
    outcome.milliseconds = MillisecondsSince(start);
    outcome.error = outcome.result.error;
    return outcome;
}

} // namespace platelocate
