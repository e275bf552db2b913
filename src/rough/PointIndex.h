#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace platelocate {

// Points sorted by row, then column, each naming an item of some list: a window of rows and
// columns is found without looking at the points outside it. The filters over the component
// list use it to find the few components that can be close to one of them.
struct PointIndex
{
    struct Entry
    {
        int row = 0;
        int column = 0;
        int item = 0; // position in the list the index was built from
    };
    std::vector<Entry> entries;         // by row, then column, then item
    std::vector<std::size_t> rowStarts; // first entry of every distinct row, then entries.size()
};

// How far from a point a window must reach to hold every point whose whole distance from it is
// below `distance`; a reach past any int when `distance` is no finite number of at least 0, so a
// test on such a bound still sees every point.
inline long long WindowReach(double distance)
{
    constexpr double FAR = 1e10;
    if (!(distance >= 0 && distance < FAR))
        return static_cast<long long>(FAR);
    return static_cast<long long>(distance) + 1;
}

// Sorts the points; any order in, one order out.
PointIndex BuildPointIndex(std::vector<PointIndex::Entry> entries);

struct EdgeComponent;

// The components by their top (rows) and left edge (columns): the neighbour filter and grouping
// look for a component's row-mates in a window around its own top and left.
PointIndex IndexByTopLeft(const std::vector<EdgeComponent>& components);

// Calls visit(entry position) for the entries with firstRow <= row <= lastRow and firstColumn <=
// column <= lastColumn, rows ascending and columns ascending within a row, until visit returns
// true. Returns whether it did. The bounds are wide enough for any window around an int.
template <class Visit>
bool VisitWindow(const PointIndex& index, long long firstRow, long long lastRow,
                 long long firstColumn, long long lastColumn, Visit visit)
{
    const std::vector<PointIndex::Entry>& entries = index.entries;
    const std::size_t rowCount = index.rowStarts.empty() ? 0 : index.rowStarts.size() - 1;
    // the first distinct row not above firstRow
    std::size_t r = static_cast<std::size_t>(
        std::partition_point(index.rowStarts.begin(), index.rowStarts.begin() + rowCount,
                             [&](std::size_t start) { return entries[start].row < firstRow; }) -
        index.rowStarts.begin());
    for (; r < rowCount && entries[index.rowStarts[r]].row <= lastRow; ++r) {
        const auto rowBegin = entries.begin() + static_cast<std::ptrdiff_t>(index.rowStarts[r]);
        const auto rowEnd = entries.begin() + static_cast<std::ptrdiff_t>(index.rowStarts[r + 1]);
        auto e = std::partition_point(rowBegin, rowEnd, [&](const PointIndex::Entry& entry) {
            return entry.column < firstColumn;
        });
        for (; e != rowEnd && e->column <= lastColumn; ++e)
            if (visit(static_cast<std::size_t>(e - entries.begin())))
                return true;
    }
    return false;
}

} // namespace platelocate
