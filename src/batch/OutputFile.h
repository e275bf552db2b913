#pragma once

// The files a run writes besides standard output: how they replace an earlier one, and how
// they are kept from touching the run's input.

#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>

namespace platelocate {

// A file that replaces NAME only once it is complete: written to a temporary file in NAME's
// folder and renamed over NAME by Commit, so a run that stops early leaves an earlier NAME as
// it was. A link is followed to the file it names; a NAME that is no regular file (a terminal,
// a pipe), or an existing file in a folder where no file can be added, is written directly.
class ReplacementFile
{
public:
    explicit ReplacementFile(std::string fileName) : fileName_(std::move(fileName)) {}
    ~ReplacementFile(); // removes the temporary file unless committed
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    // Creates the temporary file; false with errno set when NAME cannot be written.
    bool Open();
    std::FILE* file() const { return file_; }
    // Closes the file and puts it in NAME's place; false with errno set when that fails.
    bool Commit();

private:
    std::string fileName_;
    std::string target_;   // where the file ends up: NAME, or what its link names
    std::string tempName_; // empty when writing to the target directly
    int slot_ = -1;        // where the signal handler finds tempName_, or -1
    std::FILE* file_ = nullptr;
};

// Makes SIGINT, SIGTERM and SIGHUP remove the temporary files of the ReplacementFiles not yet
// committed, then end the program by that signal as they would have ended it (status 128 + the
// signal's number in a shell). A signal the program was started with ignored (nohup) stays
// ignored. Call once, before any thread starts.
void RemoveTemporariesOnSignals();

// The absolute path of `name` with links and "..", "." resolved as far as the path exists.
std::filesystem::path ResolvedPath(const std::string& name);

// Why writing the output `fileName` would replace or add to what the run reads from `root` (a
// PATH or a line of the list): the file itself, a photograph's ground truth, or an image file
// inside a folder that is searched. Empty when it would not.
std::string OutputClash(const std::string& fileName, const std::string& root);

} // namespace platelocate
