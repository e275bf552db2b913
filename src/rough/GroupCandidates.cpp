#include "rough/Rough.h"

#include <algorithm>
#include <cstdlib>

namespace platelocate {

namespace {

constexpr double ROW_TOLERANCE = 0.3;    // in heights of the seed, for bottoms and tops alike
constexpr double COLUMN_TOLERANCE = 7.5; // in widths of the seed, for the left edges
constexpr int MIN_PEERS_TO_STAY = 3;     // the seed itself included
constexpr int MIN_MEMBERS = 2;
constexpr double MARGIN_SHARE = 0.35;      // of the member box's height, above and below
constexpr double PLATE_ASPECT = 5.95;      // width over height that widening aims at
constexpr double WIDENING_OVERSHOOT = 1.3; // each side moves by 1.3 times the missing width

bool IsPeer(const EdgeComponent& seed, const EdgeComponent& q)
{
    return std::abs(seed.bottom - q.bottom) / seed.height < ROW_TOLERANCE &&
           std::abs(seed.top - q.top) / seed.height < ROW_TOLERANCE &&
           std::abs(seed.left - q.left) / seed.width < COLUMN_TOLERANCE;
}

// Numbers the rows. A seed takes over every peer, even one an earlier seed has numbered, and a
// seed removed for want of peers has still used up its number. Returns the numbers given out.
int NumberGroups(GrayView edgeImage, std::vector<EdgeComponent>& components, LabelScratch& scratch)
{
    for (EdgeComponent& component : components) {
        component.group = -1;
        component.pixelCount = 0; // from here on the count of the component's peers
        component.keep = false;
    }
    int groupCount = 0;
    for (EdgeComponent& seed : components) {
        if (seed.removed)
            continue;
        if (seed.group == -1)
            seed.group = ++groupCount;
        for (EdgeComponent& q : components) {
            if (q.removed || !IsPeer(seed, q))
                continue;
            q.group = seed.group;
            ++seed.pixelCount;
        }
        if (seed.pixelCount < MIN_PEERS_TO_STAY) {
            EraseComponent(edgeImage, seed.seedX, seed.seedY, scratch);
            seed.removed = true;
        }
    }
    std::erase_if(components, [](const EdgeComponent& c) { return c.removed; });
    return groupCount;
}

PlateCandidate BuildCandidate(int groupId, const std::vector<EdgeComponent>& components,
                              int imageWidth, int imageHeight)
{
    PlateCandidate candidate;
    candidate.id = groupId;
    int left = imageWidth;
    int right = 0;
    int top = 0;
    int bottom = imageHeight;
    for (const EdgeComponent& q : components) {
        if (q.group != groupId)
            continue;
        ++candidate.memberCount;
        left = std::min(left, q.left);
        right = std::max(right, q.right);
        top = std::max(top, q.top);
        bottom = std::min(bottom, q.bottom);
    }
    candidate.left = left;
    candidate.right = right;
    candidate.top = top;
    candidate.bottom = bottom;

    // judged on the members' own box, before any margin; the first failed test is the reason
    if (candidate.memberCount < MIN_MEMBERS)
        candidate.rejection = Rejection::TooFewMembers;
    else if (std::abs(right - left) > MAX_PLATE_WIDTH_SHARE * imageWidth)
        candidate.rejection = Rejection::GroupTooWide;
    else if (top - bottom > MAX_PLATE_HEIGHT_SHARE * imageHeight)
        candidate.rejection = Rejection::GroupTooTall;
    candidate.valid = candidate.rejection == Rejection::None;

    // A side whose margin would leave the image stays where it is; it is not clamped. The top
    // may end one row past the last row.
    const int margin = static_cast<int>((top - bottom) * MARGIN_SHARE);
    if (bottom - margin >= 0)
        candidate.bottom = bottom - margin;
    if (top + margin <= imageHeight)
        candidate.top = top + margin;

    const int w = candidate.right - candidate.left;
    const int h = candidate.top - candidate.bottom;
    if (h != 0 && static_cast<double>(w) / h < PLATE_ASPECT) {
        const int missing = static_cast<int>(PLATE_ASPECT * h) - w;
        const double shift = WIDENING_OVERSHOOT * missing;
        // the side tests use the exact shift, the moves its truncation
        if (candidate.left - shift < 0)
            candidate.left = 0;
        else
            candidate.left -= static_cast<int>(shift);
        if (candidate.right + shift < imageWidth)
            candidate.right += static_cast<int>(shift);
        else
            candidate.right = imageWidth - 1;
    }
    return candidate;
}

} // namespace

std::vector<PlateCandidate>
GroupCandidates(GrayView edgeImage, std::vector<EdgeComponent>& components, LabelScratch& scratch)
{
    const int groupCount = NumberGroups(edgeImage, components, scratch);
    std::vector<PlateCandidate> candidates;
    candidates.reserve(static_cast<std::size_t>(groupCount));
    for (int groupId = 1; groupId <= groupCount; ++groupId)
        candidates.push_back(
            BuildCandidate(groupId, components, edgeImage.width, edgeImage.height));
    return candidates;
}

} // namespace platelocate
