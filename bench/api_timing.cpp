// LocatePlates through the C++ API, timed in C++, for bench/python_bench.py to call through
// ctypes in the same process as the Python module, so both meet the machine in the same state.
// Photographs are packed rows of 8 or 16 bits with 1, 3 or 4 channels (a NumPy array's
// buffer); the image library's own thread count is the caller's.
#include "platelocate/platelocate.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Milliseconds(Clock::duration duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

cv::Mat PhotoOf(const void* data, int rows, int cols, int channels, int bytes)
{
    const int type = CV_MAKETYPE(bytes == 2 ? CV_16U : CV_8U, channels);
    return cv::Mat(rows, cols, type, const_cast<void*>(data));
}

} // namespace

extern "C" {

// One call on this thread, with this thread's scratch; its milliseconds.
double platelocate_bench_locate(const void* data, int rows, int cols, int channels, int bytes)
{
    thread_local platelocate::LocateScratch scratch;
    const cv::Mat photo = PhotoOf(data, rows, cols, channels, bytes);
    const Clock::time_point start = Clock::now();
    const platelocate::LocateResult result = platelocate::LocatePlates(photo, {}, scratch);
    return Milliseconds(Clock::now() - start);
}

// `threads` threads, each with its own scratch, take the `count` photographs `repeats` times
// over; the wall milliseconds per photograph.
double platelocate_bench_pool(const void* const* data, const int* rows, const int* cols,
                              const int* channels, const int* bytes, int count, int repeats,
                              int threads)
{
    std::vector<cv::Mat> photos;
    for (int i = 0; i < count; ++i)
        photos.push_back(PhotoOf(data[i], rows[i], cols[i], channels[i], bytes[i]));
    const std::size_t calls = photos.size() * static_cast<std::size_t>(repeats);
    std::atomic<std::size_t> next = 0;
    const Clock::time_point start = Clock::now();
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            platelocate::LocateScratch scratch;
            for (std::size_t i; (i = next++) < calls;)
                platelocate::LocatePlates(photos[i % photos.size()], {}, scratch);
        });
    for (std::thread& thread : pool)
        thread.join();
    return Milliseconds(Clock::now() - start) / static_cast<double>(calls);
}
}
