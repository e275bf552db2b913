#include "preprocess/Preprocess.h"

#include <opencv2/imgproc.hpp>

namespace platelocate {

cv::Mat SmoothImage(const cv::Mat& source)
{
    cv::Mat smoothed;
    // replicated borders give the classic smoothing at the image border too
    cv::GaussianBlur(source, smoothed, cv::Size(3, 3), 0, 0, cv::BORDER_REPLICATE);
    return smoothed;
}

} // namespace platelocate
