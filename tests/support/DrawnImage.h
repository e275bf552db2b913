#pragma once

#include "rough/GrayView.h"

#include <cstdint>
#include <string>
#include <vector>

namespace platelocate::test {

// An edge image drawn as ASCII rows: '#' = 255, '+' = 254, '*' = 150, '.' = 0. Rows are padded
// with guard bytes, so code that confuses the row step with the width reads or writes them.
class DrawnImage
{
public:
    explicit DrawnImage(const std::vector<std::string>& rows, int padding = 3);
    // A blank image of the given size, every pixel `value`.
    DrawnImage(int width, int height, std::uint8_t value = 0, int padding = 3);

    GrayView view() { return {pixels_.data(), width_, height_, step_}; }
    std::vector<std::string> rows() const; // other values come back as '?'
    std::uint8_t at(int x, int y) const { return pixels_[std::size_t(y) * step_ + x]; }
    void set(int x, int y, std::uint8_t v) { pixels_[std::size_t(y) * step_ + x] = v; }
    bool guardsIntact() const; // no guard byte was written
    int width() const { return width_; }
    int height() const { return height_; }

    // Draws a filled rectangle of value `v` over columns x0..x1 and rows y0..y1, both included.
    void fill(int x0, int y0, int x1, int y1, std::uint8_t v = 255);

private:
    int width_ = 0;
    int height_ = 0;
    int step_ = 0;
    std::vector<std::uint8_t> pixels_;
};

} // namespace platelocate::test
