#include "platelocate/redact.hpp"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <stdexcept>

namespace platelocate {

namespace {

// The blur works on a grid of so many cells, smoothed there by a Gaussian of BLUR_SIGMA_CELLS
// cells: a spread of a quarter of the region's width and a third of its height, so that along
// a plate nothing is left of the characters but the ink of a quarter of it. Done on the grid,
// the cost stays linear in the region's pixels whatever its size, and what is left can hold
// no more than the cells' averages.
constexpr int BLUR_GRID_COLUMNS = 8;
constexpr int BLUR_GRID_ROWS = 6;
constexpr double BLUR_SIGMA_CELLS = 2;
// The mosaic's cells: the shorter side holds this many.
constexpr int PIXELATE_CELLS_ACROSS = 2;

void Blur(cv::Mat& region)
{
    const cv::Size grid(std::min(region.cols, BLUR_GRID_COLUMNS),
                        std::min(region.rows, BLUR_GRID_ROWS));
    cv::Mat small;
    cv::resize(region, small, grid, 0, 0, cv::INTER_AREA);
    cv::GaussianBlur(small, small, cv::Size(), BLUR_SIGMA_CELLS, BLUR_SIGMA_CELLS,
                     cv::BORDER_REPLICATE);
    cv::Mat large;
    cv::resize(small, large, region.size(), 0, 0, cv::INTER_LINEAR);
    large.copyTo(region);
}

void Pixelate(cv::Mat& region)
{
    const int side = std::min(region.cols, region.rows);
    const int cell = std::max(1, (side + PIXELATE_CELLS_ACROSS - 1) / PIXELATE_CELLS_ACROSS);
    const cv::Size grid((region.cols + cell - 1) / cell, (region.rows + cell - 1) / cell);
    // each cell's mean by area, then every pixel its cell's: linear in the pixels
    cv::Mat means;
    cv::resize(region, means, grid, 0, 0, cv::INTER_AREA);
    cv::Mat large;
    cv::resize(means, large, region.size(), 0, 0, cv::INTER_NEAREST);
    large.copyTo(region);
}

void Cover(cv::Mat& colours, RedactStyle style)
{
    switch (style) {
    case RedactStyle::Blur:
        Blur(colours);
        return;
    case RedactStyle::Pixelate:
        Pixelate(colours);
        return;
    case RedactStyle::Fill:
        colours.setTo(cv::Scalar::all(0));
        return;
    }
}

} // namespace

const char* RedactStyleName(RedactStyle style)
{
    switch (style) {
    case RedactStyle::Blur:
        return "blur";
    case RedactStyle::Pixelate:
        return "pixelate";
    case RedactStyle::Fill:
        return "fill";
    }
    return "";
}

bool RedactStyleByName(const std::string& name, RedactStyle& style)
{
    for (const RedactStyle candidate :
         {RedactStyle::Blur, RedactStyle::Pixelate, RedactStyle::Fill})
        if (name == RedactStyleName(candidate)) {
            style = candidate;
            return true;
        }
    return false;
}

cv::Rect WidenedBox(const cv::Rect& box, const cv::Size& imageSize, double margin)
{
    if (box.width <= 0 || box.height <= 0 || imageSize.width <= 0 || imageSize.height <= 0)
        return {};
    margin = std::isfinite(margin) ? std::clamp(margin, 0.0, MAX_REDACT_MARGIN) : 0.0;
    // in floating point: a box near the end of the range of int, widened, leaves it
    const double x = box.x, y = box.y, width = imageSize.width, height = imageSize.height;
    const double dx = margin * box.width;
    const double dy = margin * box.height;
    const double left = std::clamp(std::floor(x - dx), 0.0, width);
    const double right = std::clamp(std::ceil(x + box.width + dx), 0.0, width);
    const double top = std::clamp(std::floor(y - dy), 0.0, height);
    const double bottom = std::clamp(std::ceil(y + box.height + dy), 0.0, height);
    if (right <= left || bottom <= top)
        return {};
    return {static_cast<int>(left), static_cast<int>(top), static_cast<int>(right - left),
            static_cast<int>(bottom - top)};
}

void Redact(cv::Mat& image, const std::vector<cv::Rect>& boxes, const RedactOptions& options)
{
    if (!(options.margin >= 0 && options.margin <= MAX_REDACT_MARGIN))
        throw std::invalid_argument("the redaction margin must be from 0 to 1");
    if (image.empty())
        return;
    const int channels = image.channels();
    if (image.dims != 2 || (image.depth() != CV_8U && image.depth() != CV_16U) ||
        (channels != 1 && channels != 3 && channels != 4))
        throw std::invalid_argument("redaction takes 8 or 16 bits with 1, 3 or 4 channels");
    for (const cv::Rect& box : boxes) {
        const cv::Rect region = WidenedBox(box, image.size(), options.margin);
        if (region.empty())
            continue;
        cv::Mat pixels = image(region);
        if (channels != 4) {
            Cover(pixels, options.style);
            continue;
        }
        // the colours apart, so that the alpha stays as it was
        cv::Mat colours(pixels.size(), CV_MAKETYPE(pixels.depth(), 3));
        const int toColours[] = {0, 0, 1, 1, 2, 2};
        cv::mixChannels(&pixels, 1, &colours, 1, toColours, 3);
        Cover(colours, options.style);
        cv::mixChannels(&colours, 1, &pixels, 1, toColours, 3);
    }
}

cv::Mat Redacted(const cv::Mat& image, const std::vector<cv::Rect>& boxes,
                 const RedactOptions& options)
{
    cv::Mat copy = image.clone();
    Redact(copy, boxes, options);
    return copy;
}

} // namespace platelocate
