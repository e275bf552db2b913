#pragma once

// Videos: the frames of a file, a device or a stream, read in order.

#include <cstdint>
#include <memory>
#include <opencv2/core.hpp>
#include <string>
#include <string_view>

namespace cv {
class VideoCapture;
}

namespace platelocate {

// Which frames of a video are analysed: every Nth frame from `startSeconds` on, for
// `durationSeconds` (negative: to the end).
struct VideoSelection
{
    int every = 1;
    double startSeconds = 0;
    double durationSeconds = -1;
};

// Sets one field of `selection` from its text, as --every, --start and --duration take them:
// `field` is "every" (a whole number of at least 1), "start" (seconds, 0 or more) or "duration"
// (seconds, more than 0). Returns "" when it was set, else the error, which calls the field
// `name` ("--every" on the command line, "every" in Python).
std::string SetVideoSelection(VideoSelection& selection, std::string_view field,
                              std::string_view text, const std::string& name);

struct VideoFrame
{
    std::int64_t index = 0; // counted from 0, skipped frames included
    double timeMs = 0;      // the container's position, or index / fps when it gives none
    double fps = 0;         // the source's frame rate; 0 when it gives none
    cv::Mat image;
};

// Reads the selected frames of one video source (a file, a device, a stream) in order.
class VideoReader
{
public:
    enum class Step
    {
        Frame,  // `frame` holds the next selected frame
        End,    // the source ended, or the selected part did
        Failed, // the source failed mid-way; `error` says how
    };

    VideoReader();
    ~VideoReader();
    VideoReader(const VideoReader&) = delete;
    VideoReader& operator=(const VideoReader&) = delete;

    bool Open(const std::string& source, const VideoSelection& selection, std::string& error);
    Step Next(VideoFrame& frame, std::string& error);
    // How many frames Next will give, when the container says how long it is; -1 otherwise.
    std::int64_t SelectedFrameCount() const;
    bool Live() const { return frameCount_ < 0; }

private:
    std::unique_ptr<cv::VideoCapture> capture_;
    VideoSelection selection_;
    double fps_ = 0;
    std::int64_t frameCount_ = -1;
    std::int64_t next_ = 0;
    std::int64_t selected_ = 0;
    bool positions_ = true;
    bool stoppedByTime_ = false;
};

} // namespace platelocate
