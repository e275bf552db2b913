#include "rough/PointIndex.h"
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

// A neighbour's top is less than half p's height from p's and its left edge less than 7.5 of
// p's widths from p's, so only the window of the index around p's top and left can hold one.
bool HasNeighbour(const EdgeComponent& p, const std::vector<EdgeComponent>& components,
                  const PointIndex& byTopLeft)
{
    const long long rowReach = WindowReach(ROW_OFFSET_MAX * p.height);
    const long long columnReach = WindowReach(EDGE_OFFSET_MAX * p.width);
    return VisitWindow(byTopLeft, p.top - rowReach, p.top + rowReach, p.left - columnReach,
                       p.left + columnReach, [&](std::size_t entry) {
                           const EdgeComponent& r =
                               components[static_cast<std::size_t>(byTopLeft.entries[entry].item)];
                           return !r.removed && r.id != p.id && IsNeighbour(p, r);
                       });
}

// Counts of the entries of an index that are still counted, by prefix of the index's order.
struct EntryCounts
{
    std::vector<int> tree; // a Fenwick tree: tree[i - 1] sums the entries (i - (i & -i), i]

    explicit EntryCounts(std::size_t size) : tree(size, 0) {}
    void add(std::size_t entry, int delta)
    {
        for (std::size_t i = entry + 1; i <= tree.size(); i += i & (~i + 1))
            tree[i - 1] += delta;
    }
    int prefix(std::size_t end) const // the entries before `end`
    {
        int sum = 0;
        for (std::size_t i = end; i > 0; i -= i & (~i + 1))
            sum += tree[i - 1];
        return sum;
    }
};

// Components by size: rows are heights, columns widths (whole numbers, as labelling makes them).
PointIndex IndexBySize(const std::vector<EdgeComponent>& components)
{
    std::vector<PointIndex::Entry> entries;
    entries.reserve(components.size());
    for (std::size_t i = 0; i < components.size(); ++i)
        entries.push_back({static_cast<int>(components[i].height),
                           static_cast<int>(components[i].width), static_cast<int>(i)});
    return BuildPointIndex(std::move(entries));
}

// The peers of q among the counted entries. q's size over a larger one is a smaller ratio, so
// along the ascending heights of the index the height test holds on one run of rows, and along
// the ascending widths of a row the width test on one run of entries: both runs are found by
// bisection with the tests themselves, and the counts of the runs are summed.
int CountPeers(const EdgeComponent& q, const PointIndex& bySize, const EntryCounts& counted,
               double peerWidthRatioMin, double peerHeightRatioMax, double peerHeightRatioMin)
{
    const std::vector<PointIndex::Entry>& entries = bySize.entries;
    const auto rowsEnd = bySize.rowStarts.end() - 1;
    const auto firstRow =
        std::partition_point(bySize.rowStarts.begin(), rowsEnd, [&](std::size_t start) {
            return !(q.height / entries[start].row <= peerHeightRatioMax);
        });
    const auto endRow =
        std::partition_point(bySize.rowStarts.begin(), rowsEnd, [&](std::size_t start) {
            return peerHeightRatioMin <= q.height / entries[start].row;
        });
    int peerCount = 0;
    for (auto row = firstRow; row < endRow; ++row) {
        const auto rowBegin = entries.begin() + static_cast<std::ptrdiff_t>(*row);
        const auto rowEnd = entries.begin() + static_cast<std::ptrdiff_t>(*(row + 1));
        const auto first = std::partition_point(rowBegin, rowEnd, [&](const PointIndex::Entry& e) {
            return !(q.width / e.column <= PEER_WIDTH_RATIO_MAX);
        });
        const auto end = std::partition_point(rowBegin, rowEnd, [&](const PointIndex::Entry& e) {
            return peerWidthRatioMin <= q.width / e.column;
        });
        if (first < end)
            peerCount += counted.prefix(static_cast<std::size_t>(end - entries.begin())) -
                         counted.prefix(static_cast<std::size_t>(first - entries.begin()));
    }
    return peerCount;
}

} // namespace

void PeerSizeFilter(std::vector<EdgeComponent>& components, double peerWidthRatioMin,
                    double peerHeightRatioMax, double peerHeightRatioMin)
{
    // A component counts as a peer while it is listed and keeps `keep`; `keep` changes in place,
    // so a component cleared earlier in the pass is no peer of later ones.
    const PointIndex bySize = IndexBySize(components);
    EntryCounts counted(bySize.entries.size());
    std::vector<std::size_t> entryOf(components.size());
    for (std::size_t entry = 0; entry < bySize.entries.size(); ++entry) {
        const std::size_t item = static_cast<std::size_t>(bySize.entries[entry].item);
        entryOf[item] = entry;
        if (!components[item].removed && components[item].keep)
            counted.add(entry, 1);
    }
    const auto clearKeep = [&](std::size_t item) {
        if (components[item].keep)
            counted.add(entryOf[item], -1);
        components[item].keep = false;
    };
    for (std::size_t item = 0; item < components.size(); ++item) {
        const EdgeComponent& q = components[item];
        if (q.removed)
            continue;
        const double density = q.pixelCount / (q.height + q.width);
        if (density < MIN_DENSITY) {
            clearKeep(item);
            continue;
        }
        if (CountPeers(q, bySize, counted, peerWidthRatioMin, peerHeightRatioMax,
                       peerHeightRatioMin) < MIN_PEER_COUNT)
            clearKeep(item);
    }
}

void NeighbourFilter(GrayView edgeImage, std::vector<EdgeComponent>& components,
                     LabelScratch& scratch)
{
    const PointIndex byTopLeft = IndexByTopLeft(components);
    // removed at once, so the components after p no longer count it as a neighbour
    for (EdgeComponent& p : components) {
        if (p.removed || HasNeighbour(p, components, byTopLeft))
            continue;
        EraseComponent(edgeImage, p.seedX, p.seedY, scratch);
        p.removed = true;
    }
    std::erase_if(components, [](const EdgeComponent& c) { return c.removed; });
}

} // namespace platelocate
