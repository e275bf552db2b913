#include "preprocess/Preprocess.h"

#include <array>
#include <cassert>
#include <cstdint>

namespace platelocate {

void HistogramEqualization(const GrayHistogram& histogram, cv::Mat& image)
{
    assert(image.type() == CV_8UC3);
    // The pixel count is a 32-bit product; the tables are single precision, as the equalized
    // values depend on their rounding (the brightest value can end at 254).
    const std::int32_t pixelCount = static_cast<std::int32_t>(
        static_cast<std::int64_t>(image.rows) * static_cast<std::int64_t>(image.cols));
    if (pixelCount <= 0)
        return;
    std::array<float, 256> cumulative{};
    float runningSum = 0.0f;
    for (int v = 0; v < 256; ++v) {
        const float probability =
            static_cast<float>(static_cast<double>(histogram[v]) / pixelCount);
        runningSum += probability;
        cumulative[v] = runningSum;
    }
    std::array<std::uint8_t, 256> mapping{};
    for (int v = 0; v < 256; ++v)
        mapping[v] = static_cast<std::uint8_t>(static_cast<int>(cumulative[v] * 255.0));

    for (int r = 0; r < image.rows; ++r) {
        std::uint8_t* pixel = image.ptr<std::uint8_t>(r);
        for (int c = 0; c < image.cols; ++c, pixel += 3)
            pixel[0] = pixel[1] = pixel[2] = mapping[pixel[0]];
    }
}

} // namespace platelocate
