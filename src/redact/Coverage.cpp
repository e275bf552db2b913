/*
 * Measures how much of a plate or a picture the redacted regions cover. Both measures rest on
 * CoveredArea, which counts the union of the regions, so that overlapping boxes are not counted
 * twice.
 */
#include "redact/Redact.h"

#include <algorithm>

namespace platelocate {

namespace {

// A rectangle by its edges, in 64 bits so that no corner of a box within the range of int
// overflows.
struct Span
{
    std::int64_t left, top, right, bottom; // right and bottom excluded
};

Span SpanOf(const cv::Rect& box)
{
    return {box.x, box.y, std::int64_t{box.x} + box.width, std::int64_t{box.y} + box.height};
}

} // namespace

std::vector<cv::Rect> CoveredRegions(const std::vector<cv::Rect>& boxes, const cv::Size& imageSize,
                                     double margin)
{
    std::vector<cv::Rect> regions;
    for (const cv::Rect& box : boxes)
        if (const cv::Rect region = WidenedBox(box, imageSize, margin); !region.empty())
            regions.push_back(region);
    return regions;
}

// Regions of 10 x 10 at x = 0 and x = 5 give the edges 0, 5, 10 and 15; each of the three strips
// is 5 wide with 10 rows covered, so the area is 150, not 200.
std::int64_t CoveredArea(const std::vector<cv::Rect>& regions, const cv::Rect& within)
{
    const Span limit = SpanOf(within);
    std::vector<Span> spans;
    for (const cv::Rect& region : regions) {
        if (region.width <= 0 || region.height <= 0)
            continue;
        const Span s = SpanOf(region);
        const Span clipped{std::max(s.left, limit.left), std::max(s.top, limit.top),
                           std::min(s.right, limit.right), std::min(s.bottom, limit.bottom)};
        // Regions that miss `within` come out of the clipping with crossed or equal edges and must
        // be dropped, or they would add false columns and negative heights.
        if (clipped.left < clipped.right && clipped.top < clipped.bottom)
            spans.push_back(clipped);
    }
    // column by column between the distinct left and right edges, the rows covered there merged
    std::vector<std::int64_t> columns;
    for (const Span& s : spans) {
        columns.push_back(s.left);
        columns.push_back(s.right);
    }
    std::sort(columns.begin(), columns.end());
    columns.erase(std::unique(columns.begin(), columns.end()), columns.end());
    std::int64_t area = 0;
    std::vector<std::pair<std::int64_t, std::int64_t>> rows;
    for (std::size_t c = 0; c + 1 < columns.size(); ++c) {
        rows.clear();
        // Every left and right edge is a column boundary, so a span covers a strip's full width or
        // none of it.
        for (const Span& s : spans)
            if (s.left <= columns[c] && s.right >= columns[c + 1])
                rows.emplace_back(s.top, s.bottom);
        std::sort(rows.begin(), rows.end());
        std::int64_t covered = 0;
        std::int64_t reached = 0;
        // Needed because rows may have negative coordinates: without it, rows from -5 to -2 would
        // lie below the initial `reached` of 0 and be lost.
        bool any = false;
        for (const auto& [top, bottom] : rows) {
            // With the rows sorted by top, only what passes `reached` is new: 0-4, 2-6 and 8-9 add
            // 4, 2 and 1, so 7 rows.
            if (!any || top > reached) {
                covered += bottom - top;
                reached = bottom;
                any = true;
            } else if (bottom > reached) {
                covered += bottom - reached;
                reached = bottom;
            }
        }
        area += covered * (columns[c + 1] - columns[c]);
    }
    return area;
}

bool PlateCovered(const cv::Rect& plate, const std::vector<cv::Rect>& regions,
                  const cv::Size& imageSize)
{
    const Span s = SpanOf(plate);
    const std::int64_t left = std::max<std::int64_t>(s.left, 0);
    const std::int64_t top = std::max<std::int64_t>(s.top, 0);
    const std::int64_t right = std::min<std::int64_t>(s.right, imageSize.width);
    const std::int64_t bottom = std::min<std::int64_t>(s.bottom, imageSize.height);
    // Nothing of the plate is inside the picture, or its box is empty; returning here also keeps
    // an area of 0 out of the comparison below.
    if (left >= right || top >= bottom)
        return true;
    // The edges now lie within the picture, so they fit in int again.
    const cv::Rect inside(static_cast<int>(left), static_cast<int>(top),
                          static_cast<int>(right - left), static_cast<int>(bottom - top));
    const double area = static_cast<double>(right - left) * static_cast<double>(bottom - top);
    // A plate with 100 x 20 pixels inside the picture needs 1800 of its 2000 covered.
    return static_cast<double>(CoveredArea(regions, inside)) >= PLATE_COVERED_SHARE * area;
}

double PictureShareCovered(const std::vector<cv::Rect>& regions, const cv::Size& imageSize)
{
    if (imageSize.width <= 0 || imageSize.height <= 0)
        return 0;
    // The cast comes first, so that the product is taken in double and cannot overflow int.
    const double area = static_cast<double>(imageSize.width) * imageSize.height;
    return static_cast<double>(CoveredArea(regions, cv::Rect(cv::Point(0, 0), imageSize))) / area;
}

} // namespace platelocate
