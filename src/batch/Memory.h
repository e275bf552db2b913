#pragma once

// The memory the workers of a run may hold for photographs and frames at once.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace platelocate {

// A worker reserves a photograph's share, by the pixel count its header declares, before
// decoding it, and gives it back when it is done, so that large photographs wait for each other
// instead of exhausting the machine.
class MemoryBudget
{
public:
    explicit MemoryBudget(std::uint64_t bytes) : bytes_(bytes) {}
    std::uint64_t bytes() const { return bytes_; }
    // Waits until `bytes` fit beside what the others hold; false at once when they never can.
    bool Reserve(std::uint64_t bytes);
    void Release(std::uint64_t bytes);

private:
    std::uint64_t bytes_;
    std::uint64_t held_ = 0;
    std::mutex mutex_;
    std::condition_variable released_;
};

// Holds one share of a budget until it is destroyed or reset; moves with what it pays for.
class Reservation
{
public:
    Reservation() = default;
    explicit Reservation(MemoryBudget* budget) : budget_(budget) {}
    Reservation(Reservation&& other) noexcept;
    Reservation& operator=(Reservation&& other) noexcept;
    ~Reservation() { Reset(); }

    // Waits for `bytes` of the budget; false at once when they never fit (a reservation without
    // a budget always has them). Whatever it held before is given back first.
    bool Take(std::uint64_t bytes);
    void Reset();

private:
    MemoryBudget* budget_ = nullptr;
    std::uint64_t bytes_ = 0; // held
};

// What locating a photograph of `pixels` pixels may take at most: the decoded picture (up to
// three channels of 16 bits), its 8-bit copy and the analysis's images and maps.
constexpr std::uint64_t PHOTO_BYTES_PER_PIXEL = 16;
std::uint64_t PhotoMemory(std::int64_t pixels);
// Half the machine's memory, or of the control group's limit or the address-space limit
// (ulimit -v) when that is lower.
std::uint64_t DefaultMemoryBudget();
// "512M", "4G", "1.5G", "1048576" (bytes); K, M, G, T are powers of 1024. 0 when not a size.
std::uint64_t ParseMemorySize(std::string_view text);
// A share of memory for messages: "12 MB", rounded up.
std::string Megabytes(std::uint64_t bytes);
// A size exactly: "10 bytes", "1536 KB", "4 GB" (the largest unit that divides it).
std::string SizeText(std::uint64_t bytes);

} // namespace platelocate
