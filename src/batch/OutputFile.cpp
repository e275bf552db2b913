#include "batch/OutputFile.h"

#include "batch/Inputs.h"
#include "results/Truth.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

namespace platelocate {

namespace {

namespace fs = std::filesystem;

// The absolute path with links and "..", "." resolved as far as the path exists.
fs::path Resolved(const std::string& name)
{
    std::error_code error;
    const fs::path absolute = fs::absolute(name, error);
    if (error)
        return fs::path(name).lexically_normal();
    fs::path resolved = fs::weakly_canonical(absolute, error);
    return error ? absolute.lexically_normal() : resolved;
}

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

mode_t NewFileMode()
{
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

} // namespace

ReplacementFile::~ReplacementFile()
{
    if (file_ != nullptr)
        std::fclose(file_);
    if (!tempName_.empty())
        std::remove(tempName_.c_str());
}

bool ReplacementFile::Open()
{
    std::error_code error;
    target_ = fileName_;
    if (fs::is_symlink(fileName_, error))
        target_ = Resolved(fileName_).string();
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
    const int descriptor = mkostemp(pattern.data(), O_CLOEXEC);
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
    if (written)
        tempName_.clear();
    errno = saved;
    return written;
}

std::string OutputClash(const std::string& fileName, const std::string& root)
{
    const fs::path output = Resolved(fileName);
    std::error_code error;
    if (fs::is_directory(root, error)) {
        if (!Inside(output, Resolved(root)))
            return "";
        if (IsImageFileName(output.filename().string()))
            return "lies in the input folder " + root + " with an image file's name";
        if (const std::string photo = PhotoOfTruth(output); !photo.empty())
            return "is the ground truth of the photograph " + photo;
        return "";
    }
    if (SameFile(output, Resolved(root)))
        return "is the input photograph " + root;
    if (SameFile(output, Resolved(TruthFileName(root))))
        return "is the ground truth of the photograph " + root;
    return "";
}

} // namespace platelocate
