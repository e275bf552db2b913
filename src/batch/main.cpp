#include "batch/Batch.h"

#include <iostream>
#include <opencv2/core/utils/logger.hpp>
#include <unistd.h>

int main(int argc, char** argv)
{
    // standard error carries only the program's own messages
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    const std::vector<std::string> args(argv + 1, argv + argc);
    const platelocate::Terminal terminal{isatty(STDOUT_FILENO) == 1, isatty(STDERR_FILENO) == 1};
    return platelocate::RunBatch(args, std::cin, std::cout, std::cerr, terminal);
}
