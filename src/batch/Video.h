#pragma once

// Videos: the frames of a file, a device or a stream, read in order.

#include <cstdint>
#include <functional>
#include <memory>
#include <opencv2/core.hpp>
#include <string>
#include <string_view>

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

// Reads the selected frames of one video source (a file, a device, a stream) in order. Videos
// are decoded by a process of their own (see VideoDecoder.h); a photograph, or a pattern of
// numbered image files, is read under the photographs' checks.
class VideoReader
{
public:
    enum class Step
    {
        Frame,  // `frame` holds the next selected frame
        End,    // the source ended, or the selected part did, or the stop asked for
        Failed, // the source failed mid-way; `error` says how and `frame.index` where
    };

    VideoReader();
    ~VideoReader();
    VideoReader(const VideoReader&) = delete;
    VideoReader& operator=(const VideoReader&) = delete;

    bool Open(const std::string& source, const VideoSelection& selection, std::string& error);
    Step Next(VideoFrame& frame, std::string& error);
    // How many frames Next will give, when the container says how long it is; -1 otherwise.
    std::int64_t SelectedFrameCount() const;
    bool Live() const;
    // Asked while Open and Next wait for the source (a pipe without a writer, a stream that
    // stalls): once it says true, the source is closed, Open fails and Next gives End.
    void StopWhen(std::function<bool()> requested);
    // "2 damaged frames skipped (frames 4, 5)": the frames that could not be decoded and were
    // passed over; "" when there were none.
    std::string DamagedFramesNote() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace platelocate
