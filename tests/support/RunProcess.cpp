/*
 * Runs a program in a child process and returns its exit status and output. The argument and
 * environment arrays are built before the fork, so the child need not allocate memory; it sends
 * its output to two files, which the parent reads after the child has ended. ScratchDir supplies
 * the directory for those files and deletes it on destruction.
 */
#include "RunProcess.h"

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

// Declared outside the namespace so that it names the C library's variable.
extern char** environ;

namespace platelocate::test {

std::string ReadFile(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

ScratchDir::ScratchDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "platelocate-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so the name is final only after this call.
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot make a scratch directory");
    path_ = pattern;
}

ScratchDir::~ScratchDir()
{
    // With an error_code, a failed removal is ignored instead of throwing from the destructor.
    std::error_code error;
    std::filesystem::remove_all(path_, error);
}

std::vector<std::string> ScratchDir::entries() const
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::filesystem::path& workingDir,
                         const std::function<void()>& inChild)
{
    // A separate directory keeps the captured files out of workingDir. Unlike a pipe, a file
    // cannot fill up and block the child while the parent waits.
    ScratchDir capture;
    const std::string outFile = (capture.path() / "out").string();
    const std::string errFile = (capture.path() / "err").string();

    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry)
        if (std::string(*entry).rfind("DISPLAY=", 0) != 0)
            environment.emplace_back(*entry);
    // The pointers are taken once the strings are complete, since a growing vector could move
    // them.
    std::vector<char*> envp;
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<std::string> argvStrings{program};
    argvStrings.insert(argvStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : argvStrings)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    const pid_t child = fork();
    if (child < 0)
        throw std::runtime_error("fork failed");
    if (child == 0) {
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 ||
            dup2(err, 2) < 0 || chdir(workingDir.c_str()) != 0)
            _exit(127);
        if (inChild)
            inChild();
        // execve does not search PATH, and after the chdir a relative program path starts at
        // workingDir.
        execve(program.c_str(), argv.data(), envp.data());
        // _exit skips the exit handlers and unflushed output inherited from the parent.
        _exit(127);
    }
    int waitStatus = 0;
    // A signal can interrupt the wait, which is then repeated.
    while (waitpid(child, &waitStatus, 0) < 0) {
    }
    ProcessResult result;
    result.status = WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : -1;
    result.out = ReadFile(outFile);
    result.err = ReadFile(errFile);
    return result;
}

ProcessResult RunPlatelocate(const std::vector<std::string>& args,
                             const std::filesystem::path& workingDir,
                             const std::function<void()>& inChild)
{
    return RunProcess(PLATELOCATE_BINARY, args, workingDir, inChild);
}

} // namespace platelocate::test
