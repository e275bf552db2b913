#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace platelocate::test {

struct ProcessResult
{
    int status = -1; // exit status 0..255, or -1 when the process did not exit normally
    std::string out;
    std::string err;
};

// Runs `program` with `args` in `workingDir` with DISPLAY removed from the environment, so no
// window can open, and collects what it printed.
// `inChild`, when given, runs in the child just before the program starts, with its standard
// streams in place (to set a resource limit, ignore a signal or replace a stream); it must only
// make system calls that are safe after fork.
ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::filesystem::path& workingDir,
                         const std::function<void()>& inChild = {});

// The real platelocate binary.
ProcessResult RunPlatelocate(const std::vector<std::string>& args,
                             const std::filesystem::path& workingDir,
                             const std::function<void()>& inChild = {});

// A fresh, empty directory for one test, removed when the object goes.
class ScratchDir
{
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    // The names of the regular files and directories in it, sorted.
    std::vector<std::string> entries() const;

private:
    std::filesystem::path path_;
};

std::string ReadFile(const std::filesystem::path& file);

} // namespace platelocate::test
