/*
 * Turns an edge image into plate candidates in stages that share one image and one scratch buffer.
 * Extraction labels each component and blanks those not shaped like a character; size and
 * neighbour filters and a grouping step then work on the rest. Components that fail the shape test
 * or end up without `keep` are erased from the image as well as left out of the list, so the
 * caller's image changes.
 */
#include "rough/Rough.h"

#include <algorithm>

namespace platelocate {

namespace {

constexpr int MIN_CHAR_HEIGHT = 7;
constexpr int MIN_CHAR_WIDTH = 4;
constexpr double MAX_IMAGE_WIDTH_SHARE = 0.1;

// Box sides are inclusive and `top` is the larger row, hence the + 1. The width share is a strict
// bound: in a 260-column image a box 25 wide passes, while 26, exactly a tenth, fails.
bool IsCharShaped(const EdgeBox& box, int imageWidth, const PipelineSettings& settings)
{
    const int h = box.top - box.bottom + 1;
    const int w = box.right - box.left + 1;
    const double ratio = static_cast<double>(h) / w;
    const bool inFirstWindow = settings.charRatioMin1 <= ratio && ratio <= settings.charRatioMax1;
    const bool inSecondWindow = settings.charRatioMin2 <= ratio && ratio <= settings.charRatioMax2;
    return (inFirstWindow || inSecondWindow) && h >= MIN_CHAR_HEIGHT && w >= MIN_CHAR_WIDTH &&
           static_cast<double>(w) / imageWidth < MAX_IMAGE_WIDTH_SHARE;
}

} // namespace

std::vector<EdgeComponent>
ExtractCharComponents(GrayView edgeImage, const PipelineSettings& settings, LabelScratch& scratch)
{
    std::vector<EdgeComponent> components;
    scratch.Prepare(edgeImage.width, edgeImage.height);
    for (int y0 = 0; y0 < edgeImage.height; ++y0) {
        for (int x0 = 0; x0 < edgeImage.width; ++x0) {
            if (edgeImage.at(x0, y0) != EDGE_PIXEL || scratch.visited(x0, y0) != 0)
                continue;
            const LabelledComponent box = LabelComponent(edgeImage, x0, y0, scratch);
            if (!IsCharShaped(box, edgeImage.width, settings)) {
                // cleared from the trail, newest pixel first; the flags stay set so the scan
                // passes over these pixels
                for (auto p = scratch.pixelTrail.rbegin(); p != scratch.pixelTrail.rend(); ++p)
                    edgeImage.at(p->x, p->y) = 0;
                continue;
            }
            EdgeComponent component;
            static_cast<EdgeBox&>(component) = box;
            // Ids start at 1 in scan order. RemoveUnkept does not renumber, so they can have gaps
            // later.
            component.id = static_cast<int>(components.size()) + 1;
            component.pixelCount = box.pixelCount;
            // The seed is the pixel where the scan met the component; RemoveUnkept erases from it.
            component.seedX = x0;
            component.seedY = y0;
            component.height = box.top - box.bottom + 1;
            component.width = box.right - box.left + 1;
            components.push_back(component);
        }
    }
    return components;
}

// Entries already marked removed are just dropped from the list; the image is touched only for
// those with neither flag set.
void RemoveUnkept(GrayView edgeImage, std::vector<EdgeComponent>& components, LabelScratch& scratch)
{
    for (EdgeComponent& component : components) {
        if (component.removed || component.keep)
            continue;
        EraseComponent(edgeImage, component.seedX, component.seedY, scratch);
        component.removed = true;
    }
    std::erase_if(components, [](const EdgeComponent& c) { return c.removed; });
}

RoughResult RoughLocation(GrayView edgeImage, const PipelineSettings& settings,
                          LabelScratch& scratch)
{
    RoughResult result;
    std::vector<EdgeComponent> components = ExtractCharComponents(edgeImage, settings, scratch);
    // Taken before the filters, so it counts character-shaped components, not the ones that reach
    // grouping.
    result.componentCount = static_cast<int>(components.size());
    PeerSizeFilter(components, settings.peerWidthRatioMin, settings.peerHeightRatioMax,
                   settings.peerHeightRatioMin);
    RemoveUnkept(edgeImage, components, scratch);
    NeighbourFilter(edgeImage, components, scratch);
    result.candidates = GroupCandidates(edgeImage, components, scratch);
    return result;
}

// An empty list gives false.
bool AnyValid(const std::vector<PlateCandidate>& candidates)
{
    for (const PlateCandidate& c : candidates)
        if (c.valid)
            return true;
    return false;
}

} // namespace platelocate
