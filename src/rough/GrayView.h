#pragma once

#include <cstddef>
#include <cstdint>

namespace platelocate {

struct Pixel
{
    int x = 0;
    int y = 0;
};

// One-channel 8-bit pixels owned by someone else, usually a cv::Mat.
struct GrayView
{
    std::uint8_t* data = nullptr;
    int width = 0;
    int height = 0;
    int step = 0; // bytes per row; padded rows and ROIs make it larger than width

    bool contains(int x, int y) const { return x >= 0 && y >= 0 && x < width && y < height; }
    std::uint8_t& at(int x, int y) const { return data[std::ptrdiff_t(y) * step + x]; }
    // Windows may reach past the image: outside reads as background, outside writes are dropped.
    std::uint8_t get(int x, int y) const { return contains(x, y) ? at(x, y) : 0; }
    void set(int x, int y, std::uint8_t v) const
    {
        if (contains(x, y))
            at(x, y) = v;
    }
};

} // namespace platelocate
