#include "preprocess/Preprocess.h"

#include <cassert>
#include <cstdint>

namespace platelocate {

void Graying(GrayHistogram& histogram, cv::Mat& image)
{
    assert(image.type() == CV_8UC3);
    for (int r = 0; r < image.rows; ++r) {
        std::uint8_t* pixel = image.ptr<std::uint8_t>(r);
        for (int c = 0; c < image.cols; ++c, pixel += 3) {
            // the plain mean, not a luminance weighting: 765 / 3 is still 255
            const int gray = (pixel[0] + pixel[1] + pixel[2]) / 3;
            ++histogram[gray];
            pixel[0] = pixel[1] = pixel[2] = static_cast<std::uint8_t>(gray);
        }
    }
}

} // namespace platelocate
