#include "rough/Rough.h"

#include <algorithm>
#include <cstddef>

namespace platelocate {

namespace {

// Enough for the strokes of a typical photograph; the stacks grow past it when a fill needs more.
constexpr std::size_t INITIAL_STACK_CAPACITY = 4096;

} // namespace

void LabelScratch::Prepare(int width, int height)
{
    mapWidth = std::max(width, 0);
    mapHeight = std::max(height, 0);
    const std::size_t pixels =
        static_cast<std::size_t>(mapWidth) * static_cast<std::size_t>(mapHeight);
    // resize never gives memory back, so a smaller image reuses the capacity of a larger one
    visitedMap.resize(pixels);
    std::fill(visitedMap.begin(), visitedMap.end(), std::uint8_t{0});
    if (pointStack.capacity() < INITIAL_STACK_CAPACITY)
        pointStack.reserve(INITIAL_STACK_CAPACITY);
    if (pixelTrail.capacity() < INITIAL_STACK_CAPACITY)
        pixelTrail.reserve(INITIAL_STACK_CAPACITY);
}

void LabelScratch::Release()
{
    std::vector<std::uint8_t>().swap(visitedMap);
    mapWidth = 0;
    mapHeight = 0;
}

void EraseComponent(GrayView edgeImage, int seedX, int seedY, LabelScratch& scratch)
{
    // Every caller passes the seed of a component that is still 255. Any other seed, including
    // one outside the image, leaves the image untouched rather than clearing its neighbours.
    if (!edgeImage.contains(seedX, seedY) || edgeImage.at(seedX, seedY) != EDGE_PIXEL)
        return;
    std::vector<Pixel>& stack = scratch.pointStack;
    stack.clear();
    edgeImage.at(seedX, seedY) = 0; // cleared when pushed, so no pixel is pushed twice
    stack.push_back({seedX, seedY});
    while (!stack.empty()) {
        const Pixel p = stack.back();
        stack.pop_back();
        for (int y = p.y - 1; y <= p.y + 1; ++y)
            for (int x = p.x - 1; x <= p.x + 1; ++x)
                if (edgeImage.contains(x, y) && edgeImage.at(x, y) == EDGE_PIXEL) {
                    edgeImage.at(x, y) = 0;
                    stack.push_back({x, y});
                }
    }
}

} // namespace platelocate
