/*
 * Finds edges with OpenCV's Canny, using a 3x3 Sobel aperture and the L1 gradient norm.
 */
#include "preprocess/Preprocess.h"

#include <opencv2/imgproc.hpp>

namespace platelocate {

cv::Mat EdgeImage(const cv::Mat& gray, int low, int high)
{
    cv::Mat edges;
    cv::Canny(gray, edges, static_cast<double>(low), static_cast<double>(high), 3, false);
    return edges;
}

} // namespace platelocate
