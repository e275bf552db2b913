/*
 * Sorts points and marks where each row begins, so that window searches can bisect; the component
 * version only supplies tops and left edges.
 */
#include "rough/PointIndex.h"

#include "rough/Rough.h"

namespace platelocate {

PointIndex BuildPointIndex(std::vector<PointIndex::Entry> entries)
{
    std::sort(entries.begin(), entries.end(),
              [](const PointIndex::Entry& a, const PointIndex::Entry& b) {
                  if (a.row != b.row)
                      return a.row < b.row;
                  if (a.column != b.column)
                      return a.column < b.column;
                  // std::sort is not stable, so the item settles equal points.
                  return a.item < b.item;
              });
    PointIndex index;
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (i == 0 || entries[i].row != entries[i - 1].row)
            index.rowStarts.push_back(i);
    // Closes the last row: rows 3, 3, 5 give 0, 2, 3, and no entries give just 0.
    index.rowStarts.push_back(entries.size());
    index.entries = std::move(entries);
    return index;
}

PointIndex IndexByTopLeft(const std::vector<EdgeComponent>& components)
{
    std::vector<PointIndex::Entry> entries;
    entries.reserve(components.size());
    // Removed components are entered too, so visitors test `removed` themselves.
    for (std::size_t i = 0; i < components.size(); ++i)
        entries.push_back({components[i].top, components[i].left, static_cast<int>(i)});
    return BuildPointIndex(std::move(entries));
}

} // namespace platelocate
