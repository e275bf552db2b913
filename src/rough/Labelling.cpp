#include "rough/Rough.h"

#include <algorithm>
#include <cstddef>

namespace platelocate {

namespace {

// Enough for the strokes of a typical photograph; the stacks grow past it when a fill needs more.
constexpr std::size_t INITIAL_STACK_CAPACITY = 4096;

// The order in which a fill visits the neighbours of a popped pixel: sides first, then corners.
constexpr Pixel NEIGHBOUR_STEPS[] = {{-1, 0}, {1, 0},   {0, -1}, {0, 1},
                                     {-1, 1}, {-1, -1}, {1, -1}, {1, 1}};

} // namespace

LabelledComponent LabelComponent(GrayView edgeImage, int seedX, int seedY, LabelScratch& scratch)
{
    std::vector<Pixel>& stack = scratch.pointStack;
    std::vector<Pixel>& trail = scratch.pixelTrail;
    stack.clear();
    trail.clear();
    LabelledComponent box;
    box.left = box.right = seedX;
    box.top = box.bottom = seedY;
    scratch.visited(seedX, seedY) = 1; // flagged when pushed, so each pixel enters the fill once
    stack.push_back({seedX, seedY});
    while (!stack.empty()) {
        const Pixel p = stack.back();
        stack.pop_back();
        ++box.pixelCount;
        trail.push_back(p);
        for (const Pixel step : NEIGHBOUR_STEPS) {
            const int x = p.x + step.x;
            const int y = p.y + step.y;
            if (!edgeImage.contains(x, y) || edgeImage.at(x, y) != EDGE_PIXEL ||
                scratch.visited(x, y) != 0)
                continue;
            scratch.visited(x, y) = 1;
            stack.push_back({x, y});
            box.left = std::min(box.left, x);
            box.right = std::max(box.right, x);
            box.bottom = std::min(box.bottom, y);
            box.top = std::max(box.top, y);
        }
    }
    return box;
}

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

void LabelScratch::Fit(int width, int height)
{
    const std::size_t pixels = static_cast<std::size_t>(std::max(width, 0)) *
                               static_cast<std::size_t>(std::max(height, 0));
    if (mapWidth != width || mapHeight != height || visitedMap.size() < pixels)
        Prepare(width, height);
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
