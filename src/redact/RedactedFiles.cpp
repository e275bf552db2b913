/*
 * Puts finished copies on disk so that the target name shows either its former content or a
 * complete new file. Photos and videos alike are built under a random hidden name in the target's
 * own folder, flushed with fsync and moved into place with rename. A photo takes one call; a
 * VideoCopy goes through Open, repeated Write calls and Commit, while a thread started by Open
 * encodes the queued frames. Caller and thread share the queue, its byte count, the closing flag
 * and the first encoding error under one mutex. Errors are returned as text, empty on success.
 */
#include "imageio/ImageIo.h"
#include "redact/Redact.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <opencv2/videoio.hpp>
#include <random>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace platelocate {

namespace {

namespace fs = std::filesystem;

// How many names a temporary file tries before giving up: each is random, so a clash is rare.
constexpr int TEMPORARY_NAME_TRIES = 100;
// A disk with less room than this left is taken for full.
constexpr std::uint64_t FULL_DISK_BYTES = 1 << 20;

std::string SystemReason(int error)
{
    return std::strerror(error);
}

// A new file beside `target`, named ".NAME.partXXXXXX" + `suffix`, made with the mode a new
// file gets (the process's umask applies); the folders on the way are made. Returns the
// descriptor, or -1 with errno set.
int CreateTemporaryFile(const fs::path& target, const std::string& suffix, std::string& name)
{
    const fs::path folder = target.parent_path();
    std::error_code error;
    // A folder that cannot be made is not reported here: the open below then fails and leaves the
    // reason in errno.
    if (!folder.empty() && !fs::is_directory(folder, error))
        fs::create_directories(folder, error);
    std::random_device seed;
    std::mt19937_64 random(seed());
    const char* const letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < TEMPORARY_NAME_TRIES; ++attempt) {
        std::string tag;
        for (int i = 0; i < 6; ++i)
            tag += letters[random() % 62];
        name = (folder / ("." + target.filename().string() + ".part" + tag + suffix)).string();
        // O_EXCL makes the call fail on a name already taken, so an existing file or link is never
        // opened or cut short. Only that failure is worth another name; others return at once.
        const int descriptor = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (descriptor >= 0 || errno != EEXIST)
            return descriptor;
    }
    errno = EEXIST;
    return -1;
}

bool WriteAll(int descriptor, const std::vector<std::uint8_t>& bytes)
{
    // write may take only part of the bytes, so the loop goes on from where it stopped. An empty
    // vector succeeds without a write.
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = write(descriptor, bytes.data() + done, bytes.size() - done);
        if (n > 0)
            done += static_cast<std::size_t>(n);
        else if (n < 0 && errno == EINTR)
            continue;
        else {
            // A write of zero bytes sets no errno, and callers build their message from it.
            if (n == 0)
                errno = EIO;
            return false;
        }
    }
    return true;
}

// A folder at the name cannot be replaced by a file.
std::string FolderInTheWay(const std::string& fileName)
{
    struct stat existing = {};
    // lstat looks at the name itself, so a link to a folder passes: rename replaces the link, not
    // what it points to. A name that does not exist passes too.
    if (lstat(fileName.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode))
        return "cannot write " + fileName + ": " + SystemReason(EISDIR);
    return "";
}

std::string LowerExtension(const fs::path& name)
{
    std::string extension = name.extension().string();
    for (char& c : extension)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension;
}

// The reason a file that the video writer left incomplete may have: the disk is full.
std::string SpaceLeft(const std::string& fileName)
{
    struct statvfs disk = {};
    const std::string folder = fs::path(fileName).parent_path().string();
    // With blocks of 4096 bytes, 200 free ones make 819200 bytes, under the limit of 1048576, and
    // count as full; 256 reach the limit and do not.
    if (statvfs(folder.empty() ? "." : folder.c_str(), &disk) == 0 &&
        static_cast<std::uint64_t>(disk.f_bavail) * disk.f_frsize < FULL_DISK_BYTES)
        return " (" + SystemReason(ENOSPC) + ")";
    return "";
}

// The containers the copy keeps, and the one it is written in otherwise.
constexpr const char* KEPT_CONTAINERS[] = {".mp4", ".m4v", ".mov", ".mkv", ".avi"};
constexpr const char* OTHER_CONTAINER = ".mkv";

} // namespace

std::string WriteWholeFile(const std::string& fileName, const std::vector<std::uint8_t>& bytes)
{
    if (std::string error = FolderInTheWay(fileName); !error.empty())
        return error;
    std::string temporary;
    const int descriptor = CreateTemporaryFile(fs::path(fileName), "", temporary);
    if (descriptor < 0)
        return "cannot write " + fileName + ": " + SystemReason(errno);
    bool written = WriteAll(descriptor, bytes) && fsync(descriptor) == 0;
    // Saved at once, because close and unlink below may change errno. A failing close replaces it
    // only when nothing failed before, so the first cause is the one reported.
    int reason = errno;
    if (close(descriptor) != 0 && written) {
        written = false;
        reason = errno;
    }
    if (written && std::rename(temporary.c_str(), fileName.c_str()) != 0) {
        written = false;
        reason = errno;
    }
    if (written)
        return "";
    unlink(temporary.c_str());
    return "cannot write " + fileName + ": " + SystemReason(reason);
}

std::string WriteRedactedPhoto(const cv::Mat& image, const std::string& photoPath,
                               const std::string& fileName)
{
    // The format follows the source photo, not the extension of the name written to.
    const std::string format = ImageFormatOf(photoPath);
    if (format.empty())
        return "cannot tell the format of " + photoPath;
    std::vector<std::uint8_t> bytes;
    if (!EncodeImage(image, format, bytes))
        return "cannot encode the redacted copy as " + format.substr(1);
    return WriteWholeFile(fileName, bytes);
}

std::string RedactedVideoName(const std::string& name)
{
    const fs::path path(name);
    const std::string extension = LowerExtension(path);
    // The comparison uses the lower-case extension but returns the name untouched: "a.MP4" stays
    // "a.MP4", while "a.webm" and a bare "a" both become "a.mkv".
    if (std::find(std::begin(KEPT_CONTAINERS), std::end(KEPT_CONTAINERS), extension) !=
        std::end(KEPT_CONTAINERS))
        return name;
    return fs::path(path).replace_extension(OTHER_CONTAINER).string();
}

VideoCopy::VideoCopy() = default;

// The thread uses writer_, so it is joined before the writer goes. A name still in tempName_ means
// that Commit did not succeed, and the partial file is removed.
VideoCopy::~VideoCopy()
{
    StopEncoder();
    writer_.reset();
    if (descriptor_ >= 0)
        close(descriptor_);
    if (!tempName_.empty())
        unlink(tempName_.c_str());
}

std::string VideoCopy::Open(const std::string& fileName, double fps, const cv::Size& frameSize)
{
    fileName_ = fileName;
    sourceSize_ = frameSize;
    // the writer keeps even sizes only (4:2:0 colour)
    size_ = cv::Size(frameSize.width & ~1, frameSize.height & ~1);
    // Clearing the lowest bit turns 1921 x 1081 into 1920 x 1080. A side of 1 becomes 0 and is
    // refused here.
    if (size_.width <= 0 || size_.height <= 0)
        return "cannot write a video of " + std::to_string(frameSize.width) + " x " +
               std::to_string(frameSize.height) + " pixels";
    if (!std::isfinite(fps) || fps <= 0)
        return "cannot write a video without a frame rate";
    if (std::string error = FolderInTheWay(fileName); !error.empty())
        return error;
    const std::string extension = LowerExtension(fs::path(fileName));
    // The extension is repeated at the end of the temporary name because FFmpeg picks the
    // container by it: "clip.mp4" is built as ".clip.mp4.part" plus six random characters and
    // ".mp4".
    descriptor_ = CreateTemporaryFile(fs::path(fileName), extension, tempName_);
    if (descriptor_ < 0) {
        const int reason = errno;
        // The name holds the last one tried, which may be another process's file; left set, the
        // destructor would delete it.
        tempName_.clear();
        return "cannot write " + fileName + ": " + SystemReason(reason);
    }
    // MPEG-4 Part 2: one core keeps up with the analysis of every frame, where H.264 took
    // several; AVI names it by the tag most players know
    const int fourcc = extension == ".avi" ? cv::VideoWriter::fourcc('X', 'V', 'I', 'D')
                                           : cv::VideoWriter::fourcc('m', 'p', '4', 'v');
    // an absolute name: FFmpeg would take "name:..." for a protocol
    std::error_code error;
    const std::string writerName = fs::absolute(tempName_, error).string();
    writer_ = std::make_unique<cv::VideoWriter>();
    bool opened = false;
    try {
        opened = !error && writer_->open(writerName, cv::CAP_FFMPEG, fourcc, fps, size_, true);
    } catch (const cv::Exception&) {
        opened = false;
    }
    if (!opened) {
        writer_.reset();
        return "cannot write a video to " + fileName;
    }
    // Started last, so that no failure above leaves a thread running and the writer is ready
    // before the thread touches it.
    encoder_ = std::thread(&VideoCopy::Encode, this);
    return "";
}

void VideoCopy::Encode()
{
    std::int64_t frame = 0;
    for (;;) {
        cv::Mat next;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return closing_ || !queue_.empty(); });
            // Closing alone does not end the loop: frames still queued are encoded first, and the
            // thread leaves only once the queue is empty.
            if (queue_.empty())
                return;
            next = queue_.front();
        }
        std::string error;
        try {
            writer_->write(next);
        } catch (...) { // the image library's exceptions, or memory the encoder could not get
            error = "cannot encode frame " + std::to_string(frame);
        }
        ++frame;
        std::lock_guard lock(mutex_);
        // The frame stays in the queue while it is encoded, so its bytes keep counting against the
        // limit and an empty queue means an idle encoder. Write only appends, so the front is
        // still this frame.
        queue_.pop_front();
        queuedBytes_ -= next.total() * next.elemSize();
        // Only the first error is kept; later frames are still taken off the queue, which lets
        // StopEncoder finish.
        if (!error.empty() && encodeError_.empty())
            encodeError_ = error;
        changed_.notify_all();
    }
}

void VideoCopy::StopEncoder()
{
    // Covers a copy whose thread never started and a second call, as when the destructor runs
    // after Commit.
    if (!encoder_.joinable())
        return;
    {
        // Set under the lock, or the thread could check the flag, miss the change and then sleep
        // through the notification.
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    changed_.notify_all();
    encoder_.join();
}

// Hands a frame to the encoder thread and blocks while the queue is full. Encoding runs behind the
// caller, so a failure surfaces in a later call or in Commit.
std::string VideoCopy::Write(const cv::Mat& frame)
{
    if (!writer_)
        return "the copy is not open";
    if (frame.type() != CV_8UC3 || frame.size() != sourceSize_)
        return "frame " + std::to_string(frames_) + " has another size or format than the first";
    // A view of the top left part, without a copy: it shares the caller's pixels, which must stay
    // unchanged until the thread has encoded them.
    const cv::Mat written = frame(cv::Rect(cv::Point(0, 0), size_));
    const std::size_t bytes = written.total() * written.elemSize();
    std::unique_lock lock(mutex_);
    // a frame larger than the whole queue waits for an empty one
    changed_.wait(lock, [&] {
        return queue_.empty() || queuedBytes_ + bytes <= ENCODE_QUEUE_BYTES ||
               !encodeError_.empty();
    });
    if (!encodeError_.empty())
        return encodeError_;
    queue_.push_back(written);
    queuedBytes_ += bytes;
    changed_.notify_all();
    ++frames_;
    return "";
}

std::string VideoCopy::Commit()
{
    if (!writer_)
        return "the copy is not open";
    // Joining the thread drains the queue, and from here on encodeError_ and writer_ can be used
    // without the lock.
    StopEncoder();
    if (!encodeError_.empty()) {
        writer_.reset();
        return encodeError_;
    }
    try {
        // Closes the container, so it has to come before the flush and the read back.
        writer_->release();
    } catch (const cv::Exception&) {
        writer_.reset();
        return "cannot finish " + fileName_;
    }
    writer_.reset();
    if (frames_ == 0)
        return "no frame to write to " + fileName_;
    // the writer reports no failed write: the file is flushed and read back instead
    const bool flushed = fsync(descriptor_) == 0;
    const int reason = errno;
    close(descriptor_);
    descriptor_ = -1;
    if (!flushed)
        return "cannot write " + fileName_ + ": " + SystemReason(reason);
    std::error_code error;
    cv::VideoCapture check;
    bool complete = false;
    try {
        // The frame count read back must equal the number of frames accepted by Write, and the
        // size must be the even one, not the source's.
        complete = check.open(fs::absolute(tempName_, error).string(), cv::CAP_FFMPEG) &&
                   check.get(cv::CAP_PROP_FRAME_COUNT) == static_cast<double>(frames_) &&
                   check.get(cv::CAP_PROP_FRAME_WIDTH) == size_.width &&
                   check.get(cv::CAP_PROP_FRAME_HEIGHT) == size_.height;
    } catch (const cv::Exception&) {
        complete = false;
    }
    check.release();
    if (!complete)
        return "cannot write " + fileName_ + ": the file written does not hold its " +
               std::to_string(frames_) + " frames" + SpaceLeft(tempName_);
    if (std::rename(tempName_.c_str(), fileName_.c_str()) != 0)
        return "cannot write " + fileName_ + ": " + SystemReason(errno);
    // The file now bears its final name; an empty name tells the destructor that there is nothing
    // to remove.
    tempName_.clear();
    return "";
}

} // namespace platelocate
