#include "batch/VideoDecoder.h"
#include "imageio/ImageIo.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace platelocate {

namespace {

constexpr int POLL_MS = 100;
// The decoder's descriptors are moved above the standard ones before they are given their
// numbers, so that every dup2 of the spawn makes a copy without close-on-exec.
constexpr int HIGH_DESCRIPTOR = 10;
// A pipe of this size holds a few rows of a large frame, so the decoder writes in long runs.
constexpr int PIPE_BYTES = 1 << 20;

void CloseDescriptor(int& descriptor)
{
    if (descriptor >= 0)
        close(descriptor);
    descriptor = -1;
}

std::string Number(double value)
{
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

bool ValidRecord(const DecoderRecord& record)
{
    if (record.magic != DECODER_MAGIC)
        return false;
    switch (record.kind) {
    case DecoderRecordKind::Opened:
    case DecoderRecordKind::Decoding:
    case DecoderRecordKind::Damaged:
    case DecoderRecordKind::End:
        return true;
    case DecoderRecordKind::Failed:
        return record.textBytes <= MAX_DECODER_TEXT;
    case DecoderRecordKind::Frame:
        // held to the photographs' limit before any pixel is allocated
        return record.width > 0 && record.height > 0 &&
               std::int64_t{record.width} * record.height <= MAX_PHOTO_PIXELS &&
               IsFrameType(record.type);
    }
    return false;
}

} // namespace

std::string FindVideoDecoder()
{
    if (const char* forced = std::getenv("PLATELOCATE_VIDEO_DECODER"); forced && *forced)
        return forced;
    namespace fs = std::filesystem;
    std::vector<fs::path> dirs;
    std::error_code error;
    Dl_info info = {};
    if (dladdr(reinterpret_cast<void*>(&FindVideoDecoder), &info) != 0 && info.dli_fname &&
        *info.dli_fname) {
        const fs::path binary = fs::canonical(info.dli_fname, error);
        if (!error)
            dirs.push_back(binary.parent_path());
    }
    if (const fs::path program = fs::read_symlink("/proc/self/exe", error); !error)
        dirs.push_back(program.parent_path());
    for (const fs::path& dir : dirs)
        for (const fs::path& candidate :
             {dir / VIDEO_DECODER_PROGRAM,
              dir.parent_path() / "lib" / "platelocate" / VIDEO_DECODER_PROGRAM})
            if (access(candidate.c_str(), X_OK) == 0)
                return candidate.string();
    return "";
}

DecoderProcess::~DecoderProcess()
{
    Stop();
}

bool DecoderProcess::Start(SourceKind kind, const std::string& source, int descriptor,
                           const VideoSelection& selection, std::string& error)
{
    const std::string program = FindVideoDecoder();
    if (program.empty()) {
        error = std::string("cannot start the video decoder: no ") + VIDEO_DECODER_PROGRAM +
                " beside the program";
        return false;
    }
    int records[2] = {-1, -1};
    int lifeline[2] = {-1, -1};
    if (pipe2(records, O_CLOEXEC) != 0 || pipe2(lifeline, O_CLOEXEC) != 0) {
        error = std::string("cannot start the video decoder: ") + std::strerror(errno);
        CloseDescriptor(records[0]);
        CloseDescriptor(records[1]);
        return false;
    }
    fcntl(records[0], F_SETPIPE_SZ, PIPE_BYTES); // a smaller pipe only costs time
    int childRecords = fcntl(records[1], F_DUPFD_CLOEXEC, HIGH_DESCRIPTOR);
    int childLifeline = fcntl(lifeline[0], F_DUPFD_CLOEXEC, HIGH_DESCRIPTOR);
    int childSource = descriptor >= 0 ? fcntl(descriptor, F_DUPFD_CLOEXEC, HIGH_DESCRIPTOR) : -1;
    CloseDescriptor(records[1]);
    CloseDescriptor(lifeline[0]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, childLifeline, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, childRecords, STDOUT_FILENO);
    // the libraries' own messages are not the program's
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    if (childSource >= 0)
        posix_spawn_file_actions_adddup2(&actions, childSource, 3);
    // nothing else of this process (its outputs, the caller's files) reaches the decoder
    posix_spawn_file_actions_addclosefrom_np(&actions, childSource >= 0 ? 4 : 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // a process group of its own: Ctrl-C on the terminal is the reader's to handle
    posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t signals;
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&attributes, &signals);
    for (const int signal : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXFSZ})
        sigaddset(&signals, signal);
    posix_spawnattr_setsigdefault(&attributes, &signals);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                              POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> words = {program,
                                      SourceKindName(kind),
                                      source,
                                      std::to_string(selection.every),
                                      Number(selection.startSeconds),
                                      Number(selection.durationSeconds)};
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned =
        childRecords < 0 || childLifeline < 0 || (descriptor >= 0 && childSource < 0)
            ? EMFILE
            : posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    CloseDescriptor(childRecords);
    CloseDescriptor(childLifeline);
    CloseDescriptor(childSource);
    if (spawned != 0) {
        error = "cannot start the video decoder " + program + ": " + std::strerror(spawned);
        CloseDescriptor(records[0]);
        CloseDescriptor(lifeline[1]);
        return false;
    }
    pid_ = pid;
    output_ = records[0];
    lifeline_ = lifeline[1];
    return true;
}

DecoderProcess::Read DecoderProcess::ReadBytes(void* bytes, std::size_t count,
                                               const std::function<bool()>& stop,
                                               std::string& error)
{
    char* at = static_cast<char*>(bytes);
    while (count > 0) {
        struct pollfd output = {output_, POLLIN, 0};
        const int ready = poll(&output, 1, POLL_MS);
        if (ready < 0 && errno != EINTR) {
            error = std::string("cannot read the video decoder: ") + std::strerror(errno);
            Stop();
            return Read::Lost;
        }
        if (stop && stop()) {
            Stop();
            return Read::Stopped;
        }
        if (ready <= 0)
            continue;
        const ssize_t got = read(output_, at, count);
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (got <= 0) {
            error = HowItEnded();
            return Read::Lost;
        }
        at += got;
        count -= static_cast<std::size_t>(got);
    }
    return Read::Record;
}

DecoderProcess::Read DecoderProcess::Next(DecoderRecord& record, std::string& text,
                                          const std::function<bool()>& stop, std::string& error)
{
    if (pid_ < 0) {
        error = "the video decoder is not running";
        return Read::Lost;
    }
    if (const Read read = ReadBytes(&record, sizeof record, stop, error); read != Read::Record)
        return read;
    if (!ValidRecord(record)) {
        Stop();
        error = "the video decoder wrote something unexpected";
        return Read::Lost;
    }
    text.clear();
    if (record.kind == DecoderRecordKind::Failed) {
        text.resize(record.textBytes);
        return ReadBytes(text.data(), text.size(), stop, error);
    }
    return Read::Record;
}

DecoderProcess::Read DecoderProcess::Pixels(cv::Mat& image, const std::function<bool()>& stop,
                                            std::string& error)
{
    const std::size_t rowBytes = image.cols * image.elemSize();
    for (int y = 0; y < image.rows; ++y)
        if (const Read read = ReadBytes(image.ptr(y), rowBytes, stop, error); read != Read::Record)
            return read;
    return Read::Record;
}

// How the decoder ended when it stopped writing before its last record.
std::string DecoderProcess::HowItEnded()
{
    int status = 0;
    pid_t waited = -1;
    do
        waited = waitpid(pid_, &status, 0);
    while (waited < 0 && errno == EINTR);
    const pid_t pid = pid_;
    pid_ = -1;
    CloseDescriptor(output_);
    CloseDescriptor(lifeline_);
    if (waited != pid)
        return "the video decoder stopped";
    if (WIFSIGNALED(status)) {
        const char* name = strsignal(WTERMSIG(status));
        return std::string("the video decoder crashed (") + (name ? name : "a signal") + ")";
    }
    return "the video decoder stopped with status " + std::to_string(WEXITSTATUS(status));
}

void DecoderProcess::Stop()
{
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    pid_ = -1;
    CloseDescriptor(output_);
    CloseDescriptor(lifeline_);
}

} // namespace platelocate
