#include "preprocess/Preprocess.h"

#include <cassert>
#include <cstdint>
#include <opencv2/core/hal/intrin.hpp>

namespace platelocate {

namespace {

// The plain mean of the three channels, not a luminance weighting: 765 / 3 is still 255.
void MeanOfChannels(const std::uint8_t* bgr, std::uint8_t* gray, int width)
{
    int x = 0;
#if CV_SIMD
    // (b + g + r) * 21846 / 65536 truncates to (b + g + r) / 3 for every sum up to 765
    const cv::v_uint16 third = cv::vx_setall_u16(21846);
    for (; x + cv::v_uint8::nlanes <= width; x += cv::v_uint8::nlanes) {
        cv::v_uint8 b, g, r;
        cv::v_load_deinterleave(bgr + 3 * x, b, g, r);
        cv::v_uint16 b0, b1, g0, g1, r0, r1;
        cv::v_expand(b, b0, b1);
        cv::v_expand(g, g0, g1);
        cv::v_expand(r, r0, r1);
        cv::v_store(gray + x, cv::v_pack(cv::v_mul_hi(b0 + g0 + r0, third),
                                         cv::v_mul_hi(b1 + g1 + r1, third)));
    }
#endif
    for (; x < width; ++x)
        gray[x] = static_cast<std::uint8_t>((bgr[3 * x] + bgr[3 * x + 1] + bgr[3 * x + 2]) / 3);
}

} // namespace

void Graying(const cv::Mat& bgr, cv::Mat& gray, GrayHistogram& histogram)
{
    assert(bgr.type() == CV_8UC3);
    gray.create(bgr.size(), CV_8UC1);
    // four counters per value, so runs of one value do not wait on one counter
    std::array<GrayHistogram, 4> counts{};
    for (int r = 0; r < bgr.rows; ++r) {
        std::uint8_t* out = gray.ptr<std::uint8_t>(r);
        MeanOfChannels(bgr.ptr<std::uint8_t>(r), out, bgr.cols);
        int c = 0;
        for (; c + 4 <= bgr.cols; c += 4) {
            ++counts[0][out[c]];
            ++counts[1][out[c + 1]];
            ++counts[2][out[c + 2]];
            ++counts[3][out[c + 3]];
        }
        for (; c < bgr.cols; ++c)
            ++counts[0][out[c]];
    }
    for (int v = 0; v < 256; ++v)
        histogram[v] += counts[0][v] + counts[1][v] + counts[2][v] + counts[3][v];
}

} // namespace platelocate
