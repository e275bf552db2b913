/*
 * Has videos decoded in other processes and reads the results back through pipes. One long-lived
 * server per process takes jobs over a socket; a job carries its source and selection as text and
 * the decoder's pipe ends as passed descriptors. After Start, the caller takes records with Next
 * and, after a Frame record, the pixel bytes with Pixels; both read through ReadBytes, which polls
 * so that a stop request is noticed. When the records break off early, the status pipe tells how
 * the decoder ended. Stop closes this side's ends and may be called at any point, also twice.
 */
#include "batch/VideoDecoder.h"
#include "imageio/ImageIo.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace platelocate {

namespace {

constexpr int POLL_MS = 100;
// The server's end of its socket is moved above the standard descriptors before it is given its
// number, so that the dup2 of the spawn makes a copy without close-on-exec.
constexpr int HIGH_DESCRIPTOR = 10;
// A pipe of this size holds a few rows of a large frame, so the decoder writes in long runs.
constexpr int PIPE_BYTES = 1 << 20;

// Leaves -1 behind, so closing the same variable again does nothing; Stop and Forget count on
// this.
void CloseDescriptor(int& descriptor)
{
    if (descriptor >= 0)
        close(descriptor);
    descriptor = -1;
}

// Seventeen significant digits let the decoder read back exactly the same double: 0.1 is written
// as 0.10000000000000001.
std::string Number(double value)
{
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

// Checks a record that arrived as raw bytes before its other fields are used. A kind outside the
// enumeration matches no case and is refused at the end.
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
        // Next sizes a string from this length, so it is bounded first.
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

// Tries the environment variable, then the folder of the binary that holds this code, then the
// folder of the running program. For a folder such as /usr/bin, the decoder is looked for there
// and then in /usr/lib/platelocate. The first executable match wins; an empty string means that
// none was found.
std::string FindVideoDecoder()
{
    // An empty value counts as unset. A path given here is returned as it stands, so a wrong one
    // shows up only when the spawn fails.
    if (const char* forced = std::getenv("PLATELOCATE_VIDEO_DECODER"); forced && *forced)
        return forced;
    namespace fs = std::filesystem;
    std::vector<fs::path> dirs;
    std::error_code error;
    Dl_info info = {};
    // dladdr names the binary that contains this function, which is the shared library, not the
    // program, when the code is loaded as one.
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

namespace {

// The decoder server of this process, started at the first video and kept until the process
// ends (its socket then closes, and the server with it). A fork of this process starts its own.
class DecoderServer
{
public:
    // Hands one job to the server: the words, and the descriptors the decoder takes.
    bool Submit(const std::string& words, const std::vector<int>& descriptors, std::string& error)
    {
        // Held for the whole exchange, so that one thread cannot replace the server while another
        // is sending on its socket.
        const std::lock_guard lock(mutex_);
        // After a fork, owner_ still holds the parent's process number, so the child drops the
        // inherited socket and starts its own server. Before the first job owner_ is -1 and there
        // is nothing to drop.
        if (owner_ != getpid())
            Forget();
        if (socket_ < 0 && !Spawn(error))
            return false;
        if (Send(words, descriptors))
            return true;
        // a server that has died is replaced, once
        Forget();
        if (!Spawn(error))
            return false;
        if (Send(words, descriptors))
            return true;
        error = std::string("cannot reach the video decoder: ") + std::strerror(errno);
        return false;
    }

private:
    // Drops the server: this process's copy of its socket, and the server itself once it has
    // ended, when this process started it (a fork only has the copy).
    void Forget()
    {
        // Closed before the wait below, because the server ends when its socket closes; waiting
        // first could block.
        CloseDescriptor(socket_);
        if (owner_ == getpid())
            while (pid_ > 0 && waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
            }
        pid_ = -1;
    }

    // Starts the server with one end of a new socket pair as its standard input and keeps the
    // other end. The fields are set only on success, so after a failure socket_ is still -1 and
    // the next Submit tries again.
    bool Spawn(std::string& error)
    {
        const std::string program = FindVideoDecoder();
        if (program.empty()) {
            error = std::string("cannot start the video decoder: no ") + VIDEO_DECODER_PROGRAM +
                    " beside the program";
            return false;
        }
        int ends[2] = {-1, -1};
        // SOCK_SEQPACKET keeps message boundaries, so one job arrives as one message.
        if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
            error = std::string("cannot start the video decoder: ") + std::strerror(errno);
            return false;
        }
        // Were standard input closed here, the pair could get descriptor 0, and a plain dup2 of 0
        // onto 0 would leave close-on-exec set.
        int serverEnd = fcntl(ends[1], F_DUPFD_CLOEXEC, HIGH_DESCRIPTOR);
        CloseDescriptor(ends[1]);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The actions run in the child in the order they are added: the server's end must be
        // copied to standard input before the last action closes everything from 3 up, the
        // original included.
        posix_spawn_file_actions_adddup2(&actions, serverEnd, STDIN_FILENO);
        // the libraries' own messages are not the program's
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        // nothing else of this process (its outputs, the caller's files) reaches the decoders
        posix_spawn_file_actions_addclosefrom_np(&actions, 3);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        // a process group of its own: Ctrl-C on the terminal is the reader's to handle
        posix_spawnattr_setpgroup(&attributes, 0);
        sigset_t signals;
        sigemptyset(&signals);
        // The attributes take a copy of the set, so it can be filled again below. Blocked and
        // ignored signals are both inherited through exec; the server starts with none blocked and
        // with these at their defaults.
        posix_spawnattr_setsigmask(&attributes, &signals);
        for (const int signal : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXFSZ, SIGCHLD})
            sigaddset(&signals, signal);
        posix_spawnattr_setsigdefault(&attributes, &signals);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                                  POSIX_SPAWN_SETSIGDEF);
        std::string name = program;
        char* argv[] = {name.data(), nullptr};
        pid_t pid = -1;
        // With no descriptor for the server nothing is spawned, and the failure takes the same
        // clean-up path as one from posix_spawn, which returns its error number instead of setting
        // errno.
        const int spawned = serverEnd < 0 ? EMFILE
                                          : posix_spawn(&pid, program.c_str(), &actions,
                                                        &attributes, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        CloseDescriptor(serverEnd);
        if (spawned != 0) {
            CloseDescriptor(ends[0]);
            error = "cannot start the video decoder " + program + ": " + std::strerror(spawned);
            return false;
        }
        socket_ = ends[0];
        pid_ = pid;
        owner_ = getpid();
        return true;
    }

    // Sends the words and the descriptors as a single message. The kernel gives the receiver its
    // own duplicates, so the caller can close its copies afterwards. There must be no more
    // descriptors than MAX_DECODER_JOB_DESCRIPTORS, the room in the control buffer.
    bool Send(const std::string& words, const std::vector<int>& descriptors)
    {
        std::string bytes = words;
        struct iovec data = {bytes.data(), bytes.size()};
        alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int) * MAX_DECODER_JOB_DESCRIPTORS)];
        struct msghdr message = {};
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control;
        // The space includes the padding after the data, while cmsg_len below does not: on 64-bit
        // Linux, three descriptors take 32 and 28 bytes.
        message.msg_controllen = CMSG_SPACE(sizeof(int) * descriptors.size());
        struct cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof(int) * descriptors.size());
        std::memcpy(CMSG_DATA(header), descriptors.data(), sizeof(int) * descriptors.size());
        ssize_t sent = -1;
        // MSG_NOSIGNAL turns a vanished server into an EPIPE error instead of a SIGPIPE, which
        // lets Submit replace it.
        do
            sent = sendmsg(socket_, &message, MSG_NOSIGNAL);
        while (sent < 0 && errno == EINTR);
        return sent == static_cast<ssize_t>(bytes.size());
    }

    // Guards the fields below. Submit takes it; Forget, Spawn and Send expect it to be held.
    std::mutex mutex_;
    int socket_ = -1;
    pid_t pid_ = -1;
    pid_t owner_ = -1; // the process that started it
};

DecoderServer& Server()
{
    static DecoderServer server;
    return server;
}

} // namespace

DecoderProcess::~DecoderProcess()
{
    Stop();
}

// Ends any earlier job, then submits a new one. The decoder gets the read end of the lifeline and
// the write ends of the other two pipes; this object keeps the opposite ends. A source descriptor
// is optional, negative meaning none, and stays the caller's to close.
bool DecoderProcess::Start(SourceKind kind, const std::string& source, int descriptor,
                           const VideoSelection& selection, std::string& error)
{
    Stop();
    int records[2] = {-1, -1};
    int lifeline[2] = {-1, -1};
    int status[2] = {-1, -1};
    if (pipe2(records, O_CLOEXEC) != 0 || pipe2(lifeline, O_CLOEXEC) != 0 ||
        pipe2(status, O_CLOEXEC) != 0) {
        // The message is made first, since close may change errno. Pairs that were never filled
        // still hold -1 and are skipped.
        error = std::string("cannot start the video decoder: ") + std::strerror(errno);
        for (int* descriptor :
             {&records[0], &records[1], &lifeline[0], &lifeline[1], &status[0], &status[1]})
            CloseDescriptor(*descriptor);
        return false;
    }
    fcntl(records[0], F_SETPIPE_SZ, PIPE_BYTES); // a smaller pipe only costs time
    std::vector<int> descriptors = {lifeline[0], records[1], status[1]};
    if (descriptor >= 0)
        descriptors.push_back(descriptor);
    // Five fields separated by null characters, which a file name cannot contain, with none after
    // the last. A start of 1.5 and a duration of 10 end the job with "1.5", a null and "10".
    const std::string words =
        std::string(SourceKindName(kind)) + '\0' + source + '\0' + std::to_string(selection.every) +
        '\0' + Number(selection.startSeconds) + '\0' + Number(selection.durationSeconds);
    const bool submitted =
        words.size() <= MAX_DECODER_JOB_BYTES && Server().Submit(words, descriptors, error);
    if (words.size() > MAX_DECODER_JOB_BYTES)
        error = "the source's name is too long";
    // The decoder's ends are closed here whether or not the job was sent. If this process kept a
    // write end of the record pipe, reading would never reach end of file after the decoder died.
    CloseDescriptor(lifeline[0]);
    CloseDescriptor(records[1]);
    CloseDescriptor(status[1]);
    output_ = records[0];
    lifeline_ = lifeline[1];
    status_ = status[0];
    if (!submitted)
        Stop();
    return submitted;
}

// Reads exactly `count` bytes or tells why it could not. Each poll waits at most POLL_MS, so
// `stop` is asked about ten times a second while the decoder is silent, and before each read
// otherwise. Whenever the result is not Record, the pipes have been closed.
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
        // End of file here means the bytes broke off too early. HowItEnded needs the status pipe
        // still open and calls Stop itself.
        if (got <= 0) {
            error = HowItEnded();
            return Read::Lost;
        }
        at += got;
        count -= static_cast<std::size_t>(got);
    }
    return Read::Record;
}

// Reads one record, and for Failed also the message that follows it in the pipe; otherwise `text`
// is left empty. After a Frame record the pixels come next, so Pixels must be called before the
// next Next.
DecoderProcess::Read DecoderProcess::Next(DecoderRecord& record, std::string& text,
                                          const std::function<bool()>& stop, std::string& error)
{
    if (output_ < 0) {
        error = "the video decoder is not running";
        return Read::Lost;
    }
    if (const Read read = ReadBytes(&record, sizeof record, stop, error); read != Read::Record)
        return read;
    // After a bad record the place in the stream is unknown, so the job is ended instead of read
    // further.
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

// The image must already have the size and type of the frame. Rows arrive without padding, so a
// continuous image is filled in one read, while any other is filled row by row to skip the gaps
// between its rows.
DecoderProcess::Read DecoderProcess::Pixels(cv::Mat& image, const std::function<bool()>& stop,
                                            std::string& error)
{
    const std::size_t rowBytes = image.cols * image.elemSize();
    if (image.isContinuous())
        return ReadBytes(image.data, rowBytes * image.rows, stop, error);
    for (int y = 0; y < image.rows; ++y)
        if (const Read read = ReadBytes(image.ptr(y), rowBytes, stop, error); read != Read::Record)
            return read;
    return Read::Record;
}

// How the decoder ended when it stopped writing before its last record: its wait status, which
// the server writes once it has ended.
std::string DecoderProcess::HowItEnded()
{
    int status = 0;
    ssize_t got = -1;
    do
        got = read(status_, &status, sizeof status);
    while (got < 0 && errno == EINTR);
    Stop();
    // End of file without a whole status, or a failed read, leaves only this general message.
    if (got != sizeof status)
        return "the video decoder stopped";
    if (WIFSIGNALED(status)) {
        const char* name = strsignal(WTERMSIG(status));
        return std::string("the video decoder crashed (") + (name ? name : "a signal") + ")";
    }
    return "the video decoder stopped with status " + std::to_string(WEXITSTATUS(status));
}

// Does not wait for the decoder. Closing the lifeline lets the other end see end of file, and
// closing the output makes further writes to it fail.
void DecoderProcess::Stop()
{
    CloseDescriptor(lifeline_);
    CloseDescriptor(output_);
    CloseDescriptor(status_);
}

} // namespace platelocate
