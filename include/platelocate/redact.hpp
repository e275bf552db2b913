#pragma once

// Redaction: the plates of a photograph (or any boxes) made unreadable in place, the rest of
// the picture untouched.
//
//     cv::Mat photo = cv::imread("car.jpg", cv::IMREAD_UNCHANGED);
//     std::vector<cv::Rect> boxes;
//     for (const platelocate::DetectedPlate& plate : detector.detect(photo, 0.2f))
//         boxes.push_back(plate.box);
//     platelocate::Redact(photo, boxes); // blurred, each box widened by 15% on every side
//
// Link with the CMake target platelocate::platelocate (find_package(platelocate)) or with
// `pkg-config --cflags --libs platelocate`.

#include <opencv2/core.hpp>
#include <string>
#include <vector>

namespace platelocate {

enum class RedactStyle
{
    // The default. The region is averaged down to 8 x 6 cells, smoothed there with a Gaussian
    // of two cells and enlarged back: what is left varies over no less than about a quarter of
    // the region's width and a third of its height, so no character of a plate survives at any
    // zoom.
    Blur,
    // A mosaic of square cells half the region's shorter side wide, each its own mean colour.
    // The means of the cells are kept exactly: weaker than the blur against someone who tries
    // every possible text in a known font.
    Pixelate,
    // Black.
    Fill,
};

// "blur", "pixelate", "fill".
const char* RedactStyleName(RedactStyle style);
// The style of that name; false for another name.
bool RedactStyleByName(const std::string& name, RedactStyle& style);

// Each side of a box moves out by this share of the box's width (left and right) or height
// (top and bottom) before it is covered, so that a box drawn a little too tight still covers
// the whole plate.
constexpr double DEFAULT_REDACT_MARGIN = 0.15;
constexpr double MAX_REDACT_MARGIN = 1.0;

// The learned method's minimum score when it finds the plates to redact: lower than the one it
// locates with (DEFAULT_MIN_SCORE in detector.hpp), since a missed plate is the failure that
// matters and a false patch costs little. Chosen on validation for the model in the repository
// (bench/redact_threshold.sh; models/MODEL.md).
constexpr float REDACT_MIN_SCORE = 0.25f;

struct RedactOptions
{
    RedactStyle style = RedactStyle::Blur;
    double margin = DEFAULT_REDACT_MARGIN; // from 0 to MAX_REDACT_MARGIN
};

// The pixels that covering `box` changes in an image of `imageSize`: the box widened by
// `margin` (rounded out to whole pixels) and clipped to the image. Empty when the box is empty
// or nothing of it lies in the image. Boxes may reach anywhere in the range of int; a margin
// outside [0, MAX_REDACT_MARGIN] is taken as the nearest end of it (not a number: 0).
cv::Rect WidenedBox(const cv::Rect& box, const cv::Size& imageSize,
                    double margin = DEFAULT_REDACT_MARGIN);

// Covers the widened region of every box in `image`, in the given order; pixels outside them
// are left as they are, and nothing outside the image is read or written. `image` is 8 or 16
// bits with 1, 3 (BGR) or 4 (BGRA) channels, of any size (a view into a larger image too); with
// 4 channels only the colours change and the alpha is kept. An empty image is left as it is.
// Throws std::invalid_argument for another depth or channel count, or a margin outside
// [0, MAX_REDACT_MARGIN].
void Redact(cv::Mat& image, const std::vector<cv::Rect>& boxes, const RedactOptions& options = {});
// The same on a copy; `image` is only read.
cv::Mat Redacted(const cv::Mat& image, const std::vector<cv::Rect>& boxes,
                 const RedactOptions& options = {});

} // namespace platelocate
