#include "preprocess/Preprocess.h"

#include <opencv2/imgproc.hpp>

namespace platelocate {

bool ToEightBitBgr(const cv::Mat& photo, cv::Mat& bgr)
{
    const int channels = photo.channels();
    if (photo.empty() || photo.dims != 2 || (photo.depth() != CV_8U && photo.depth() != CV_16U) ||
        (channels != 1 && channels != 3 && channels != 4))
        return false;
    cv::Mat eightBit = photo; // `bgr` may be `photo`: it is written last
    if (photo.depth() == CV_16U)
        photo.convertTo(eightBit, CV_8U, 1.0 / 257); // rounds to the nearest value
    if (channels == 1)
        cv::cvtColor(eightBit, bgr, cv::COLOR_GRAY2BGR);
    else if (channels == 4)
        cv::cvtColor(eightBit, bgr, cv::COLOR_BGRA2BGR);
    else
        bgr = eightBit;
    return true;
}

} // namespace platelocate
