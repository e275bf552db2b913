// The decoding process: opens one source, reads its frames in order and writes the selected
// ones to standard output as records. Whatever the stream does to the libraries here, the
// reader sees at worst this process end.
#include "batch/VideoDecoder.h"

#include "imageio/ImageIo.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/videoio.hpp>
#include <poll.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace platelocate {

namespace {

// Memory the decoder may take beyond what it holds when a phase starts: to open the source (a
// container's index grows with the samples it declares, whatever the file's size), and to
// decode, with a share per pixel of the declared frames (the decoded picture and its
// conversion, and a picture in flight for each of the decoding library's threads).
constexpr std::uint64_t OPEN_MEMORY = std::uint64_t{256} << 20;
constexpr std::uint64_t DECODE_MEMORY = std::uint64_t{256} << 20;
constexpr std::uint64_t BYTES_PER_PIXEL = 16;
constexpr std::uint64_t BYTES_PER_PIXEL_AND_THREAD = 4;
// Frames in a row that fail to decode before the video is taken to end there: a damaged frame
// is skipped, the end of a stream fails every time.
constexpr int MAX_DAMAGED_RUN = 64;

// A field of /proc/self/status in bytes (its "kB" values) or as a count; 0 when unknown.
std::uint64_t StatusField(const std::string& name)
{
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        std::uint64_t value = 0;
        if (key == name + ":" && status >> value) {
            std::string unit;
            status >> unit;
            return unit == "kB" ? value << 10 : value;
        }
        status.ignore(1 << 16, '\n');
    }
    return 0;
}

std::uint64_t PeakResident()
{
    struct rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<std::uint64_t>(usage.ru_maxrss) << 10;
}

// The stacks of as many threads as the decoding library starts (one per core) count as data
// without being used: they are allowed on top of each phase's allowance.
std::uint64_t ThreadStacks()
{
    struct rlimit stack = {};
    std::uint64_t size = std::uint64_t{8} << 20; // the threads' default when the limit is unset
    if (getrlimit(RLIMIT_STACK, &stack) == 0 && stack.rlim_cur != RLIM_INFINITY)
        size = stack.rlim_cur;
    return (std::thread::hardware_concurrency() + 2) * (size + (std::uint64_t{1} << 20));
}

// The data limit of the process (RLIMIT_DATA: the heap and private mappings), set for each
// phase above what the process holds when the phase starts: the sanitizers' own mappings, the
// libraries and the open container are not the next phase's to pay for. A phase whose peak
// came close to its allowance ran out of it: allocations failed, which the libraries report
// as a stream they cannot read.
class MemoryLimit
{
public:
    void Allow(std::uint64_t allowance)
    {
        allowance_ = allowance;
        peakAtStart_ = PeakResident();
        struct rlimit limit = {};
        if (getrlimit(RLIMIT_DATA, &limit) != 0)
            return;
        const std::uint64_t wanted = StatusField("VmData") + allowance + ThreadStacks();
        if (limit.rlim_max == RLIM_INFINITY || wanted < limit.rlim_max)
            limit.rlim_cur = wanted;
        setrlimit(RLIMIT_DATA, &limit);
    }
    bool Exhausted() const { return PeakResident() - peakAtStart_ >= allowance_ / 2; }
    std::string Megabytes() const { return std::to_string(allowance_ >> 20) + " MB"; }

private:
    std::uint64_t allowance_ = 0;
    std::uint64_t peakAtStart_ = 0;
};

bool WriteAll(const void* bytes, std::size_t count)
{
    const char* at = static_cast<const char*>(bytes);
    while (count > 0) {
        const ssize_t written = write(STDOUT_FILENO, at, count);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        at += written;
        count -= static_cast<std::size_t>(written);
    }
    return true;
}

bool WritePixels(const cv::Mat& image)
{
    const std::size_t rowBytes = image.cols * image.elemSize();
    if (image.isContinuous()) // in one write: the reader wakes once a pipe's worth, not a row
        return WriteAll(image.data, rowBytes * image.rows);
    for (int y = 0; y < image.rows; ++y)
        if (!WriteAll(image.ptr(y), rowBytes))
            return false;
    return true;
}

// The records go out in order on a thread of their own, so that a frame decodes while the one
// before it is written. A reader that is gone wants nothing more: the process ends.
class RecordWriter
{
public:
    RecordWriter() : thread_([this] { Run(); }) {}

    void Index(DecoderRecordKind kind, std::int64_t index)
    {
        DecoderRecord record;
        record.kind = kind;
        record.index = index;
        Put({record, {}, {}});
    }
    void Opened(double fps, std::int64_t frameCount)
    {
        DecoderRecord record;
        record.kind = DecoderRecordKind::Opened;
        record.fps = fps;
        record.frameCount = frameCount;
        Put({record, {}, {}});
    }
    // Takes the picture, and leaves one written earlier in its place for the next frame.
    void Frame(std::int64_t index, double timeMs, cv::Mat& image)
    {
        DecoderRecord record;
        record.kind = DecoderRecordKind::Frame;
        record.index = index;
        record.timeMs = timeMs;
        record.width = image.cols;
        record.height = image.rows;
        record.type = image.type();
        Put({record, std::move(image), {}});
        const std::lock_guard lock(mutex_);
        image = spare_.empty() ? cv::Mat() : std::move(spare_.back());
        if (!spare_.empty())
            spare_.pop_back();
    }
    [[noreturn]] void Fail(std::int64_t index, std::string message)
    {
        message.resize(std::min<std::size_t>(message.size(), MAX_DECODER_TEXT));
        DecoderRecord record;
        record.kind = DecoderRecordKind::Failed;
        record.index = index;
        record.textBytes = static_cast<std::uint32_t>(message.size());
        Put({record, {}, std::move(message)});
        Finish();
    }
    [[noreturn]] void End(std::int64_t index)
    {
        Index(DecoderRecordKind::End, index);
        Finish();
    }

private:
    // Frames written and waiting at most: the one being written and the next.
    static constexpr int QUEUED_FRAMES = 2;

    struct Item
    {
        DecoderRecord record;
        cv::Mat pixels;
        std::string text;
    };

    void Put(Item item)
    {
        std::unique_lock lock(mutex_);
        if (!item.pixels.empty()) {
            room_.wait(lock, [&] { return frames_ < QUEUED_FRAMES; });
            ++frames_;
        }
        queue_.push_back(std::move(item));
        lock.unlock();
        ready_.notify_one();
    }

    [[noreturn]] void Finish()
    {
        std::unique_lock lock(mutex_);
        room_.wait(lock, [&] { return queue_.empty() && !writing_; });
        std::_Exit(0);
    }

    void Run()
    {
        for (;;) {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [&] { return !queue_.empty(); });
            Item item = std::move(queue_.front());
            queue_.pop_front();
            writing_ = true;
            lock.unlock();
            if (!WriteAll(&item.record, sizeof item.record) ||
                !WriteAll(item.text.data(), item.text.size()) ||
                (!item.pixels.empty() && !WritePixels(item.pixels)))
                std::_Exit(0);
            lock.lock();
            writing_ = false;
            if (!item.pixels.empty()) {
                --frames_;
                spare_.push_back(std::move(item.pixels));
            }
            lock.unlock();
            room_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::condition_variable room_;
    std::deque<Item> queue_;
    std::vector<cv::Mat> spare_;
    int frames_ = 0;
    bool writing_ = false;
    std::thread thread_; // last: it starts once the rest is ready
};

// Nothing is ever written to standard input: it closes when the reader ends, however it ends,
// and the decoder, which may be waiting on a source that never sends, ends with it.
void FollowLifeline()
{
    std::thread([] {
        struct pollfd lifeline = {STDIN_FILENO, POLLIN, 0};
        while (poll(&lifeline, 1, -1) < 0 && errno == EINTR) {
        }
        std::_Exit(0);
    }).detach();
}

int Backend(SourceKind kind)
{
    switch (kind) {
    case SourceKind::Device:
        return cv::CAP_V4L2;
    case SourceKind::Pipeline:
        return cv::CAP_GSTREAMER;
    default:
        return cv::CAP_FFMPEG;
    }
}

bool Grab(cv::VideoCapture& capture)
{
    try {
        return capture.grab();
    } catch (const std::exception&) { // cv::Exception, or std::bad_alloc at the memory limit
        return false;
    }
}

bool Retrieve(cv::VideoCapture& capture, cv::Mat& image)
{
    try {
        return capture.retrieve(image) && !image.empty();
    } catch (const std::exception&) {
        return false;
    }
}

std::string Size(std::int64_t width, std::int64_t height)
{
    return std::to_string(width) + " x " + std::to_string(height) + " pixels, at most " +
           std::to_string(MAX_PHOTO_PIXELS);
}

// One video to decode, as the reader sends it: the words of RunVideoDecoder and the
// descriptors the decoder takes as its own.
struct Job
{
    std::vector<std::string> words;
    int lifeline = -1; // its standard input
    int records = -1;  // its standard output
    int status = -1;   // where the server writes how it ended (its wait status)
    int source = -1;   // its descriptor 3, for a file or a pipe
};

enum class Received
{
    Job,
    Bad,  // not a job: dropped
    Gone, // the reader has closed its end
};

Received ReceiveJob(Job& job)
{
    std::vector<char> bytes(MAX_DECODER_JOB_BYTES);
    alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int) * MAX_DECODER_JOB_DESCRIPTORS)];
    struct iovec data = {bytes.data(), bytes.size()};
    struct msghdr message = {};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t got = -1;
    do
        got = recvmsg(STDIN_FILENO, &message, MSG_CMSG_CLOEXEC);
    while (got < 0 && errno == EINTR);
    if (got <= 0)
        return Received::Gone;
    std::vector<int> descriptors;
    for (struct cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
         header = CMSG_NXTHDR(&message, header))
        if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_RIGHTS) {
            const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            const int* received = reinterpret_cast<const int*>(CMSG_DATA(header));
            descriptors.assign(received, received + count);
        }
    if ((message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0 || descriptors.size() < 3) {
        for (const int descriptor : descriptors)
            close(descriptor);
        return Received::Bad;
    }
    job.lifeline = descriptors[0];
    job.records = descriptors[1];
    job.status = descriptors[2];
    job.source = descriptors.size() > 3 ? descriptors[3] : -1;
    job.words.clear();
    for (std::size_t start = 0; start < static_cast<std::size_t>(got);) {
        const std::size_t end =
            std::find(bytes.begin() + start, bytes.begin() + got, '\0') - bytes.begin();
        job.words.emplace_back(bytes.data() + start, end - start);
        start = end + 1;
    }
    return Received::Job;
}

// In the forked decoder: the job's descriptors take their numbers, nothing of the server's stays.
[[noreturn]] void RunJob(const Job& job)
{
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    dup2(job.lifeline, STDIN_FILENO);
    dup2(job.records, STDOUT_FILENO);
    if (job.source >= 0)
        dup2(job.source, 3);
    closefrom(job.source >= 0 ? 4 : 3);
    RunVideoDecoder(job.words);
}

bool ParseNumber(const std::string& text, double& value)
{
    char* end = nullptr;
    errno = 0;
    value = std::strtod(text.c_str(), &end);
    return !text.empty() && *end == '\0' && errno == 0 && !std::isnan(value);
}

} // namespace

[[noreturn]] void RunVideoDecoder(const std::vector<std::string>& args)
{
    SourceKind kind = SourceKind::File;
    VideoSelection selection;
    double every = 1;
    if (args.size() != 5 || !SourceKindByName(args[0], kind) || !ParseNumber(args[2], every) ||
        !ParseNumber(args[3], selection.startSeconds) ||
        !ParseNumber(args[4], selection.durationSeconds) || every < 1 || every > 1e9)
        std::_Exit(2); // not a job of this reader's: it sees a decoder that stopped
    selection.every = static_cast<int>(every);
    const std::string& source = args[1];

    // the user's options for a stream (a transport, a timeout), then the lists that hold it
    std::string options = CaptureOptions(kind);
    if (kind == SourceKind::Url) {
        const char* own = std::getenv("OPENCV_FFMPEG_CAPTURE_OPTIONS");
        options = std::string(own != nullptr && *own != '\0' ? own : "rtsp_flags;prefer_tcp") +
                  "|" + options;
    }
    setenv("OPENCV_FFMPEG_CAPTURE_OPTIONS", options.c_str(), 1); // before any thread starts
    std::signal(SIGPIPE, SIG_IGN); // a reader that is gone shows as a failed write
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    cv::setNumThreads(1);
    if (kind != SourceKind::Pipeline) { // decoding writes no file; a pipeline may, when asked to
        const struct rlimit noFiles = {0, 0};
        setrlimit(RLIMIT_FSIZE, &noFiles);
    }
    FollowLifeline();
    static RecordWriter out; // lives as long as the process, which ends by _Exit

    MemoryLimit memory;
    memory.Allow(OPEN_MEMORY);
    cv::VideoCapture capture;
    bool opened = false;
    try {
        opened = capture.open(source, Backend(kind));
    } catch (const std::exception&) {
        opened = false;
    }
    // (a container whose index does not fit in the allowance may still open, without the index,
    // and fail at its first frame)
    if (!opened)
        out.Fail(0, memory.Exhausted()
                        ? "the video needs more than " + memory.Megabytes() + " of memory to open"
                        : std::string("cannot open the video"));

    double fps = capture.get(cv::CAP_PROP_FPS);
    if (!std::isfinite(fps) || fps <= 0 || fps > 10000)
        fps = 0;
    const double count = capture.get(cv::CAP_PROP_FRAME_COUNT);
    const std::int64_t frameCount =
        std::isfinite(count) && count > 0 && count < 1e12 ? static_cast<std::int64_t>(count) : -1;
    const double width = capture.get(cv::CAP_PROP_FRAME_WIDTH);
    const double height = capture.get(cv::CAP_PROP_FRAME_HEIGHT);
    std::uint64_t pixels = 0;
    if (std::isfinite(width) && std::isfinite(height) && width > 0 && height > 0) {
        if (width * height > static_cast<double>(MAX_PHOTO_PIXELS))
            out.Fail(0, "frames too large: " + Size(static_cast<std::int64_t>(width),
                                                    static_cast<std::int64_t>(height)));
        pixels = static_cast<std::uint64_t>(width * height);
    }
    memory.Allow(DECODE_MEMORY +
                 pixels * (BYTES_PER_PIXEL + BYTES_PER_PIXEL_AND_THREAD * StatusField("Threads")));

    out.Opened(fps, frameCount);

    FrameSelector selector(selection, fps);
    cv::Mat image;          // a picture the writer is done with, reused
    std::int64_t index = 0; // the next frame's, counted over every frame the source has
    for (;;) {
        out.Index(DecoderRecordKind::Decoding, index);
        int failures = 0;
        bool grabbed = Grab(capture);
        while (!grabbed && failures < MAX_DAMAGED_RUN) {
            ++failures;
            grabbed = Grab(capture);
        }
        if (!grabbed)
            break;
        // the frames that failed before this one were damaged, not the end
        for (int f = 0; f < failures; ++f) {
            out.Index(DecoderRecordKind::Damaged, index++);
            selector.Damaged();
        }
        double timeMs = 0;
        const FrameSelector::Verdict verdict =
            selector.Judge(index, capture.get(cv::CAP_PROP_POS_MSEC), timeMs);
        if (verdict == FrameSelector::Verdict::Stop)
            break;
        if (verdict == FrameSelector::Verdict::Take) {
            if (!Retrieve(capture, image)) {
                out.Index(DecoderRecordKind::Damaged, index++);
                continue;
            }
            if (static_cast<std::int64_t>(image.cols) * image.rows > MAX_PHOTO_PIXELS)
                out.Fail(index, "frame too large: " + Size(image.cols, image.rows));
            if (!IsFrameType(image.type()))
                out.Fail(index, "frame of an unsupported format (" +
                                    std::to_string(image.channels()) + " channels)");
            out.Frame(index, timeMs, image);
            selector.Given();
        }
        ++index;
    }
    std::string error = selector.EndError(index, frameCount);
    if (!error.empty() && memory.Exhausted())
        error = "frame " + std::to_string(index) + " needs more than " + memory.Megabytes() +
                " of memory to decode";
    if (!error.empty())
        out.Fail(index, error);
    out.End(index);
}

int ServeVideoDecoders()
{
    // One thread only: a fork of this process is a whole process, libraries loaded and ready.
    std::signal(SIGPIPE, SIG_IGN); // a reader gone before it heard how its decoder ended
    sigset_t children;
    sigemptyset(&children);
    sigaddset(&children, SIGCHLD);
    sigprocmask(SIG_BLOCK, &children, nullptr);
    const int exits = signalfd(-1, &children, SFD_CLOEXEC | SFD_NONBLOCK);
    if (exits < 0)
        return 1;
    std::map<pid_t, int> statusOf; // each running decoder's status descriptor
    for (;;) {
        struct pollfd ready[2] = {{STDIN_FILENO, POLLIN, 0}, {exits, POLLIN, 0}};
        if (poll(ready, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return 1;
        }
        if ((ready[1].revents & POLLIN) != 0) {
            struct signalfd_siginfo info = {};
            while (read(exits, &info, sizeof info) > 0) {
            }
            int status = 0;
            pid_t pid = 0;
            while ((pid = waitpid(-1, &status, WNOHANG)) > 0)
                if (const auto found = statusOf.find(pid); found != statusOf.end()) {
                    [[maybe_unused]] const ssize_t written =
                        write(found->second, &status, sizeof status);
                    close(found->second);
                    statusOf.erase(found);
                }
        }
        if ((ready[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
            continue;
        Job job;
        const Received received = ReceiveJob(job);
        if (received == Received::Gone)
            return 0; // the reader has ended; its decoders end with their lifelines
        if (received == Received::Bad)
            continue;
        const pid_t pid = fork();
        if (pid == 0)
            RunJob(job);
        // the reader sees a decoder that never started as one that stopped at once
        if (pid > 0)
            statusOf[pid] = job.status;
        else
            close(job.status);
        for (const int descriptor : {job.lifeline, job.records, job.source})
            if (descriptor >= 0)
                close(descriptor);
    }
}

} // namespace platelocate
