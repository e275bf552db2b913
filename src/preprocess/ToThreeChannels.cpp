/*
 * Turns an 8- or 16-bit image of 1, 3 or 4 channels into 8-bit BGR in place, returning false and
 * leaving it untouched when it is empty or of another format.
 */
#include "preprocess/Preprocess.h"

#include <cstdint>
#include <opencv2/imgproc.hpp>

namespace platelocate {

bool ToThreeChannels(cv::Mat& image)
{
    const int channels = image.channels();
    if (image.empty() || (channels != 1 && channels != 3 && channels != 4))
        return false;
    cv::Mat eightBit;
    if (image.depth() == CV_8U) {
        eightBit = image;
    } else if (image.depth() == CV_16U) {
        // truncating value / 257 maps 0..65535 onto 0..255 exactly
        eightBit.create(image.size(), CV_MAKETYPE(CV_8U, channels));
        // Walks the single samples of a row, not its pixels. A sample of 1000 becomes 3 here,
        // where the rounding of ToEightBitBgr gives 4.
        for (int r = 0; r < image.rows; ++r) {
            const std::uint16_t* in = image.ptr<std::uint16_t>(r);
            std::uint8_t* out = eightBit.ptr<std::uint8_t>(r);
            for (int i = 0; i < image.cols * channels; ++i)
                out[i] = static_cast<std::uint8_t>(in[i] / 257);
        }
    } else {
        return false;
    }
    if (channels == 1)
        cv::cvtColor(eightBit, image, cv::COLOR_GRAY2BGR);
    else if (channels == 4)
        cv::cvtColor(eightBit, image, cv::COLOR_BGRA2BGR);
    else
        image = eightBit;
    return true;
}

} // namespace platelocate
