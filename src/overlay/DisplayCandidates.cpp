#include "overlay/Overlay.h"

#include <ostream>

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

void DisplayCandidates(const cv::Mat& image, const std::string& name,
                       const std::vector<PlateCandidate>& candidates, bool show, const StageIo& io,
                       std::ostream& err)
{
    if (!io.Save(name, image)) {
        err << "Could not save image.\n";
        return;
    }
    // the outline goes on the photograph as the file holds it, after its compression
    cv::Mat copy = io.LoadAsStored(name);
    if (!copy.empty() && copy.type() != CV_8UC3 && !ToThreeChannels(copy))
        copy.release();
    if (copy.empty()) {
        err << name << " -> Load image error.\n";
        return;
    }
    DrawCandidates(copy, candidates);
    io.Preview(show, "Display", copy);
    if (!io.Save(name, copy))
        err << "Could not save image.\n";
}

} // namespace platelocate
