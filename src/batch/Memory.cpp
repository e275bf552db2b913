/*
 * Keeps the photographs that workers hold within one shared byte count, and converts between sizes
 * and text. Take on a Reservation blocks in Reserve until the mutex-guarded held_ leaves room;
 * Reset or the destructor hands the share back through Release, which wakes the waiters.
 * ParseMemorySize and DefaultMemoryBudget yield limits in bytes.
 */
#include "batch/Memory.h"

#include <charconv>
#include <cmath>
#include <fstream>
#include <sys/resource.h>
#include <unistd.h>

namespace platelocate {

bool MemoryBudget::Reserve(std::uint64_t bytes)
{
    // Must come before the wait: a request above the whole budget would never satisfy the
    // predicate and would block its worker forever.
    if (bytes > bytes_)
        return false;
    std::unique_lock lock(mutex_);
    released_.wait(lock, [&] { return held_ + bytes <= bytes_; });
    held_ += bytes;
    return true;
}

void MemoryBudget::Release(std::uint64_t bytes)
{
    {
        std::lock_guard lock(mutex_);
        held_ -= bytes;
    }
    // Wakes every waiter because they wait for different sizes: a single one picked by notify_one
    // might still not fit while a smaller one would.
    released_.notify_all();
}

Reservation::Reservation(Reservation&& other) noexcept
    : budget_(other.budget_), bytes_(other.bytes_)
{
    // The moved-from object holds nothing now, so its destructor does not release the same share
    // again.
    other.bytes_ = 0;
}

Reservation& Reservation::operator=(Reservation&& other) noexcept
{
    if (this != &other) {
        Reset();
        budget_ = other.budget_;
        bytes_ = other.bytes_;
        other.bytes_ = 0;
    }
    return *this;
}

bool Reservation::Take(std::uint64_t bytes)
{
    // Giving the old share back first keeps a worker from waiting for room that it occupies
    // itself.
    Reset();
    if (budget_ == nullptr)
        return true;
    if (!budget_->Reserve(bytes))
        return false;
    bytes_ = bytes;
    return true;
}

void Reservation::Reset()
{
    if (budget_ != nullptr && bytes_ > 0)
        budget_->Release(bytes_);
    bytes_ = 0;
}

std::string Megabytes(std::uint64_t bytes)
{
    return std::to_string((bytes + (1 << 20) - 1) >> 20) + " MB";
}

std::string SizeText(std::uint64_t bytes)
{
    static constexpr const char* UNITS[] = {" KB", " MB", " GB", " TB"};
    int unit = -1;
    // 1572864 is divided once and gives "1536 KB", since 1536 is not a multiple of 1024; zero
    // stays "0 bytes".
    while (unit < 3 && bytes != 0 && bytes % 1024 == 0) {
        bytes /= 1024;
        ++unit;
    }
    return std::to_string(bytes) + (unit >= 0 ? UNITS[unit] : bytes == 1 ? " byte" : " bytes");
}

std::uint64_t PhotoMemory(std::int64_t pixels)
{
    return static_cast<std::uint64_t>(std::max<std::int64_t>(pixels, 0)) * PHOTO_BYTES_PER_PIXEL;
}

std::uint64_t DefaultMemoryBudget()
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    std::uint64_t memory = pages > 0 && pageSize > 0 ? static_cast<std::uint64_t>(pages) *
                                                           static_cast<std::uint64_t>(pageSize)
                                                     : std::uint64_t{4} << 30;
    std::ifstream limit("/sys/fs/cgroup/memory.max");
    if (std::uint64_t cgroup = 0; limit >> cgroup && cgroup > 0)
        memory = std::min(memory, cgroup); // "max" when there is no limit: not a number
    if (rlimit space = {}; getrlimit(RLIMIT_AS, &space) == 0 && space.rlim_cur != RLIM_INFINITY)
        memory = std::min<std::uint64_t>(memory, space.rlim_cur);
    return memory / 2;
}

std::uint64_t ParseMemorySize(std::string_view text)
{
    double number = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, number);
    if (text.empty() || error != std::errc() || !std::isfinite(number) || number <= 0)
        return 0;
    const std::string_view unit(stop, static_cast<std::size_t>(end - stop));
    double scale = 1;
    if (unit == "K" || unit == "k")
        scale = 1024.0;
    else if (unit == "M" || unit == "m")
        scale = 1024.0 * 1024;
    else if (unit == "G" || unit == "g")
        scale = 1024.0 * 1024 * 1024;
    else if (unit == "T" || unit == "t")
        scale = 1024.0 * 1024 * 1024 * 1024;
    else if (!unit.empty())
        return 0;
    const double bytes = std::floor(number * scale);
    // "1.5G" gives 1610612736, while "0.5" is floored to 0 and refused. The upper bound lies below
    // 2^63, so the cast cannot overflow.
    if (bytes < 1 || bytes > 9.0e18)
        return 0;
    return static_cast<std::uint64_t>(bytes);
}

} // namespace platelocate
