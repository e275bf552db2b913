#pragma once

// What a run makes of its photographs and frames: one interface, one implementation per output
// (the JSON lines, the summary, the report).

#include "batch/Options.h"
#include "batch/Report.h"
#include "batch/Video.h"
#include "read/Read.h"
#include "redact/Redact.h"
#include "results/Outcome.h"
#include "results/Summary.h"

#include <deque>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platelocate {

// One output of a run. The loop calls Prepare in the workers, in parallel and in any order,
// and the rest from one thread in the order of the input.
class RunOutput
{
public:
    virtual ~RunOutput() = default;

    // Once a photograph or an analysed frame is located without error: its decoded pixels, and
    // its outcome to add to (a picture of it, or a copy written beside it). Runs on every
    // worker at once.
    virtual void Prepare(const cv::Mat& pixels, PhotoOutcome& outcome) const;
    // A photograph, an analysed frame, or the failure of either or of a video. False, with
    // `error` set, when the output is lost and the run must stop.
    virtual bool Write(const PhotoOutcome& outcome, std::string& error) = 0;
    // Whether every frame of a video must reach WriteFrame with its pixels, also those --every
    // skips: they then go through the loop too, held to the memory budget.
    virtual bool TakesEveryFrame() const { return false; }
    // With TakesEveryFrame, every frame of a video in frame order, after Write for an analysed
    // one: `analysed` is its outcome, or null for a frame that --every skips.
    virtual bool WriteFrame(const VideoFrame& frame, const PhotoOutcome* analysed,
                            std::string& error);
    // Around what a video gives: its frames, or the failure that it could not be opened. False
    // from EndVideo, with `error` set, when the output is lost and the run must stop.
    virtual void BeginVideo(const std::string& source);
    virtual bool EndVideo(std::string& error);
    // After the last photograph, with the run's summary; false, with `error` set, when the
    // output cannot be completed.
    virtual bool Finish(const Summary& summary, std::string& error);
};

// The lines of JSON Lines on `out`, one per photograph, frame or failure; in a run that reads,
// one more per plate followed through a video's consecutive analysed frames, with the text they
// voted for, written when it ends: before the frame that does not continue it, or after the
// video's last.
class JsonLinesOutput final : public RunOutput
{
public:
    JsonLinesOutput(std::ostream& out, bool read, PlateRegion region)
        : out_(out), read_(read), region_(region)
    {}
    bool Write(const PhotoOutcome& outcome, std::string& error) override;
    void BeginVideo(const std::string& source) override;
    bool EndVideo(std::string& error) override;

private:
    bool Put(const std::string& line, std::string& error);
    bool PutTracks(const std::vector<PlateTrack>& tracks, std::string& error);

    std::ostream& out_;
    bool read_;
    PlateRegion region_;
    std::string video_; // the video whose frames are being written
    FrameVote vote_;
};

// The summary of a run with ground truth: as text on `err` unless --quiet, and as JSON in the
// file of --summary-json.
class SummaryOutput final : public RunOutput
{
public:
    SummaryOutput(const BatchOptions& options, std::ostream& err);
    // Creates the file of --summary-json, if asked for; false, with `error` set, when it cannot.
    bool Open(std::string& error);
    bool Write(const PhotoOutcome&, std::string&) override { return true; }
    bool Finish(const Summary& summary, std::string& error) override;

private:
    const BatchOptions& options_;
    std::ostream& err_;
    std::optional<ReplacementFile> file_;
};

// The HTML report of --report, its pictures made in the workers.
class ReportOutput final : public RunOutput
{
public:
    explicit ReportOutput(const BatchOptions& options);
    bool Open(std::string& error);
    void Prepare(const cv::Mat& pixels, PhotoOutcome& outcome) const override;
    bool Write(const PhotoOutcome& outcome, std::string& error) override;
    void BeginVideo(const std::string& source) override;
    bool EndVideo(std::string& error) override;
    bool Finish(const Summary& summary, std::string& error) override;

private:
    const BatchOptions& options_;
    HtmlReport report_;
    std::optional<VideoSummary> video_; // the video being written
};

// The redacted copies of --redact. A photograph's copy is made and written by the worker that
// located it; a video's frames are covered and written in frame order, every one of them, the
// frames that --every skips with the boxes of the analysed frames before and after them.
class RedactOutput final : public RunOutput
{
public:
    // `copies` names the copy of every input by its path; `folder` holds them.
    RedactOutput(const BatchOptions& options, CopyFolder folder,
                 std::map<std::string, std::string> copies);
    // Makes the folder, and checks that files can be added to it; false, with `error` set,
    // when they cannot.
    bool Open(std::string& error);
    void Prepare(const cv::Mat& pixels, PhotoOutcome& outcome) const override;
    bool Write(const PhotoOutcome& outcome, std::string& error) override;
    bool TakesEveryFrame() const override { return true; }
    bool WriteFrame(const VideoFrame& frame, const PhotoOutcome* analysed,
                    std::string& error) override;
    void BeginVideo(const std::string& source) override;
    // A copy that cannot be written is counted for Finish: the run goes on.
    bool EndVideo(std::string& error) override;
    // False, with `error` set, when a copy could not be written.
    bool Finish(const Summary& summary, std::string& error) override;

private:
    void Fail(const std::string& error);
    // Covers and writes one frame; the first one opens the copy.
    void WriteCovered(const cv::Mat& image, double fps, const std::vector<cv::Rect>& boxes,
                      double margin);
    // The frames held since the last analysed one, covered by its boxes and by `next`.
    void WritePending(const std::vector<cv::Rect>& next);

    const BatchOptions& options_;
    CopyFolder folder_;
    std::map<std::string, std::string> copies_;
    int failures_ = 0;
    std::string firstFailure_;
    // the video being written
    bool inVideo_ = false;
    std::string videoSource_;
    std::string videoCopy_;
    std::optional<VideoCopy> copy_;
    bool sourceFailed_ = false; // the video failed part-way: its copy is not kept
    bool copyFailed_ = false;
    std::vector<cv::Rect> previous_; // the boxes of the last analysed frame
    std::deque<VideoFrame> pending_; // frames skipped since then, waiting for the next one
};

} // namespace platelocate
