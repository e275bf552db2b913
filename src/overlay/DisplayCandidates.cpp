#include "overlay/Overlay.h"

namespace platelocate {

namespace {

// Rectangles may reach one pixel past the image; those pixels do not exist and are left out.
void PaintRed(cv::Mat& image, int x, int y)
{
    if (x >= 0 && y >= 0 && x < image.cols && y < image.rows)
        image.at<cv::Vec3b>(y, x) = cv::Vec3b(0, 0, 255);
}

} // namespace

void DrawCandidates(cv::Mat& image, const std::vector<PlateCandidate>& candidates)
{
    if (image.type() != CV_8UC3)
        return;
    for (const PlateCandidate& c : candidates) {
        if (!c.valid)
            continue;
        for (int x = c.left; x <= c.right; ++x) {
            PaintRed(image, x, c.top);
            PaintRed(image, x, c.bottom);
        }
        for (int y = c.bottom; y <= c.top; ++y) {
            PaintRed(image, c.left, y);
            PaintRed(image, c.right, y);
        }
    }
}

} // namespace platelocate
