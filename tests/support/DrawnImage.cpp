/*
 * Keeps a picture in one byte buffer with guard bytes after its rows, and converts it to and from
 * text. Construction fills the whole buffer with the guard value and then overwrites only the
 * pixels, so guardsIntact can later spot a write that landed between rows or after the last one.
 */
#include "DrawnImage.h"

#include <stdexcept>

namespace platelocate::test {

namespace {

// Differs from the four drawable values, so any of them written over a guard shows up.
constexpr std::uint8_t GUARD = 0xA5;

std::uint8_t ValueOf(char c)
{
    switch (c) {
    case '#':
        return 255;
    case '+':
        return 254;
    case '*':
        return 150;
    case '.':
        return 0;
    default:
        throw std::invalid_argument(std::string("unknown pixel character ") + c);
    }
}

char CharOf(std::uint8_t v)
{
    switch (v) {
    case 255:
        return '#';
    case 254:
        return '+';
    case 150:
        return '*';
    case 0:
        return '.';
    default:
        return '?';
    }
}

} // namespace

// At 60 x 8 with padding 3 this takes 63 * 8 + 3 = 507 bytes, 27 of them guards.
DrawnImage::DrawnImage(int width, int height, std::uint8_t value, int padding)
    : width_(width), height_(height), step_(width + padding),
      pixels_(std::size_t(step_) * std::size_t(height) + std::size_t(padding), GUARD)
{
    for (int y = 0; y < height_; ++y)
        for (int x = 0; x < width_; ++x)
            set(x, y, value);
}

DrawnImage::DrawnImage(const std::vector<std::string>& rows, int padding)
    : DrawnImage(rows.empty() ? 0 : int(rows.front().size()), int(rows.size()), 0, padding)
{
    for (int y = 0; y < height_; ++y) {
        if (int(rows[y].size()) != width_)
            throw std::invalid_argument("rows of a drawn image differ in length");
        for (int x = 0; x < width_; ++x)
            set(x, y, ValueOf(rows[y][x]));
    }
}

std::vector<std::string> DrawnImage::rows() const
{
    std::vector<std::string> result;
    for (int y = 0; y < height_; ++y) {
        std::string row;
        for (int x = 0; x < width_; ++x)
            row += CharOf(at(x, y));
        result.push_back(row);
    }
    return result;
}

bool DrawnImage::guardsIntact() const
{
    for (std::size_t i = 0; i < pixels_.size(); ++i) {
        // The first condition rules out the extra padding after the last row, the second the
        // padding that ends each row.
        const bool inside = i < std::size_t(step_) * height_ && int(i % step_) < width_;
        if (!inside && pixels_[i] != GUARD)
            return false;
    }
    return true;
}

void DrawnImage::fill(int x0, int y0, int x1, int y1, std::uint8_t v)
{
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x)
            set(x, y, v);
}

} // namespace platelocate::test
