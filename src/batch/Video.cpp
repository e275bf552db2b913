#include "batch/Video.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <opencv2/videoio.hpp>

namespace platelocate {

namespace {

// A container that gives no position for the frames after the first reports 0 for them.
bool GivesPositions(double positionMs, std::int64_t index)
{
    return std::isfinite(positionMs) && positionMs >= 0 && (index == 0 || positionMs > 0);
}

} // namespace

VideoReader::VideoReader() = default;
VideoReader::~VideoReader() = default;

bool VideoReader::Open(const std::string& source, const VideoSelection& selection,
                       std::string& error)
{
    selection_ = selection;
    selection_.every = std::max(1, selection_.every);
    // a file is read by FFmpeg alone; a device, a stream or a pipeline by whichever backend
    // takes it; a name that is none of these is not tried on every backend in turn
    namespace fs = std::filesystem;
    std::error_code typeError;
    const bool file = fs::is_regular_file(source, typeError);
    if (!file && !fs::exists(source, typeError) &&
        source.find_first_of(":!%") == std::string::npos) {
        error = "no such file";
        return false;
    }
    capture_ = std::make_unique<cv::VideoCapture>();
    try {
        if (!capture_->open(source, file ? cv::CAP_FFMPEG : cv::CAP_ANY)) {
            error = "cannot open the video";
            return false;
        }
    } catch (const cv::Exception&) {
        error = "cannot open the video";
        return false;
    }
    fps_ = capture_->get(cv::CAP_PROP_FPS);
    if (!std::isfinite(fps_) || fps_ <= 0 || fps_ > 10000)
        fps_ = 0;
    const double count = capture_->get(cv::CAP_PROP_FRAME_COUNT);
    frameCount_ =
        std::isfinite(count) && count > 0 && count < 1e12 ? static_cast<std::int64_t>(count) : -1;
    next_ = 0;
    positions_ = true;
    return true;
}

std::int64_t VideoReader::SelectedFrameCount() const
{
    if (frameCount_ < 0 || fps_ <= 0)
        return frameCount_ < 0 ? -1 : (frameCount_ + selection_.every - 1) / selection_.every;
    // frames from the start time to the end time, every Nth of them
    const auto frameAt = [&](double seconds) {
        return static_cast<std::int64_t>(std::ceil(seconds * fps_ - 1e-9));
    };
    const std::int64_t first =
        std::clamp<std::int64_t>(frameAt(selection_.startSeconds), 0, frameCount_);
    std::int64_t last = frameCount_;
    if (selection_.durationSeconds >= 0)
        last = std::clamp<std::int64_t>(
            frameAt(selection_.startSeconds + selection_.durationSeconds), first, frameCount_);
    return (last - first + selection_.every - 1) / selection_.every;
}

VideoReader::Step VideoReader::Next(VideoFrame& frame, std::string& error)
{
    if (!capture_)
        return Step::End;
    for (;;) {
        bool grabbed = false;
        try {
            grabbed = capture_->grab();
        } catch (const cv::Exception&) {
            grabbed = false;
        }
        if (!grabbed) {
            capture_.reset();
            // a container that declares its length and ends early is damaged or truncated
            if (frameCount_ > 0 && next_ < frameCount_ && !stoppedByTime_) {
                error = "the video ends at frame " + std::to_string(next_) + " of " +
                        std::to_string(frameCount_) + " (truncated or damaged)";
                return Step::Failed;
            }
            return Step::End;
        }
        const std::int64_t index = next_++;
        const double position = capture_->get(cv::CAP_PROP_POS_MSEC);
        positions_ = positions_ && GivesPositions(position, index);
        double timeMs = 0;
        if (positions_)
            timeMs = position;
        else if (fps_ > 0)
            timeMs = static_cast<double>(index) * 1000.0 / fps_;
        const double seconds = timeMs / 1000.0;
        if (seconds + 1e-9 < selection_.startSeconds)
            continue; // before the part asked for
        if (selection_.durationSeconds >= 0 &&
            seconds + 1e-9 >= selection_.startSeconds + selection_.durationSeconds) {
            stoppedByTime_ = true;
            capture_.reset();
            return Step::End;
        }
        if (selected_++ % selection_.every != 0)
            continue;
        cv::Mat image;
        bool retrieved = false;
        try {
            retrieved = capture_->retrieve(image) && !image.empty();
        } catch (const cv::Exception&) {
            retrieved = false;
        }
        if (!retrieved) {
            capture_.reset();
            error = "cannot decode frame " + std::to_string(index);
            frame.index = index;
            return Step::Failed;
        }
        frame.index = index;
        frame.timeMs = timeMs;
        frame.fps = fps_;
        frame.image = std::move(image);
        return Step::Frame;
    }
}

} // namespace platelocate
