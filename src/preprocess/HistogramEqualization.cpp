#include "preprocess/Preprocess.h"

#include <array>
#include <cassert>
#include <cstdint>
#include <opencv2/core.hpp>

namespace platelocate {

std::array<std::uint8_t, 256> EqualizationTable(const GrayHistogram& histogram,
                                                std::int64_t pixelCount)
{
    std::array<std::uint8_t, 256> mapping{};
    mapping.fill(255);
    // The pixel count is a 32-bit product; the tables are single precision, as the equalized
    // values depend on their rounding (the brightest value can end at 254).
    const std::int32_t count = static_cast<std::int32_t>(pixelCount);
    if (count <= 0)
        return mapping;
    float runningSum = 0.0f;
    for (int v = 0; v < 256; ++v) {
        runningSum += static_cast<float>(static_cast<double>(histogram[v]) / count);
        mapping[v] = static_cast<std::uint8_t>(static_cast<int>(runningSum * 255.0));
    }
    return mapping;
}

void HistogramEqualization(const GrayHistogram& histogram, cv::Mat& gray)
{
    assert(gray.type() == CV_8UC1);
    std::array<std::uint8_t, 256> mapping =
        EqualizationTable(histogram, static_cast<std::int64_t>(gray.rows) * gray.cols);
    cv::LUT(gray, cv::Mat(1, 256, CV_8UC1, mapping.data()), gray);
}

} // namespace platelocate
