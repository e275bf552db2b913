#pragma once

#include <array>
#include <cstdint>
#include <opencv2/core.hpp>

namespace platelocate {

using GrayHistogram = std::array<int, 256>;

// The plain integer mean of the three channels of `bgr` (8-bit, three interleaved channels),
// into the one-channel `gray`; counts every gray value into `histogram`.
void Graying(const cv::Mat& bgr, cv::Mat& gray, GrayHistogram& histogram);

// Maps every pixel of the one-channel `gray` through the single-precision cumulative
// distribution of `histogram`, in place.
void HistogramEqualization(const GrayHistogram& histogram, cv::Mat& gray);

// The equalization's table for a picture of `pixelCount` pixels: the running single-precision
// sum of the gray values' shares, times 255, truncated. All 255 for an empty picture.
std::array<std::uint8_t, 256> EqualizationTable(const GrayHistogram& histogram,
                                                std::int64_t pixelCount);

// 3 x 3 Gaussian smoothing with replicated borders.
cv::Mat SmoothImage(const cv::Mat& source);

// Canny edges with aperture 3: 255 on an edge, 0 elsewhere.
cv::Mat EdgeImage(const cv::Mat& gray, int low, int high);

// Brings a photograph as stored to 8-bit BGR, the one conversion of every method: gray
// replicated, BGRA without its alpha, 16 bits scaled by 1/257 and rounded to the nearest value
// as convertTo rounds (128 + 257 k becomes k, 129 + 257 k becomes k + 1). Returns false, leaving
// `bgr` alone, for an empty image, an array of more than two dimensions, or another depth or
// channel count. `bgr` may be `photo` itself.
bool ToEightBitBgr(const cv::Mat& photo, cv::Mat& bgr);

} // namespace platelocate
