#include "batch/VideoDecoder.h"
#include "imageio/ImageIo.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace platelocate {

namespace {

// Damaged frames named in the note, the others counted.
constexpr std::size_t NAMED_DAMAGED_FRAMES = 10;
// An image sequence starts at the first of these numbers that names a file.
constexpr std::int64_t SEQUENCE_FIRST_NUMBERS = 5;

// The open file itself, as the libraries should read it; its path where there is no /proc.
std::string DescriptorName(int descriptor, const std::string& path)
{
    const std::string byDescriptor = "/proc/self/fd/" + std::to_string(descriptor);
    return access(byDescriptor.c_str(), R_OK) == 0 ? byDescriptor : path;
}

std::string TooLargeError(const ImageSize& size)
{
    return "image too large: " + std::to_string(size.width) + " x " + std::to_string(size.height) +
           " pixels, at most " + std::to_string(MAX_PHOTO_PIXELS);
}

// A printf-style pattern of numbered files with one %d or %0Nd (and %% for a percent sign).
struct SequencePattern
{
    std::string before;
    std::string after;
    int width = 0; // at least this many digits, padded with zeros

    std::string Name(std::int64_t number) const
    {
        std::string digits = std::to_string(number);
        if (digits.size() < static_cast<std::size_t>(width))
            digits.insert(0, static_cast<std::size_t>(width) - digits.size(), '0');
        return before + digits + after;
    }
};

std::optional<SequencePattern> ParsePattern(const std::string& source)
{
    SequencePattern pattern;
    bool number = false;
    std::string* part = &pattern.before;
    for (std::size_t i = 0; i < source.size(); ++i) {
        if (source[i] != '%') {
            *part += source[i];
            continue;
        }
        if (i + 1 < source.size() && source[i + 1] == '%') {
            *part += '%';
            ++i;
            continue;
        }
        std::size_t at = i + 1;
        if (number || at >= source.size())
            return std::nullopt;
        if (source[at] == '0' && at + 1 < source.size() && source[at + 1] >= '1' &&
            source[at + 1] <= '9') {
            pattern.width = source[at + 1] - '0';
            at += 2;
        }
        if (at >= source.size() || source[at] != 'd')
            return std::nullopt;
        number = true;
        part = &pattern.after;
        i = at;
    }
    if (!number)
        return std::nullopt;
    return pattern;
}

bool Exists(const std::string& path)
{
    struct stat status = {};
    return stat(path.c_str(), &status) == 0;
}

} // namespace

struct VideoReader::Impl
{
    enum class Source
    {
        None,
        Decoder,    // a video, decoded by the decoder process
        Photograph, // a file the photograph reader takes: its one frame, as a photograph
        Sequence,   // numbered image files, each read as a photograph
    };

    Source source = Source::None;
    VideoSelection selection;
    std::function<bool()> stop;
    double fps = 0;
    std::int64_t frameCount = -1;
    bool done = false;
    std::int64_t damaged = 0;
    std::vector<std::int64_t> firstDamaged;
    std::optional<FrameSelector> selector;

    DecoderProcess decoder;
    std::int64_t decoding = 0; // the frame the decoder is at

    int file = -1; // the photograph
    std::string fileName;
    SequencePattern pattern;
    std::int64_t firstNumber = 0;
    std::int64_t next = 0; // the next photograph's index

    ~Impl() { CloseFile(); }

    void CloseFile()
    {
        if (file >= 0)
            close(file);
        file = -1;
    }

    void NoteDamaged(std::int64_t index)
    {
        ++damaged;
        if (firstDamaged.size() < NAMED_DAMAGED_FRAMES)
            firstDamaged.push_back(index);
    }

    bool OpenDecoder(SourceKind kind, const std::string& name, int descriptor, std::string& error);
    Step NextDecoded(VideoFrame& frame, std::string& error);
    Step NextPhotograph(VideoFrame& frame, std::string& error);
};

VideoReader::VideoReader() : impl_(std::make_unique<Impl>()) {}
VideoReader::~VideoReader() = default;

void VideoReader::StopWhen(std::function<bool()> requested)
{
    impl_->stop = std::move(requested);
}

bool VideoReader::Impl::OpenDecoder(SourceKind kind, const std::string& name, int descriptor,
                                    std::string& error)
{
    if (!decoder.Start(kind, name, descriptor, selection, error))
        return false;
    DecoderRecord record;
    std::string text;
    switch (decoder.Next(record, text, stop, error)) {
    case DecoderProcess::Read::Stopped:
        error = "interrupted";
        return false;
    case DecoderProcess::Read::Lost:
        error += " while opening the video";
        return false;
    case DecoderProcess::Read::Record:
        break;
    }
    if (record.kind == DecoderRecordKind::Failed) {
        error = text;
        decoder.Stop();
        return false;
    }
    if (record.kind != DecoderRecordKind::Opened) {
        error = "the video decoder wrote something unexpected";
        decoder.Stop();
        return false;
    }
    source = Source::Decoder;
    fps = record.fps;
    frameCount = record.frameCount;
    return true;
}

bool VideoReader::Open(const std::string& source, const VideoSelection& selection,
                       std::string& error)
{
    std::function<bool()> stop = std::move(impl_->stop);
    impl_ = std::make_unique<Impl>();
    impl_->stop = std::move(stop);
    impl_->selection = selection;
    impl_->selection.every = std::max(1, selection.every);
    Impl& reader = *impl_;

    // Whatever exists under the name is read as what it is; only a name that names nothing may
    // be a pipeline (asked for by its prefix), a stream URL or a pattern of numbered files.
    struct stat status = {};
    if (stat(source.c_str(), &status) != 0) {
        if (errno != ENOENT && errno != ENOTDIR) {
            error = "cannot open the file";
            return false;
        }
        if (source.starts_with(PIPELINE_PREFIX) && source.size() > PIPELINE_PREFIX.size())
            return reader.OpenDecoder(SourceKind::Pipeline, source.substr(PIPELINE_PREFIX.size()),
                                      -1, error);
        if (IsStreamUrl(source))
            return reader.OpenDecoder(SourceKind::Url, source, -1, error);
        if (const std::optional<SequencePattern> pattern = ParsePattern(source)) {
            for (std::int64_t number = 0; number < SEQUENCE_FIRST_NUMBERS; ++number)
                if (Exists(pattern->Name(number))) {
                    reader.source = Impl::Source::Sequence;
                    reader.pattern = *pattern;
                    reader.firstNumber = number;
                    reader.frameCount = 0;
                    while (Exists(pattern->Name(number + reader.frameCount)))
                        ++reader.frameCount;
                    return true;
                }
        }
        error = "no such file";
        return false;
    }
    if (S_ISCHR(status.st_mode))
        return reader.OpenDecoder(SourceKind::Device, source, -1, error);
    if (!S_ISREG(status.st_mode) && !S_ISFIFO(status.st_mode)) {
        error = "not a video file or device";
        return false;
    }
    // the file that was looked at is the one read, whatever becomes of its name; a pipe with no
    // writer yet opens at once and is waited for by the decoder
    reader.file = open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (reader.file < 0 || fstat(reader.file, &status) != 0 ||
        !(S_ISREG(status.st_mode) || S_ISFIFO(status.st_mode))) {
        error = reader.file < 0 ? "cannot open the file" : "not a video file or device";
        return false;
    }
    reader.fileName = DescriptorName(reader.file, source);
    // the decoder reads the same file as its descriptor 3, or by its name without /proc
    const std::string decoderName = reader.fileName == source ? source : "/proc/self/fd/3";
    if (S_ISFIFO(status.st_mode)) {
        const bool opened = reader.OpenDecoder(SourceKind::Pipe, decoderName, reader.file, error);
        reader.CloseFile();
        return opened;
    }
    // a photograph given as a video is read as the photograph it is, under its header checks
    if (const std::optional<ImageSize> size = DeclaredImageSize(reader.fileName)) {
        if (TooLarge(*size)) {
            error = TooLargeError(*size);
            return false;
        }
        reader.source = Impl::Source::Photograph;
        reader.frameCount = 1;
        return true;
    }
    const bool opened = reader.OpenDecoder(SourceKind::File, decoderName, reader.file, error);
    reader.CloseFile();
    return opened;
}

std::int64_t VideoReader::SelectedFrameCount() const
{
    return SelectedFrames(impl_->selection, impl_->fps, impl_->frameCount);
}

bool VideoReader::Live() const
{
    return impl_->frameCount < 0;
}

std::string VideoReader::DamagedFramesNote() const
{
    const Impl& reader = *impl_;
    if (reader.damaged == 0)
        return "";
    std::string note = std::to_string(reader.damaged) + " damaged frame" +
                       (reader.damaged > 1 ? "s" : "") + " skipped (frame" +
                       (reader.damaged > 1 ? "s " : " ");
    for (std::size_t i = 0; i < reader.firstDamaged.size(); ++i)
        note += (i > 0 ? ", " : "") + std::to_string(reader.firstDamaged[i]);
    if (reader.damaged > static_cast<std::int64_t>(reader.firstDamaged.size()))
        note += ", ...";
    return note + ")";
}

VideoReader::Step VideoReader::Impl::NextDecoded(VideoFrame& frame, std::string& error)
{
    std::string lost;
    const auto fail = [&](std::int64_t index, std::string message) {
        done = true;
        decoder.Stop();
        frame.index = index;
        error = std::move(message);
        return Step::Failed;
    };
    for (;;) {
        DecoderRecord record;
        std::string text;
        switch (decoder.Next(record, text, stop, lost)) {
        case DecoderProcess::Read::Stopped:
            done = true;
            return Step::End;
        case DecoderProcess::Read::Lost:
            return fail(decoding, lost + " at frame " + std::to_string(decoding));
        case DecoderProcess::Read::Record:
            break;
        }
        switch (record.kind) {
        case DecoderRecordKind::Decoding:
            decoding = record.index;
            continue;
        case DecoderRecordKind::Damaged:
            NoteDamaged(record.index);
            continue;
        case DecoderRecordKind::Frame: {
            cv::Mat image(record.height, record.width, record.type);
            switch (decoder.Pixels(image, stop, lost)) {
            case DecoderProcess::Read::Stopped:
                done = true;
                return Step::End;
            case DecoderProcess::Read::Lost:
                return fail(record.index, lost + " at frame " + std::to_string(record.index));
            case DecoderProcess::Read::Record:
                break;
            }
            frame.index = record.index;
            frame.timeMs = record.timeMs;
            frame.fps = fps;
            frame.image = std::move(image);
            // the decoder goes on with the next frame before it has written the record that
            // says so: a decoder lost from here on is lost at a later frame than this one
            decoding = std::max(decoding, record.index + 1);
            return Step::Frame;
        }
        case DecoderRecordKind::End:
            done = true;
            decoder.Stop();
            return Step::End;
        case DecoderRecordKind::Failed:
            return fail(record.index, text);
        case DecoderRecordKind::Opened:
            return fail(decoding, "the video decoder wrote something unexpected");
        }
    }
}

// A photograph, or one file of a sequence after another, each read under the photographs'
// checks; numbered files have no frame rate, so their times are all 0.
VideoReader::Step VideoReader::Impl::NextPhotograph(VideoFrame& frame, std::string& error)
{
    if (!selector)
        selector.emplace(selection, 0.0);
    while (next < frameCount) {
        const std::int64_t index = next++;
        double timeMs = 0;
        const FrameSelector::Verdict verdict = selector->Judge(index, -1, timeMs);
        if (verdict == FrameSelector::Verdict::Stop)
            break;
        if (verdict == FrameSelector::Verdict::Skip)
            continue;
        std::string name = fileName;
        if (source == Source::Sequence) {
            CloseFile();
            const std::string path = pattern.Name(firstNumber + index);
            file = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            struct stat status = {};
            if (file < 0 || fstat(file, &status) != 0 || !S_ISREG(status.st_mode)) {
                done = true;
                frame.index = index;
                error = file < 0 ? "cannot open " + path : path + " is not a regular file";
                return Step::Failed;
            }
            name = DescriptorName(file, path);
        }
        const std::optional<ImageSize> size = DeclaredImageSize(name);
        if (size && TooLarge(*size)) {
            done = true;
            frame.index = index;
            error = TooLargeError(*size);
            return Step::Failed;
        }
        cv::Mat image = size ? LoadAsStored(name) : cv::Mat();
        CloseFile();
        if (image.empty() && source == Source::Photograph) {
            done = true;
            frame.index = index;
            error = "cannot read the image (not an image file, or damaged)";
            return Step::Failed;
        }
        if (image.empty()) { // one damaged file of a sequence is passed over
            selector->Damaged();
            NoteDamaged(index);
            continue;
        }
        selector->Given();
        frame.index = index;
        frame.timeMs = timeMs;
        frame.fps = fps;
        frame.image = std::move(image);
        return Step::Frame;
    }
    done = true;
    CloseFile();
    error = selector->EndError(next, frameCount);
    if (error.empty())
        return Step::End;
    frame.index = next;
    return Step::Failed;
}

VideoReader::Step VideoReader::Next(VideoFrame& frame, std::string& error)
{
    Impl& reader = *impl_;
    if (reader.done || reader.source == Impl::Source::None)
        return Step::End;
    if (reader.source == Impl::Source::Decoder)
        return reader.NextDecoded(frame, error);
    return reader.NextPhotograph(frame, error);
}

} // namespace platelocate
