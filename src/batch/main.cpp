#include "batch/OutputFile.h"
#include "batch/Run.h"

#include <cerrno>
#include <cstdio>
#include <ext/stdio_filebuf.h>
#include <fcntl.h>
#include <iostream>
#include <opencv2/core/utils/logger.hpp>
#include <unistd.h>

namespace {

// A standard descriptor that is closed gets /dev/null opened read-only in its place: files the
// run opens can then never take its number, and writes to it still fail.
void HoldClosedDescriptors()
{
    for (int descriptor = STDIN_FILENO; descriptor <= STDERR_FILENO; ++descriptor)
        if (fcntl(descriptor, F_GETFD) == -1 && errno == EBADF)
            open("/dev/null", O_RDONLY); // takes the lowest free number: this one
}

} // namespace

int main(int argc, char** argv)
{
    HoldClosedDescriptors();
    platelocate::RemoveTemporariesOnSignals();
    // Standard error carries only the program's own messages. The image library's log is
    // silenced; what it and the codec libraries print on their own (OpenCV's "imread_(...)"
    // notes on std::cerr, libpng's and libjpeg's messages through C's stderr, which OpenCV
    // gives no way to redirect) goes to /dev/null. The program's messages take a stream of
    // their own on the same descriptor. All is set before any thread starts.
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    __gnu_cxx::stdio_filebuf<char> messages(dup(STDERR_FILENO), std::ios::out, 1);
    std::ostream err(&messages);
    if (std::FILE* null = std::fopen("/dev/null", "w"); null != nullptr)
        stderr = null;
    std::cerr.rdbuf(nullptr); // writes to it now fail silently
    const std::vector<std::string> args(argv + 1, argv + argc);
    const platelocate::Terminal terminal{isatty(STDOUT_FILENO) == 1, isatty(STDERR_FILENO) == 1};
    const int status = platelocate::RunBatch(args, std::cin, std::cout, err, terminal);
    err.flush();
    return status;
}
