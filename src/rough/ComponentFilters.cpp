#include "rough/Rough.h"

#include <algorithm>
#include <cstdlib>

namespace platelocate {

namespace {

constexpr double MIN_DENSITY = 0.8;
constexpr int MIN_PEER_COUNT = 2; // the component itself included

constexpr double NEIGHBOUR_HEIGHT_RATIO_MIN = 0.5;
constexpr double NEIGHBOUR_HEIGHT_RATIO_MAX = 2.2;
constexpr double NEIGHBOUR_WIDTH_RATIO_MIN = 0.25;
constexpr double NEIGHBOUR_WIDTH_RATIO_MAX = 4.0;
constexpr double EDGE_OFFSET_MIN = 0.2; // in widths of the component being judged
constexpr double EDGE_OFFSET_MAX = 7.5;
constexpr double ROW_OFFSET_MAX = 0.5; // in heights of the component being judged

// All bounds scale with p's own size, so r can be p's neighbour while p is not r's.
bool IsNeighbour(const EdgeComponent& p, const EdgeComponent& r)
{
    // the row tests first: most pairs of a photograph stand in different rows
    const double topOffset = std::abs(p.top - r.top) / p.height;
    const double bottomOffset = std::abs(p.bottom - r.bottom) / p.height;
    if (!(topOffset < ROW_OFFSET_MAX && bottomOffset < ROW_OFFSET_MAX))
        return false;
    const double heightRatio = p.height / r.height;
    const double widthRatio = p.width / r.width;
    // the edge differences are exact ints, divided only afterwards
    const double leftOffset = std::abs(p.left - r.left) / p.width;
    const double rightOffset = std::abs(p.right - r.right) / p.width;
    return NEIGHBOUR_HEIGHT_RATIO_MIN < heightRatio && heightRatio < NEIGHBOUR_HEIGHT_RATIO_MAX &&
           NEIGHBOUR_WIDTH_RATIO_MIN < widthRatio && widthRatio < NEIGHBOUR_WIDTH_RATIO_MAX &&
           EDGE_OFFSET_MIN < leftOffset && leftOffset < EDGE_OFFSET_MAX &&
           EDGE_OFFSET_MIN < rightOffset && rightOffset < EDGE_OFFSET_MAX;
}

bool HasNeighbour(const EdgeComponent& p, const std::vector<EdgeComponent>& components)
{
    for (const EdgeComponent& r : components)
        if (!r.removed && r.id != p.id && IsNeighbour(p, r))
            return true;
    return false;
}

} // namespace

void PeerSizeFilter(std::vector<EdgeComponent>& components, double peerWidthRatioMin,
                    double peerHeightRatioMax, double peerHeightRatioMin)
{
    // `keep` changes in place: a component cleared earlier in the pass is no peer of later ones
    for (EdgeComponent& q : components) {
        if (q.removed)
            continue;
        const double density = q.pixelCount / (q.height + q.width);
        if (density < MIN_DENSITY) {
            q.keep = false;
            continue;
        }
        int peerCount = 0;
        for (const EdgeComponent& r : components) {
            if (r.removed || !r.keep)
                continue;
            const double heightRatio = q.height / r.height;
            const double widthRatio = q.width / r.width;
            if (peerHeightRatioMin <= heightRatio && heightRatio <= peerHeightRatioMax &&
                peerWidthRatioMin <= widthRatio && widthRatio <= PEER_WIDTH_RATIO_MAX)
                ++peerCount;
        }
        if (peerCount < MIN_PEER_COUNT)
            q.keep = false;
    }
}

void NeighbourFilter(GrayView edgeImage, std::vector<EdgeComponent>& components,
                     LabelScratch& scratch)
{
    // removed at once, so the components after p no longer count it as a neighbour
    for (EdgeComponent& p : components) {
        if (p.removed || HasNeighbour(p, components))
            continue;
        EraseComponent(edgeImage, p.seedX, p.seedY, scratch);
        p.removed = true;
    }
    std::erase_if(components, [](const EdgeComponent& c) { return c.removed; });
}

} // namespace platelocate
