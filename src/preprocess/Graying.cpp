#include "preprocess/Preprocess.h"

#include <cassert>
#include <cstdint>

namespace platelocate {

void Graying(GrayHistogram& histogram, cv::Mat& image)
{
    assert(image.type() == CV_8UC3);
    const int width = image.cols;
    for (int r = 0; r < image.rows; ++r) {
        std::uint8_t* const row = image.ptr<std::uint8_t>(r);
        // A row is grayed first and counted after: counting in the same loop as the pixel
        // stores makes the loop about four times slower.
        for (int c = 0; c < width; ++c) {
            std::uint8_t* pixel = row + 3 * c;
            // the plain mean, not a luminance weighting: 765 / 3 is still 255
            const auto gray = static_cast<std::uint8_t>((pixel[0] + pixel[1] + pixel[2]) / 3);
            pixel[0] = pixel[1] = pixel[2] = gray;
        }
        for (int c = 0; c < width; ++c)
            ++histogram[row[3 * c]];
    }
}

} // namespace platelocate
