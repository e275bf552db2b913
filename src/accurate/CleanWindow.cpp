#include "accurate/Accurate.h"

#include <algorithm>
#include <cstddef>

namespace platelocate {

namespace {

// What a character stroke of the row looks like, judged on its box and pixel count.
constexpr double UPPER_BAND = 0.6;        // a stroke reaches down below this share of the row range
constexpr double LOWER_BAND = 0.4;        // and up above this one
constexpr double FLAT_ASPECT = 4.0;       // wider than high by this much, and
constexpr double FLAT_HEIGHT_SHARE = 0.2; // lower than this share of the window: a line piece
constexpr double MAX_ASPECT = 10.0;
constexpr int MIN_PIXELS = 5;
constexpr int MIN_COLUMNS = 3;
constexpr int MIN_ROWS = 5;

void RemoveLongRuns(GrayView image, int left, int right, int bottom, int top, int runLimit)
{
    for (int y = bottom; y <= top; ++y) {
        int x = left;
        while (x <= right) {
            if (image.get(x, y) == 0) {
                ++x;
                continue;
            }
            // a run is measured from its first pixel inside the window and ends at `right`
            int length = 0;
            while (x + length <= right && image.get(x + length, y) != 0)
                ++length;
            if (length >= runLimit)
                for (int i = 0; i < length; ++i)
                    image.set(x + i, y, 0);
            x += length + 1; // the pixel after the run is 0 or past `right`
        }
    }
}

void NormaliseAndFrame(GrayView image, int left, int right, int bottom, int top)
{
    for (int y = bottom; y <= top; ++y)
        for (int x = left; x <= right; ++x)
            if (image.get(x, y) != 0)
                image.set(x, y, EDGE_PIXEL);
    for (int x = left; x <= right; ++x) {
        image.set(x, bottom, 0);
        image.set(x, top, 0);
    }
    for (int y = bottom; y <= top; ++y) {
        image.set(left, y, 0);
        image.set(right, y, 0);
    }
}

// Only the window's flags are read by the fills below, so only they need clearing.
void ResetWindowFlags(GrayView image, int left, int right, int bottom, int top,
                      LabelScratch& scratch)
{
    scratch.Fit(image.width, image.height);
    const int x0 = std::max(left, 0);
    const int x1 = std::min(right, image.width - 1);
    const int y0 = std::max(bottom, 0);
    const int y1 = std::min(top, image.height - 1);
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x)
            scratch.visited(x, y) = 0;
}

bool IsCharacterLike(const LabelledComponent& c, int bottom, int top)
{
    const int columnExtent = c.right - c.left + 1;
    const int rowExtent = c.top - c.bottom + 1;
    const double aspect = static_cast<double>(columnExtent) / rowExtent;
    const double windowHeight = top - bottom + 1;
    // the band lines are drawn on the row range, one less than the window height
    const double upperBand = bottom + UPPER_BAND * (top - bottom);
    const double lowerBand = bottom + LOWER_BAND * (top - bottom);
    if (aspect > FLAT_ASPECT && rowExtent < FLAT_HEIGHT_SHARE * windowHeight)
        return false; // a flat piece of a line
    if (aspect > MAX_ASPECT)
        return false;
    if (c.pixelCount < MIN_PIXELS || columnExtent < MIN_COLUMNS || rowExtent < MIN_ROWS)
        return false;
    return c.bottom <= upperBand && c.top >= lowerBand;
}

} // namespace

void CleanWindow(GrayView image, int left, int right, int bottom, int top, int runLimit,
                 LabelScratch& scratch)
{
    RemoveLongRuns(image, left, right, bottom, top, runLimit);
    NormaliseAndFrame(image, left, right, bottom, top);
    ResetWindowFlags(image, left, right, bottom, top, scratch);
    for (int y = bottom; y <= top; ++y)
        for (int x = left; x <= right; ++x) {
            // inside the frame every pixel that is not 0 is an edge pixel, and the frame of 0
            // keeps the fill in the window
            if (image.get(x, y) == 0 || scratch.visited(x, y) != 0)
                continue;
            if (!IsCharacterLike(LabelComponent(image, x, y, scratch), bottom, top))
                EraseComponent(image, x, y, scratch);
        }
}

} // namespace platelocate
