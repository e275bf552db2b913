/*
 * Turns the texts of a video selection into checked numbers, maps source kinds to words and FFmpeg
 * options, and decides frame by frame what the selection takes. FrameSelector keeps state between
 * calls: Judge takes frames in reading order, Damaged and Given feed its counters, and EndError
 * reads them once reading is over. SelectedFrames works out the count beforehand, from the rate
 * and length alone.
 */
#include "batch/VideoDecoder.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <opencv2/core.hpp>

namespace platelocate {

namespace {

// The whole text must be the number: no spaces, no trailing characters.
template <typename Number> bool Parse(std::string_view text, Number& value)
{
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    // from_chars stops at the first character it cannot use, so "5s" leaves `stop` short of `end`
    // and is refused. "inf" and "nan" do parse as floating point, and only isfinite turns them
    // away.
    return !text.empty() && error == std::errc() && stop == end && std::isfinite(double(value));
}

struct KindName
{
    SourceKind kind;
    const char* name;
};
// A new kind needs a row here: without one its name is "" and no word leads back to it.
constexpr std::array<KindName, 5> KIND_NAMES = {{{SourceKind::File, "file"},
                                                 {SourceKind::Pipe, "pipe"},
                                                 {SourceKind::Device, "device"},
                                                 {SourceKind::Url, "url"},
                                                 {SourceKind::Pipeline, "pipeline"}}};

constexpr std::array<std::string_view, 9> STREAM_SCHEMES = {"rtsp://",  "rtsps://", "rtmp://",
                                                            "rtmps://", "http://",  "https://",
                                                            "udp://",   "rtp://",   "tcp://"};

// Containers and raw streams of video that open nothing but themselves (FFmpeg's demuxer names).
constexpr const char* FILE_FORMATS =
    "mov,matroska,avi,mpeg,mpegts,flv,asf,ogg,ivf,nut,h264,hevc,mpegvideo,m4v,mjpeg";
// What a camera-like writer sends through a pipe: the same, or one JPEG after another.
constexpr const char* PIPE_FORMATS = ",jpeg_pipe,mpjpeg";
// What a stream server sends: the same, a playlist of segments, or RTSP and RTP sessions.
constexpr const char* STREAM_FORMATS = ",hls,rtsp,rtp";
constexpr const char* STREAM_PROTOCOLS =
    "http,https,tls,tcp,udp,rtp,srtp,rtsp,rtsps,rtmp,rtmps,crypto";

std::string Seconds(double seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g s", seconds);
    return text;
}

} // namespace

// Returns "" on success, else the message. The selection is written only after the check, so a
// refused text leaves it as it was. A field other than "every" or "start" is handled as the
// duration.
std::string SetVideoSelection(VideoSelection& selection, std::string_view field,
                              std::string_view text, const std::string& name)
{
    const std::string quoted = "'" + std::string(text) + "'";
    if (field == "every") {
        int every = 0;
        if (!Parse(text, every) || every < 1)
            return name + " wants a whole number of at least 1, not " + quoted;
        selection.every = every;
    } else if (field == "start") {
        double start = 0;
        if (!Parse(text, start) || start < 0)
            return name + " wants seconds, 0 or more, not " + quoted;
        selection.startSeconds = start;
    } else {
        double duration = 0;
        // Zero is refused because it would select nothing; a negative duration in the selection
        // means no end.
        if (!Parse(text, duration) || duration <= 0)
            return name + " wants seconds, more than 0, not " + quoted;
        selection.durationSeconds = duration;
    }
    return "";
}

const char* SourceKindName(SourceKind kind)
{
    for (const KindName& entry : KIND_NAMES)
        if (entry.kind == kind)
            return entry.name;
    return "";
}

bool SourceKindByName(std::string_view name, SourceKind& kind)
{
    for (const KindName& entry : KIND_NAMES)
        if (name == entry.name) {
            kind = entry.kind;
            return true;
        }
    return false;
}

bool IsStreamUrl(std::string_view source)
{
    return std::any_of(STREAM_SCHEMES.begin(), STREAM_SCHEMES.end(), [&](std::string_view scheme) {
        return source.size() > scheme.size() && source.starts_with(scheme);
    });
}

std::string CaptureOptions(SourceKind kind)
{
    std::string formats = FILE_FORMATS;
    std::string protocols = "file";
    if (kind == SourceKind::Pipe || kind == SourceKind::Url)
        formats += PIPE_FORMATS;
    if (kind == SourceKind::Url) {
        formats += STREAM_FORMATS;
        // Replaces "file" instead of adding to it, so a network stream may not open local files.
        protocols = STREAM_PROTOCOLS;
    }
    return "format_whitelist;" + formats + "|protocol_whitelist;" + protocols;
}

bool IsFrameType(int type)
{
    const int depth = CV_MAT_DEPTH(type);
    const int channels = CV_MAT_CN(type);
    return (depth == CV_8U || depth == CV_16U) && (channels == 1 || channels == 3 || channels == 4);
}

FrameSelector::FrameSelector(const VideoSelection& selection, double fps)
    : selection_(selection), fps_(fps)
{
    // Judge divides by this, so 0 must not get through.
    selection_.every = std::max(1, selection_.every);
}

FrameSelector::Verdict FrameSelector::Judge(std::int64_t index, double positionMs, double& timeMs)
{
    // a container that gives no position for the frames after the first reports 0 for them
    positions_ = positions_ && std::isfinite(positionMs) && positionMs >= 0 &&
                 (index == 0 || positionMs > 0);
    // Once one position is missing, `positions_` stays false and later times come from the index,
    // so the two clocks never alternate: frame 50 at 25 fps is at 2000 ms. With no rate either,
    // the time is 0.
    if (positions_)
        timeMs = positionMs;
    else
        timeMs = fps_ > 0 ? static_cast<double>(index) * 1000.0 / fps_ : 0;
    lastTimeMs_ = timeMs;
    const double seconds = timeMs / 1000.0;
    if (seconds + 1e-9 < selection_.startSeconds)
        return Verdict::Skip; // before the part asked for
    // The end is exclusive: start 2 and duration 1 take frames from 2 s up to, but not at, 3 s.
    // The 1e-9 absorbs rounding.
    if (selection_.durationSeconds >= 0 &&
        seconds + 1e-9 >= selection_.startSeconds + selection_.durationSeconds) {
        stopped_ = true;
        return Verdict::Stop;
    }
    started_ = true;
    // Counting begins at the first frame of the part, not of the video: with every 3 and a part
    // that begins at frame 50, frames 50, 53 and 56 are taken.
    return counted_++ % selection_.every == 0 ? Verdict::Take : Verdict::Skip;
}

void FrameSelector::Damaged()
{
    if (started_ && !stopped_)
        ++counted_;
}

void FrameSelector::Given()
{
    ++given_;
}

std::string FrameSelector::EndError(std::int64_t framesRead, std::int64_t frameCount) const
{
    // a container that declares its length and ends early is damaged or truncated
    if (frameCount > 0 && framesRead < frameCount && !stopped_)
        return "the video ends at frame " + std::to_string(framesRead) + " of " +
               std::to_string(frameCount) + " (truncated or damaged)";
    // One frame given is enough for a good end, but only after the length check above.
    if (given_ > 0)
        return "";
    if (framesRead == 0)
        return "the video has no frame";
    std::string error = "no frame from " + Seconds(selection_.startSeconds);
    if (selection_.durationSeconds >= 0)
        return error + " to " + Seconds(selection_.startSeconds + selection_.durationSeconds);
    error += " on";
    // Added only when reading ended before the start was reached, as in "no frame from 10 s on:
    // the last frame is at 4 s".
    if (!stopped_ && lastTimeMs_ >= 0 && lastTimeMs_ / 1000.0 < selection_.startSeconds)
        error += ": the last frame is at " + Seconds(lastTimeMs_ / 1000.0);
    return error;
}

std::int64_t SelectedFrames(const VideoSelection& selection, double fps, std::int64_t frameCount)
{
    const std::int64_t every = std::max(1, selection.every);
    if (frameCount < 0)
        return -1;
    // Without a rate, times cannot become frame numbers, so start and duration are ignored; 10
    // frames with every 3 give (10 + 2) / 3 = 4.
    if (fps <= 0)
        return (frameCount + every - 1) / every;
    // the first frame at or after a time, held to the video in floating point: a time far past
    // the end has no integer frame number
    const auto frameAt = [&](double seconds) {
        // The small subtraction keeps a product just above 7 through rounding at frame 7 instead
        // of 8.
        const double frame = std::ceil(seconds * fps - 1e-9);
        if (!(frame > 0))
            return std::int64_t{0};
        if (frame >= static_cast<double>(frameCount))
            return frameCount;
        return static_cast<std::int64_t>(frame);
    };
    const std::int64_t first = frameAt(selection.startSeconds);
    std::int64_t last = frameCount;
    if (selection.durationSeconds >= 0)
        last = std::max(first, frameAt(selection.startSeconds + selection.durationSeconds));
    // Rounds up, as the first frame of the part is taken: at 25 fps, start 1, duration 2 and every
    // 10 give frames 25 to 75, so (50 + 9) / 10 = 5.
    return (last - first + every - 1) / every;
}

} // namespace platelocate
