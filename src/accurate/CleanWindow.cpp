#include "accurate/Accurate.h"

#include <algorithm>
#include <cstddef>

namespace platelocate {

namespace {

// A character stroke of the plate's row: judged on the bounds and pixel count of its fill.
struct WindowComponent
{
    int seedX = 0;
    int seedY = 0;
    int minX = 0;
    int maxX = 0;
    int minY = 0;
    int maxY = 0;
    int pixelCount = 0;
};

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

// Only the window's flags are read by the fills below, so only they need clearing; a map
// already sized for this image is kept as it is.
void ResetWindowFlags(GrayView image, int left, int right, int bottom, int top,
                      LabelScratch& scratch)
{
    const std::size_t pixels =
        static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
    if (scratch.mapWidth != image.width || scratch.mapHeight != image.height ||
        scratch.visitedMap.size() < pixels)
        scratch.Prepare(image.width, image.height);
    const int x0 = std::max(left, 0);
    const int x1 = std::min(right, image.width - 1);
    const int y0 = std::max(bottom, 0);
    const int y1 = std::min(top, image.height - 1);
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x)
            scratch.visited(x, y) = 0;
}

// Takes a neighbour that is an edge pixel not yet labelled. A pixel outside the image reads
// as 0, so its flag is never looked at.
bool TakeNeighbour(GrayView image, int x, int y, LabelScratch& scratch)
{
    if (image.get(x, y) == 0 || scratch.visited(x, y) != 0)
        return false;
    scratch.visited(x, y) = 1;
    scratch.pointStack.push_back({x, y});
    return true;
}

// The seed and every pushed pixel lie in the window's interior, which the frame surrounds
// with 0, so the fill never leaves the window.
WindowComponent LabelComponent(GrayView image, int seedX, int seedY, LabelScratch& scratch)
{
    // this order of neighbours differs from the rough location's fill
    static constexpr Pixel NEIGHBOURS[8] = {{0, 1},  {1, 1},   {1, 0},  {1, -1},
                                            {0, -1}, {-1, -1}, {-1, 0}, {-1, 1}};
    WindowComponent component{seedX, seedY, seedX, seedX, seedY, seedY, 0};
    std::vector<Pixel>& stack = scratch.pointStack;
    stack.clear();
    scratch.visited(seedX, seedY) = 1;
    stack.push_back({seedX, seedY});
    while (!stack.empty()) {
        const Pixel p = stack.back();
        stack.pop_back();
        ++component.pixelCount;
        for (const Pixel d : NEIGHBOURS) {
            const int x = p.x + d.x;
            const int y = p.y + d.y;
            if (!TakeNeighbour(image, x, y, scratch))
                continue;
            component.minX = std::min(component.minX, x);
            component.maxX = std::max(component.maxX, x);
            component.minY = std::min(component.minY, y);
            component.maxY = std::max(component.maxY, y);
        }
    }
    return component;
}

bool IsCharacterLike(const WindowComponent& c, int bottom, int top)
{
    const int columnExtent = c.maxX - c.minX + 1;
    const int rowExtent = c.maxY - c.minY + 1;
    const double aspect = static_cast<double>(columnExtent) / rowExtent;
    const double windowHeight = top - bottom + 1;
    // the band lines are drawn on the row range, one less than the window height
    const double upperBand = bottom + 0.6 * (top - bottom);
    const double lowerBand = bottom + 0.4 * (top - bottom);
    if (aspect > 4.0 && rowExtent < 0.2 * windowHeight)
        return false; // a flat piece of a line
    if (aspect > 10.0)
        return false;
    if (c.pixelCount < 5 || columnExtent < 3 || rowExtent < 5)
        return false;
    return c.minY <= upperBand && c.maxY >= lowerBand;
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
            if (image.get(x, y) == 0 || scratch.visited(x, y) != 0)
                continue;
            const WindowComponent component = LabelComponent(image, x, y, scratch);
            if (!IsCharacterLike(component, bottom, top))
                EraseComponent(image, component.seedX, component.seedY, scratch);
        }
}

} // namespace platelocate
