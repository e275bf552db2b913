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
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platelocate {

// The report's picture of a photograph: scaled down, the found plates in red, the ground truth
// in green and, over each plate missed at IoU 0.5, the rejected candidates and the boxes below
// the minimum score in orange with their group numbers or scores. A JPEG; empty when it cannot
// be made.
std::vector<std::uint8_t> ReportThumbnail(const cv::Mat& photo, const LocateResult& result,
                                          const TruthFile& truth, const PhotoScore& score);

// What the report shows of one video.
struct VideoSummary
{
    std::string source;
    std::string error; // how the video failed, if it did
    std::int64_t framesLocated = 0;
    std::vector<std::int64_t> framesWithPlates;
    std::vector<double> timesWithPlates; // the times of those frames, in milliseconds
    // pictures of the first frames with plates, at most VIDEO_STRIP_FRAMES
    std::vector<std::pair<std::int64_t, std::vector<std::uint8_t>>> strip;
};
constexpr std::size_t VIDEO_STRIP_FRAMES = 20;
std::string VideoSection(const VideoSummary& video);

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

private:
    std::string fileName_;
    ReplacementFile page_;
    std::FILE* problems_ = nullptr;
    std::FILE* rest_ = nullptr;
    std::FILE* videos_ = nullptr;
    std::string provenance_;
    int videoCount_ = 0;
    int problemCount_ = 0;
    int restCount_ = 0;
};

// The section of one photograph in the report.
std::string ReportSection(const PhotoOutcome& outcome);
std::string HtmlEscaped(std::string_view text);
std::string Base64(const std::vector<std::uint8_t>& bytes);

// The score curve of a summary as an inline SVG picture: recall and precision at IoU 0.5
// against the minimum score. Empty for a summary without one.
std::string CurveSvg(const Summary& summary);

// How the run was made, as a paragraph of the report: the version, the method and its own
// options when it is not the default one, the settings that differ from the defaults and the
// command line.
std::string ProvenanceHtml(const LocateOptions& options,
                           const std::vector<std::string>& commandLine);

} // namespace platelocate
