#include "batch/OutputFile.h"

#include "batch/Inputs.h"
#include "results/Truth.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

namespace platelocate {

namespace {

namespace fs = std::filesystem;

bool SameFile(const fs::path& a, const fs::path& b)
{
    std::error_code error;
    return a == b || fs::equivalent(a, b, error);
}

bool Inside(const fs::path& file, const fs::path& folder)
{
    const auto [stop, rest] = std::mismatch(folder.begin(), folder.end(), file.begin(), file.end());
    // a folder path may end in an empty component ("dir/")
    return (stop == folder.end() || (std::next(stop) == folder.end() && stop->empty())) &&
           rest != file.end();
}

// The photograph in the same folder whose ground truth `truth` is, or "".
std::string PhotoOfTruth(const fs::path& truth)
{
    if (truth.extension() != ".txt")
        return "";
    std::error_code error;
    for (fs::directory_iterator walk(truth.parent_path(), error);
         !error && walk != fs::directory_iterator(); walk.increment(error)) {
        const fs::path& path = walk->path();
        if (path.stem() == truth.stem() && IsImageFileName(path.filename().string()))
            return path.string();
    }
    return "";
}

// The temporary files a signal's handler removes. A handler may touch nothing but memory that is
// always there and lock-free atomics, so the names live in a fixed table of the program's: a slot
// is claimed, filled while it is not yet marked, and only then marked for removal.
constexpr std::size_t MAX_TEMPORARIES = 64;
constexpr int SLOT_FREE = 0, SLOT_FILLING = 1, SLOT_MARKED = 2;
struct TemporarySlot
{
    std::atomic<int> state = SLOT_FREE;
    char name[PATH_MAX] = {};
};
TemporarySlot temporaries[MAX_TEMPORARIES];
static_assert(std::atomic<int>::is_always_lock_free);

// A slot holding `pattern`, or -1 when every slot is taken or the name is too long (the file is
// then not removed on a signal).
int ClaimSlot(const std::string& pattern)
{
    if (pattern.size() >= PATH_MAX)
        return -1;
    for (std::size_t slot = 0; slot < MAX_TEMPORARIES; ++slot) {
        int free = SLOT_FREE;
        if (temporaries[slot].state.compare_exchange_strong(free, SLOT_FILLING)) {
            std::memcpy(temporaries[slot].name, pattern.c_str(), pattern.size() + 1);
            return static_cast<int>(slot);
        }
    }
    return -1;
}

void FreeSlot(int& slot)
{
    if (slot >= 0)
        temporaries[slot].state = SLOT_FREE;
    slot = -1;
}

extern "C" void RemoveTemporariesAndEnd(int signal)
{
    for (TemporarySlot& slot : temporaries)
        if (slot.state == SLOT_MARKED)
            unlink(slot.name);
    // blocked while this runs: the default action comes when the handler returns
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

mode_t NewFileMode()
{
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

} // namespace

fs::path ResolvedPath(const std::string& name)
{
    std::error_code error;
    const fs::path absolute = fs::absolute(name, error);
    if (error)
        return fs::path(name).lexically_normal();
    fs::path resolved = fs::weakly_canonical(absolute, error);
    return error ? absolute.lexically_normal() : resolved;
}

ReplacementFile::~ReplacementFile()
{
    if (file_ != nullptr)
        std::fclose(file_);
    if (!tempName_.empty())
        std::remove(tempName_.c_str());
    FreeSlot(slot_);
}

bool ReplacementFile::Open()
{
    std::error_code error;
    target_ = fileName_;
    if (fs::is_symlink(fileName_, error))
        target_ = ResolvedPath(fileName_).string();
    struct stat existing = {};
    const bool exists = stat(target_.c_str(), &existing) == 0;
    if (exists && S_ISDIR(existing.st_mode)) {
        errno = EISDIR;
        return false;
    }
    if (exists && !S_ISREG(existing.st_mode)) {
        file_ = std::fopen(target_.c_str(), "wb");
        return file_ != nullptr;
    }
    if (exists && access(target_.c_str(), W_OK) != 0)
        return false;
    const fs::path target(target_);
    std::string pattern =
        (target.parent_path() / ("." + target.filename().string() + ".partXXXXXX")).string();
    // made in its slot's own buffer, and marked for the signal handler at once
    slot_ = ClaimSlot(pattern);
    char* name = slot_ >= 0 ? temporaries[slot_].name : pattern.data();
    const int descriptor = mkostemp(name, O_CLOEXEC);
    pattern = name;
    if (descriptor >= 0 && slot_ >= 0)
        temporaries[slot_].state = SLOT_MARKED;
    else
        FreeSlot(slot_);
    if (descriptor < 0 && exists) {
        // a folder we may not add to, holding a file we may write: written in place
        file_ = std::fopen(target_.c_str(), "wb");
        return file_ != nullptr;
    }
    if (descriptor < 0)
        return false;
    tempName_ = pattern;
    // the mode an ordinary new file would get, or the one of the file it replaces
    fchmod(descriptor, exists ? existing.st_mode & 07777 : NewFileMode());
    file_ = fdopen(descriptor, "wb");
    if (file_ == nullptr) {
        const int saved = errno;
        close(descriptor);
        errno = saved;
        return false;
    }
    return true;
}

bool ReplacementFile::Commit()
{
    if (file_ == nullptr)
        return false;
    bool written = std::fflush(file_) == 0 && !std::ferror(file_);
    int saved = errno;
    if (std::fclose(file_) != 0 && written) {
        written = false;
        saved = errno;
    }
    file_ = nullptr;
    if (written && !tempName_.empty() && std::rename(tempName_.c_str(), target_.c_str()) != 0) {
        written = false;
        saved = errno;
    }
    if (written) {
        tempName_.clear();
        FreeSlot(slot_);
    }
    errno = saved;
    return written;
}

void RemoveTemporariesOnSignals()
{
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction action = {};
        if (sigaction(signal, nullptr, &action) != 0 || action.sa_handler == SIG_IGN)
            continue;
        action.sa_handler = RemoveTemporariesAndEnd;
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        sigaction(signal, &action, nullptr);
    }
}

std::string OutputClash(const std::string& fileName, const std::string& root)
{
    const fs::path output = ResolvedPath(fileName);
    std::error_code error;
    if (fs::is_directory(root, error)) {
        if (!Inside(output, ResolvedPath(root)))
            return "";
        if (IsImageFileName(output.filename().string()))
            return "lies in the input folder " + root + " with an image file's name";
        if (const std::string photo = PhotoOfTruth(output); !photo.empty())
            return "is the ground truth of the photograph " + photo;
        return "";
    }
    if (SameFile(output, ResolvedPath(root)))
        return "is the input photograph " + root;
    if (SameFile(output, ResolvedPath(TruthFileName(root))))
        return "is the ground truth of the photograph " + root;
    return "";
}

} // namespace platelocate
