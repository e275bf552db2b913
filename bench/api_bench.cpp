// LocatePlates through the C++ API on photographs held in memory: the figures that
// bench/python_bench.py sets the Python module's against.
//
//   platelocate_api_bench REPEATS THREADS PHOTO...
//
// Prints one JSON object: "single", each photograph's median milliseconds over REPEATS calls
// on one thread, and "pool_ms", the wall milliseconds per photograph when THREADS threads,
// each with its own scratch, take the photographs REPEATS times over. The image library runs
// single-threaded, as in the batch's workers.
#include "platelocate/platelocate.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Milliseconds(Clock::duration duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: platelocate_api_bench REPEATS THREADS PHOTO...\n");
        return 2;
    }
    const int repeats = std::max(1, std::atoi(argv[1]));
    const int threads = std::max(1, std::atoi(argv[2]));
    cv::setNumThreads(1);
    std::vector<std::string> names;
    std::vector<cv::Mat> photos;
    for (int i = 3; i < argc; ++i) {
        names.push_back(argv[i]);
        photos.push_back(cv::imread(argv[i], cv::IMREAD_UNCHANGED));
    }

    std::printf("{\"single\":{");
    platelocate::LocateScratch scratch;
    for (std::size_t p = 0; p < photos.size(); ++p) {
        std::vector<double> times;
        for (int r = 0; r < repeats; ++r) {
            const Clock::time_point start = Clock::now();
            const platelocate::LocateResult result =
                platelocate::LocatePlates(photos[p], {}, scratch);
            times.push_back(Milliseconds(Clock::now() - start));
        }
        std::nth_element(times.begin(), times.begin() + repeats / 2, times.end());
        std::printf("%s\"%s\":%.4f", p > 0 ? "," : "", names[p].c_str(), times[repeats / 2]);
    }

    const std::size_t calls = photos.size() * static_cast<std::size_t>(repeats);
    std::atomic<std::size_t> next = 0;
    const Clock::time_point start = Clock::now();
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            platelocate::LocateScratch own;
            for (std::size_t i; (i = next++) < calls;)
                platelocate::LocatePlates(photos[i % photos.size()], {}, own);
        });
    for (std::thread& thread : pool)
        thread.join();
    std::printf("},\"pool_ms\":%.4f}\n", Milliseconds(Clock::now() - start) / calls);
    return 0;
}
