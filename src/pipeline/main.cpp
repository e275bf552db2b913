#include "pipeline/Messages.h"
#include "pipeline/Pipeline.h"

#include <cstdio>
#include <fcntl.h>
#include <iostream>
#include <opencv2/core/utils/logger.hpp>
#include <unistd.h>

namespace {

// A standard stream the program was started without is held open on /dev/null for reading, so
// that no file the run opens takes its number (the results would land in a stage file) and
// every write to it still fails, as it would have.
void HoldClosedStandardStreams()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
        if (fcntl(fd, F_GETFD) < 0 && open("/dev/null", O_RDONLY) != fd)
            return;
}

} // namespace

int main(int argc, char** argv)
{
    HoldClosedStandardStreams();
    // standard error carries only the program's own messages
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    const std::vector<std::string> args(argv, argv + argc);
    const platelocate::Desktop desktop =
        args.size() == 3 ? platelocate::OpenDesktop() : platelocate::Desktop{};
    int status = platelocate::RunPipeline(args, platelocate::PipelineSettings{},
                                          platelocate::CompiledPreviews(), desktop, std::cout,
                                          std::cerr, platelocate::QuietDiskFiles());
    // Results that did not reach standard output (a full disk, a closed descriptor, a pipe
    // whose reader is gone) are a failed run, not a silent one.
    std::cout.flush();
    if (!std::cout || std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::cerr << platelocate::messages::OUTPUT_FAILED;
        if (status == 0)
            status = 1;
    }
    return status;
}
