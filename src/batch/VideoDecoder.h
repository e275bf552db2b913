#pragma once

// Videos are decoded by a program of their own, platelocate-video-decoder, which the reader
// starts for each video: a decoder that crashes on a damaged stream, or that a stream drives to
// use too much memory, takes down only that process, and the video gets an error line. This
// header holds what both sides share: the kinds of source, the records the decoder writes to
// its standard output, and which frames of a video are selected.

#include "batch/Video.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platelocate {

constexpr const char* VIDEO_DECODER_PROGRAM = "platelocate-video-decoder";

enum class SourceKind
{
    File,     // a regular file, read as itself by FFmpeg
    Pipe,     // a FIFO or a pipe, read by FFmpeg as it comes
    Device,   // a camera, read by Video4Linux
    Url,      // a stream of a network protocol, read by FFmpeg
    Pipeline, // a GStreamer pipeline, asked for with the "gstreamer:" prefix
};

const char* SourceKindName(SourceKind kind);
bool SourceKindByName(std::string_view name, SourceKind& kind);

// The prefix that asks for a GStreamer pipeline, and the URL schemes taken as streams.
constexpr std::string_view PIPELINE_PREFIX = "gstreamer:";
bool IsStreamUrl(std::string_view source);

// The FFmpeg options of a source (OPENCV_FFMPEG_CAPTURE_OPTIONS, "key;value|key;value"): the
// container formats and the protocols it may be read through, so that a file never opens
// another resource (a playlist, a concatenation, a reference to another file).
std::string CaptureOptions(SourceKind kind);

// One record of the decoder's output. Native layout: both sides are built together.
enum class DecoderRecordKind : std::uint32_t
{
    Opened = 1, // the source is open: fps, frameCount
    Decoding,   // frame `index` is being read: a crash from here on is that frame's
    Frame,      // frame `index` at `timeMs`: height rows of width pixels of `type` follow, packed
    Damaged,    // frame `index` could not be decoded and is skipped
    End,        // no more frames
    Failed,     // the video failed at frame `index`: `textBytes` of message follow
};

constexpr std::uint32_t DECODER_MAGIC = 0x31445650; // changes with the layout
constexpr std::uint32_t MAX_DECODER_TEXT = 1024;

struct DecoderRecord
{
    std::uint32_t magic = DECODER_MAGIC;
    DecoderRecordKind kind = DecoderRecordKind::End;
    std::int64_t index = 0;
    double timeMs = 0;
    double fps = 0;               // 0 when the source gives none
    std::int64_t frameCount = -1; // -1 when the source does not say how long it is
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t type = 0;
    std::uint32_t textBytes = 0;
};
static_assert(sizeof(DecoderRecord) == 56);

// The picture types a frame may have: those LocatePlates takes.
bool IsFrameType(int type);

// Which frames of a video are given, by their index and time; the same for every kind of source.
class FrameSelector
{
public:
    FrameSelector(const VideoSelection& selection, double fps);

    enum class Verdict
    {
        Skip, // outside the part asked for, or between every Nth frame
        Take,
        Stop, // past the part asked for: the video is done
    };
    // Frame `index` (counted over every frame read) with the position the container gives for
    // it in milliseconds (anything negative or not finite when none). Sets `timeMs`.
    Verdict Judge(std::int64_t index, double positionMs, double& timeMs);
    // A frame that could not be decoded keeps its place among every Nth frame.
    void Damaged();
    // A frame it took was given to the reader (one that then failed to decode was not).
    void Given();
    // The error of a video that ended after `framesRead` frames of the `frameCount` it declares
    // (-1: none), or "" when it ended well: it ended early, or gave no frame of the part asked for.
    std::string EndError(std::int64_t framesRead, std::int64_t frameCount) const;

private:
    VideoSelection selection_;
    double fps_;
    bool positions_ = true;    // the container has given a position for every frame so far
    bool started_ = false;     // a frame of the part asked for was reached
    bool stopped_ = false;     // the part asked for is over
    std::int64_t counted_ = 0; // frames of the part asked for, damaged ones included
    std::int64_t given_ = 0;
    double lastTimeMs_ = -1;
};

// How many frames a selection takes of a video of `frameCount` frames at `fps` (0: unknown).
std::int64_t SelectedFrames(const VideoSelection& selection, double fps, std::int64_t frameCount);

// The decoder program is a server, started once by a process that reads videos (the batch, the
// Python module) with one end of a socket as its standard input. For each video the reader
// sends the words KIND SOURCE EVERY START DURATION with the descriptors of the job (lifeline,
// records, status, and the source file when there is one); the server, which never starts a
// thread, forks a decoder for it and writes its wait status to the status descriptor when it
// ends. Each video is decoded in a process of its own without loading the libraries again.
constexpr std::size_t MAX_DECODER_JOB_BYTES = 64 * 1024;
constexpr int MAX_DECODER_JOB_DESCRIPTORS = 4;
int ServeVideoDecoders();
// One decoder: writes records to standard output and ends the process when the video ends, or
// when its standard input (the reader's lifeline) closes.
[[noreturn]] void RunVideoDecoder(const std::vector<std::string>& args);

// The decoder of one source, seen from the reader.
class DecoderProcess
{
public:
    DecoderProcess() = default;
    ~DecoderProcess(); // stops the decoder
    DecoderProcess(const DecoderProcess&) = delete;
    DecoderProcess& operator=(const DecoderProcess&) = delete;

    // Starts the decoder on `source`; `descriptor`, when not -1, is the open file it reads (as
    // its descriptor 3). False with `error` set when it cannot be started.
    bool Start(SourceKind kind, const std::string& source, int descriptor,
               const VideoSelection& selection, std::string& error);

    enum class Read
    {
        Record,  // `record` holds the next record (and `text` a failure's message)
        Stopped, // `stop` asked for the end: the decoder is stopped
        Lost,    // the decoder ended without a last record, or wrote something else: `error`
    };
    // Waits for the next record, asking `stop` (when given) every tenth of a second.
    Read Next(DecoderRecord& record, std::string& text, const std::function<bool()>& stop,
              std::string& error);
    // The pixels of a Frame record, into `image` (of the record's size and type).
    Read Pixels(cv::Mat& image, const std::function<bool()>& stop, std::string& error);
    // Closes the lifeline, which ends the decoder wherever it waits.
    void Stop();

private:
    Read ReadBytes(void* bytes, std::size_t count, const std::function<bool()>& stop,
                   std::string& error);
    std::string HowItEnded();

    int output_ = -1;   // the decoder's records
    int lifeline_ = -1; // held open while the decoder may run
    int status_ = -1;   // its wait status, from the server, once it has ended
};

// The decoder program to start: PLATELOCATE_VIDEO_DECODER when set, else the one beside the
// binary that holds this code (the batch, the Python module), else in ../lib/platelocate of it.
std::string FindVideoDecoder();

} // namespace platelocate
