#include "pipeline/Pipeline.h"

#include <iostream>
#include <opencv2/core/utils/logger.hpp>

int main(int argc, char** argv)
{
    // standard error carries only the program's own messages
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    const std::vector<std::string> args(argv, argv + argc);
    const platelocate::Desktop desktop =
        args.size() == 3 ? platelocate::OpenDesktop() : platelocate::Desktop{};
    return platelocate::RunPipeline(args, platelocate::PipelineSettings{},
                                    platelocate::CompiledPreviews(), desktop, std::cout, std::cerr,
                                    platelocate::QuietDiskFiles());
}
