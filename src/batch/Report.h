#pragma once

// The self-contained HTML report of a run: a section per photograph and video, the summary, and
// how the run was made.

#include "batch/OutputFile.h"
#include "results/Outcome.h"
#include "results/Summary.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platelocate {

// The report's picture of a photograph: scaled down to fit THUMBNAIL_WIDTH x THUMBNAIL_HEIGHT,
// the found plates in red, the ground truth in green and, over each plate missed at IoU 0.5, the
// rejected candidates and the boxes below the minimum score in orange with their group numbers
// or scores. A JPEG; empty when it cannot be made.
constexpr int THUMBNAIL_WIDTH = 480;
constexpr int THUMBNAIL_HEIGHT = 640;
std::vector<std::uint8_t> ReportThumbnail(const cv::Mat& photo, const LocateResult& result,
                                          const TruthFile& truth, const PhotoScore& score);
// Each found plate and each ground-truth plate missed at IoU 0.5 cut from the photograph at
// full resolution with a margin, labelled with the plate's score or group (and when it was
// read, its text and that of the truth plate it matches) or the missed plate's text; a crop
// larger than CROP_WIDTH x CROP_HEIGHT (a box over much of the picture) is scaled down to fit.
// At most MAX_CROPS of them, together no more pixels than a thumbnail may have: a crop that
// would go past that is left out.
constexpr std::size_t MAX_CROPS = 20;
constexpr int CROP_WIDTH = 640;
constexpr int CROP_HEIGHT = 320;
std::vector<PlateCrop> ReportCrops(const cv::Mat& photo, const LocateResult& result,
                                   const TruthFile& truth, const PhotoScore& score);

// A picture of a frame in a video's strip.
struct StripFrame
{
    std::int64_t frame = 0;
    double timeMs = 0;
    std::vector<std::uint8_t> jpeg;
};

// The pictures of up to VIDEO_STRIP_FRAMES frames with plates, spread evenly over all of them
// however many come, holding at most twice that many: every stride-th frame is kept, and when
// twice the strip is held every other one goes and the stride doubles.
constexpr std::size_t VIDEO_STRIP_FRAMES = 20;
class FrameStrip
{
public:
    // Every frame with plates, in frame order.
    void Offer(StripFrame frame);
    // At most VIDEO_STRIP_FRAMES of those kept, in frame order, the first and the last among
    // them.
    std::vector<const StripFrame*> Frames() const;

private:
    std::int64_t offered_ = 0;
    std::int64_t stride_ = 1;
    std::vector<StripFrame> kept_;
};

// A stretch of analysed frames that all have plates, one after the other.
struct PlateRun
{
    std::int64_t firstFrame = 0, lastFrame = 0;
    double firstMs = 0, lastMs = 0;
};
// The stretches the report lists, per video; the others are counted.
constexpr std::size_t MAX_LISTED_RUNS = 100;

// What the report shows of one video.
struct VideoSummary
{
    std::string source;
    std::string error; // how the video failed, if it did
    std::int64_t framesLocated = 0;
    std::int64_t framesWithPlates = 0;
    std::vector<PlateRun> runs; // the first MAX_LISTED_RUNS of them
    std::int64_t runCount = 0;
    bool lastHadPlates = false; // the frame analysed last
    FrameStrip strip;

    // An analysed frame, in frame order.
    void Add(const PhotoOutcome& frame);
};
std::string VideoSection(const VideoSummary& video);
// A time in a video: "0:07.3", "1:02:05.0".
std::string VideoTime(double milliseconds);

// The self-contained HTML report. Sections are written as the photographs come, into two
// temporary files (problems first, the rest after), so a large run does not hold every
// thumbnail; Finish puts the page together.
class HtmlReport
{
public:
    explicit HtmlReport(std::string fileName);
    ~HtmlReport();
    HtmlReport(const HtmlReport&) = delete;
    HtmlReport& operator=(const HtmlReport&) = delete;

    // Creates the file; false with `error` set when it cannot be written.
    bool Open(std::string& error);
    void Add(const PhotoOutcome& outcome);
    bool Finish(const Summary& summary, std::string& error);
    // A video: the frames where plates were found, with a strip of their pictures.
    void AddVideo(const VideoSummary& video);
    // What the page says about how it was made: version, settings, command line.
    void SetProvenance(std::string html) { provenance_ = std::move(html); }
    // For a method that scores its plates: the run's minimum score.
    void SetMinScore(float minScore) { minScore_ = minScore; }

private:
    std::string fileName_;
    ReplacementFile page_;
    std::FILE* problems_ = nullptr;
    std::FILE* rest_ = nullptr;
    std::FILE* videos_ = nullptr;
    std::string provenance_;
    std::optional<float> minScore_;
    int videoCount_ = 0;
    int problemCount_ = 0;
    int restCount_ = 0;
    std::int64_t pictureCount_ = 0; // thumbnails of photographs and frames
};

// The section of one photograph in the report; `link`, when given, is the URL of the
// photograph itself.
std::string ReportSection(const PhotoOutcome& outcome, const std::string& link = "");
// The URL of `photo` from the page `reportFile`: its path relative to the page's folder, or its
// absolute path when it has none, with every byte but letters, digits and -._~/ percent-encoded.
std::string PhotoLink(const std::string& photo, const std::string& reportFile);
std::string HtmlEscaped(std::string_view text);
std::string Base64(const std::vector<std::uint8_t>& bytes);

// The score curve of a summary as an inline SVG picture: recall and precision at IoU 0.5
// against the minimum score, with the run's minimum score marked; a point that is 0 / 0 is not
// drawn. Empty for a summary without one.
std::string CurveSvg(const Summary& summary, float minScore);

// How the run was made, as a paragraph of the report: the version, the method and its own
// options when it is not the default one, the settings that differ from the defaults and the
// command line.
std::string ProvenanceHtml(const LocateOptions& options,
                           const std::vector<std::string>& commandLine);

} // namespace platelocate
