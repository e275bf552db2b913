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
    std::vector<PointIndex::Entry> entries;
    entries.reserve(components.size());
    for (std::size_t i = 0; i < components.size(); ++i)
        entries.push_back({components[i].top, components[i].left, static_cast<int>(i)});
    const PointIndex byTopLeft = BuildPointIndex(std::move(entries));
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
                            ++seed.pixelCount;
                        }
                        return false;
                    });
        if (seed.pixelCount < MIN_PEERS_TO_STAY) {
            EraseComponent(edgeImage, seed.seedX, seed.seedY, scratch);
            seed.removed = true;
        }
    }
    std::erase_if(components, [](const EdgeComponent& c) { return c.removed; });
    return groupCount;
}

// The members' own box of one group.
struct MemberBox
{
    int memberCount = 0;
    int left = 0;
    int right = 0;
    int top = 0;
    int bottom = 0;
};

// One pass over the members for all groups at once; a group without members keeps the image's
// far sides as its box.
std::vector<MemberBox> MeasureGroups(const std::vector<EdgeComponent>& components, int groupCount,
                                     int imageWidth, int imageHeight)
{
    std::vector<MemberBox> boxes(static_cast<std::size_t>(groupCount),
                                 MemberBox{0, imageWidth, 0, 0, imageHeight});
    for (const EdgeComponent& q : components) {
        if (q.group < 1 || q.group > groupCount)
            continue;
        MemberBox& box = boxes[static_cast<std::size_t>(q.group - 1)];
        ++box.memberCount;
        box.left = std::min(box.left, q.left);
        box.right = std::max(box.right, q.right);
        box.top = std::max(box.top, q.top);
        box.bottom = std::min(box.bottom, q.bottom);
    }
    return boxes;
}

PlateCandidate BuildCandidate(int groupId, const MemberBox& members, int imageWidth,
                              int imageHeight)
{
    PlateCandidate candidate;
    candidate.id = groupId;
    candidate.memberCount = members.memberCount;
    const int left = members.left;
    const int right = members.right;
    const int top = members.top;
    const int bottom = members.bottom;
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
    const std::vector<MemberBox> members =
        MeasureGroups(components, groupCount, edgeImage.width, edgeImage.height);
    for (int groupId = 1; groupId <= groupCount; ++groupId)
        candidates.push_back(BuildCandidate(groupId, members[static_cast<std::size_t>(groupId - 1)],
                                            edgeImage.width, edgeImage.height));
    return candidates;
}

} // namespace platelocate
