#include "rough/PointIndex.h"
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
    const PointIndex byTopLeft = IndexByTopLeft(components);
    for (EdgeComponent& component : components) {
        component.group = -1;
        component.peerCount = 0;
        component.keep = false;
    }
    int groupCount = 0;
    for (EdgeComponent& seed : components) {
        if (seed.removed)
            continue;
        if (seed.group == -1)
            seed.group = ++groupCount;
        // A peer's top is less than 0.3 of the seed's height from the seed's and its left edge
        // less than 7.5 of the seed's widths from the seed's: only that window can hold one, and
        // every peer gets the same number, so the order of the visits does not matter.
        const long long rowReach = WindowReach(ROW_TOLERANCE * seed.height);
        const long long columnReach = WindowReach(COLUMN_TOLERANCE * seed.width);
        VisitWindow(byTopLeft, seed.top - rowReach, seed.top + rowReach, seed.left - columnReach,
                    seed.left + columnReach, [&](std::size_t entry) {
                        EdgeComponent& q =
                            components[static_cast<std::size_t>(byTopLeft.entries[entry].item)];
                        if (!q.removed && IsPeer(seed, q)) {
                            q.group = seed.group;
                            ++seed.peerCount;
                        }
                        return false;
                    });
        if (seed.peerCount < MIN_PEERS_TO_STAY) {
            EraseComponent(edgeImage, seed.seedX, seed.seedY, scratch);
            seed.removed = true;
        }
    }
    std::erase_if(components, [](const EdgeComponent& c) { return c.removed; });
    return groupCount;
}

// One pass over the members for all groups at once: each group's record with its member count
// and the members' own box. A group without members keeps the image's far sides as its box.
std::vector<PlateCandidate> MeasureGroups(const std::vector<EdgeComponent>& components,
                                          int groupCount, int imageWidth, int imageHeight)
{
    std::vector<PlateCandidate> groups(static_cast<std::size_t>(groupCount));
    for (int groupId = 1; groupId <= groupCount; ++groupId) {
        PlateCandidate& group = groups[static_cast<std::size_t>(groupId - 1)];
        group.id = groupId;
        group.left = imageWidth;
        group.bottom = imageHeight;
    }
    for (const EdgeComponent& q : components) {
        if (q.group < 1 || q.group > groupCount)
            continue;
        PlateCandidate& group = groups[static_cast<std::size_t>(q.group - 1)];
        ++group.memberCount;
        group.left = std::min(group.left, q.left);
        group.right = std::max(group.right, q.right);
        group.top = std::max(group.top, q.top);
        group.bottom = std::min(group.bottom, q.bottom);
    }
    return groups;
}

// Judges a group on its members' box, then adds the margins and widens it.
void JudgeAndWiden(PlateCandidate& candidate, int imageWidth, int imageHeight)
{
    const int left = candidate.left;
    const int right = candidate.right;
    const int top = candidate.top;
    const int bottom = candidate.bottom;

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
}

} // namespace

std::vector<PlateCandidate>
GroupCandidates(GrayView edgeImage, std::vector<EdgeComponent>& components, LabelScratch& scratch)
{
    const int groupCount = NumberGroups(edgeImage, components, scratch);
    std::vector<PlateCandidate> candidates =
        MeasureGroups(components, groupCount, edgeImage.width, edgeImage.height);
    for (PlateCandidate& candidate : candidates)
        JudgeAndWiden(candidate, edgeImage.width, edgeImage.height);
    return candidates;
}

} // namespace platelocate
