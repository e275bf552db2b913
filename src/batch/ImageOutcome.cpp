#include "batch/Batch.h"

#include <chrono>

namespace platelocate {

PhotoOutcome ProcessImage(const cv::Mat& photo, const BatchOptions& options, LocateScratch& scratch)
{
    PhotoOutcome outcome;
    const auto start = std::chrono::steady_clock::now();
    outcome.result = LocatePlates(photo, options.settings, scratch);
    outcome.milliseconds =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    outcome.error = outcome.result.error;
    return outcome;
}

} // namespace platelocate
