/*
 * Writes copies of photographs and videos with their plates covered. A photograph is done within
 * Prepare, which leaves the copy's name or an error in the outcome; Write then counts that error.
 * A video goes from BeginVideo through WriteFrame, in playing order, to EndVideo, which commits
 * the copy or drops it. Frames without an analysis wait in pending_ for the next analysed one,
 * since the boxes from both sides cover them. A failed copy does not stop the batch: failures are
 * counted and Finish reports them.
 */
#include "batch/Outputs.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <unistd.h>

namespace platelocate {

namespace {

// A frame that --every skips is covered by the boxes of the analysed frames before and after
// it, each widened by this share of its size on every side: a plate that moves less than that
// between them stays covered.
constexpr double CARRIED_MARGIN = 0.5;
// The frame rate of a copy whose source gives none.
constexpr double FALLBACK_FPS = 25;

std::vector<cv::Rect> PlateBoxes(const LocateResult& result)
{
    std::vector<cv::Rect> boxes;
    for (const Plate& plate : result.plates)
        boxes.push_back(plate.box());
    return boxes;
}

} // namespace

RedactOutput::RedactOutput(const BatchOptions& options, CopyFolder folder,
                           std::map<std::string, std::string> copies)
    : options_(options), folder_(std::move(folder)), copies_(std::move(copies))
{}

bool RedactOutput::Open(std::string& error)
{
    std::error_code made;
    std::filesystem::create_directories(options_.redact, made);
    // The folder may have been there before, so what counts is whether it is one now. If making it
    // gave no error and there is still no folder, the text of ENOTDIR is used.
    std::error_code type;
    if (!std::filesystem::is_directory(options_.redact, type)) {
        error = "cannot make the folder " + options_.redact + ": " +
                (made ? made.message() : std::strerror(ENOTDIR));
        return false;
    }
    // Making a file in a folder takes both write and search permission on it.
    if (access(options_.redact.c_str(), W_OK | X_OK) != 0) {
        error = "cannot write in " + options_.redact + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

void RedactOutput::Prepare(const cv::Mat& pixels, PhotoOutcome& outcome) const
{
    outcome.redactAsked = true;
    // A frame's pixels are covered in WriteFrame, so here the outcome only gets the name of the
    // video's copy.
    if (outcome.isFrame) {
        outcome.redacted = videoCopy_;
        return;
    }
    const std::vector<cv::Rect> boxes = PlateBoxes(outcome.result);
    const std::vector<cv::Rect> regions = CoveredRegions(boxes, pixels.size());
    // The coverage figures come before the copy is tried, so they are filled in even when it
    // cannot be written.
    outcome.shareCovered = PictureShareCovered(regions, pixels.size());
    if (outcome.truthAsked)
        for (const TruthPlate& plate : outcome.truth.plates)
            outcome.truthCovered.push_back(PlateCovered(plate.box, regions, pixels.size()) ? 1 : 0);
    const auto copy = copies_.find(outcome.file);
    if (copy == copies_.end()) {
        outcome.redactError = "no name for the copy of " + outcome.file;
        return;
    }
    std::string error = folder_.Check(copy->second);
    if (error.empty()) {
        // An exception becomes this photograph's redactError and goes no further.
        try {
            error = WriteRedactedPhoto(Redacted(pixels, boxes, {options_.redactStyle}),
                                       outcome.file, copy->second);
        } catch (const std::exception& exception) {
            error = std::string("cannot redact: ") + exception.what();
        }
    }
    if (error.empty())
        outcome.redacted = copy->second;
    else
        outcome.redactError = error;
}

bool RedactOutput::Write(const PhotoOutcome& outcome, std::string&)
{
    if (inVideo_) // a video that fails part-way gets no copy: it would not hold every frame
        sourceFailed_ = sourceFailed_ || !outcome.error.empty();
    else if (!outcome.redactError.empty())
        Fail(outcome.redactError);
    return true;
}

void RedactOutput::Fail(const std::string& error)
{
    if (failures_++ == 0)
        firstFailure_ = error;
}

void RedactOutput::WriteCovered(const cv::Mat& image, double fps,
                                const std::vector<cv::Rect>& boxes, double margin)
{
    // After a failure the rest of the video is passed over, so the failure is counted once here
    // and not again for each frame.
    if (copyFailed_)
        return;
    // The copy is opened with the first frame, whose size it needs; a video that yields no frame
    // makes no copy.
    if (!copy_) {
        copy_.emplace();
        std::string error = folder_.Check(videoCopy_);
        if (error.empty())
            error = copy_->Open(videoCopy_, fps > 0 ? fps : FALLBACK_FPS, image.size());
        if (!error.empty()) {
            Fail(error);
            copyFailed_ = true;
            return;
        }
    }
    if (const std::string error =
            copy_->Write(Redacted(image, boxes, {options_.redactStyle, margin}));
        !error.empty()) {
        Fail("cannot write " + videoCopy_ + ": " + error);
        copyFailed_ = true;
    }
}

void RedactOutput::WritePending(const std::vector<cv::Rect>& next)
{
    // With every third frame analysed, frames 1 and 2 are covered by the boxes of frame 0 and of
    // frame 3 together.
    std::vector<cv::Rect> carried = previous_;
    carried.insert(carried.end(), next.begin(), next.end());
    for (const VideoFrame& frame : pending_)
        WriteCovered(frame.image, frame.fps, carried, CARRIED_MARGIN);
    pending_.clear();
}

bool RedactOutput::WriteFrame(const VideoFrame& frame, const PhotoOutcome* analysed, std::string&)
{
    if (analysed == nullptr) {
        pending_.push_back(frame); // its pixels are held until the next analysed frame
        return true;
    }
    // A failed analysis has no boxes to give, so the last known ones are used again.
    const std::vector<cv::Rect> boxes =
        analysed->error.empty() ? PlateBoxes(analysed->result) : previous_;
    // The waiting frames come earlier in the video and must be written first. They also need the
    // older boxes, so previous_ changes only after this call.
    WritePending(boxes);
    WriteCovered(frame.image, frame.fps, boxes, DEFAULT_REDACT_MARGIN);
    previous_ = boxes;
    return true;
}

void RedactOutput::BeginVideo(const std::string& source)
{
    inVideo_ = true;
    const auto copy = copies_.find(source);
    videoSource_ = source;
    videoCopy_ = copy != copies_.end() ? copy->second : "";
    copy_.reset();
    sourceFailed_ = false;
    copyFailed_ = false;
    previous_.clear();
    pending_.clear();
}

bool RedactOutput::EndVideo(std::string&)
{
    // Frames after the last analysed one have no later boxes and get the earlier ones alone. They
    // must be in the copy before it is committed.
    WritePending({});
    if (copy_ && sourceFailed_)
        Fail("no redacted copy of " + videoSource_ + ": the video failed part-way");
    else if (copy_ && !copyFailed_)
        if (const std::string error = copy_->Commit(); !error.empty())
            Fail(error);
    copy_.reset(); // an unfinished copy takes its temporary file with it
    inVideo_ = false;
    videoCopy_.clear();
    pending_.clear();
    return true;
}

bool RedactOutput::Finish(const Summary&, std::string& error)
{
    if (failures_ == 0)
        return true;
    error = failures_ == 1
                ? firstFailure_
                : std::to_string(failures_) +
                      " redacted copies could not be written; the first: " + firstFailure_;
    return false;
}

} // namespace platelocate
