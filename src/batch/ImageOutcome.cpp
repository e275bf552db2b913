/*
 * Locates plates in one photograph already in memory and returns the result together with the
 * method used, the elapsed milliseconds on the steady clock, and the error copied up from the
 * result.
 */
#include "batch/Batch.h"

#include <chrono>

namespace platelocate {

PhotoOutcome ProcessImage(const cv::Mat& photo, const BatchOptions& options, LocateScratch& scratch)
{
    PhotoOutcome outcome;
    const auto start = std::chrono::steady_clock::now();
    outcome.method = options.method;
    outcome.result = LocateWithMethod(photo, options, scratch, outcome.belowMinScore);
    outcome.belowMinScore.clear(); // shown only over a ground-truth plate, which an array lacks
    outcome.milliseconds =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    outcome.error = outcome.result.error;
    return outcome;
}

} // namespace platelocate
