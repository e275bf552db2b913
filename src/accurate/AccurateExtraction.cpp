#include "accurate/Accurate.h"

#include <cstdlib>

namespace platelocate {

namespace {

constexpr double RUN_LIMIT_SHARE = 0.8; // of the row range: longer runs are lines, not strokes
constexpr int MIN_PLATE_ASPECT = 4;     // whole columns per row, as an integer quotient
constexpr int ENLARGEMENT = 2;          // pixels added at the top, left and right of a plate

bool RowHasEdge(GrayView image, int y, int left, int right)
{
    for (int x = left; x <= right; ++x)
        if (image.get(x, y) != 0)
            return true;
    return false;
}

// Looks only at the rows strictly between bottom and top.
bool ColumnHasEdge(GrayView image, int x, int bottom, int top)
{
    for (int y = bottom + 1; y < top; ++y)
        if (image.get(x, y) != 0)
            return true;
    return false;
}

// Moves a side of the window inward by `step` while the line it stands on holds no edge. A
// window without an edge ends empty, the side one past its opposite (top + 1 for the bottom).
template <class LineHasEdge>
void MoveInward(int& side, int opposite, int step, LineHasEdge lineHasEdge)
{
    while ((opposite - side) * step >= 0 && !lineHasEdge(side))
        side += step;
}

// Each scan sets one side from the sides already set.
void ShrinkBottom(GrayView image, EdgeBox& c)
{
    MoveInward(c.bottom, c.top, 1, [&](int y) { return RowHasEdge(image, y, c.left, c.right); });
}

void ShrinkTop(GrayView image, EdgeBox& c)
{
    MoveInward(c.top, c.bottom, -1, [&](int y) { return RowHasEdge(image, y, c.left, c.right); });
}

void ShrinkLeft(GrayView image, EdgeBox& c)
{
    MoveInward(c.left, c.right, 1, [&](int x) { return ColumnHasEdge(image, x, c.bottom, c.top); });
}

void ShrinkRight(GrayView image, EdgeBox& c)
{
    MoveInward(c.right, c.left, -1,
               [&](int x) { return ColumnHasEdge(image, x, c.bottom, c.top); });
}

void ClearBorderLines(GrayView image, const EdgeBox& c)
{
    for (int x = c.left; x <= c.right; ++x) {
        image.set(x, c.top, 0);
        image.set(x, c.bottom, 0);
    }
    for (int y = c.bottom; y <= c.top; ++y) {
        image.set(c.left, y, 0);
        image.set(c.right, y, 0);
    }
}

// A 0 line on the window's border and a FRAME_VALUE line just outside; the outer line's
// corners stay as they are.
void DrawFrame(GrayView image, const EdgeBox& c)
{
    for (int x = c.left; x <= c.right; ++x) {
        image.set(x, c.top, 0);
        image.set(x, c.top + 1, FRAME_VALUE);
        image.set(x, c.bottom, 0);
        image.set(x, c.bottom - 1, FRAME_VALUE);
    }
    for (int y = c.bottom; y <= c.top; ++y) {
        image.set(c.left, y, 0);
        image.set(c.left - 1, y, FRAME_VALUE);
        image.set(c.right, y, 0);
        image.set(c.right + 1, y, FRAME_VALUE);
    }
}

void Reject(PlateCandidate& candidate, Rejection why)
{
    candidate.valid = false;
    candidate.rejection = why;
}

void RefineCandidate(GrayView fineEdge, PlateCandidate& c, LabelScratch& scratch)
{
    // the margin and widening of grouping came after its own size test, so test again
    if (std::abs(c.right - c.left) > MAX_PLATE_WIDTH_SHARE * fineEdge.width) {
        Reject(c, Rejection::WindowTooWide);
        return;
    }
    if (std::abs(c.top - c.bottom) > MAX_PLATE_HEIGHT_SHARE * fineEdge.height) {
        Reject(c, Rejection::WindowTooTall);
        return;
    }
    const int runLimit = static_cast<int>(RUN_LIMIT_SHARE * (c.top - c.bottom));
    CleanWindow(fineEdge, c.left, c.right, c.bottom, c.top, runLimit, scratch);

    ShrinkBottom(fineEdge, c);
    ShrinkTop(fineEdge, c);
    ShrinkLeft(fineEdge, c);
    ShrinkRight(fineEdge, c);
    ClearBorderLines(fineEdge, c);
    TrimColumns(fineEdge, c.left, c.right, c.bottom, c.top);
    if (c.left > c.right) {
        Reject(c, Rejection::NoEdgesLeft);
        return;
    }
    // bottom stays on its cleared line
    ShrinkTop(fineEdge, c);
    ShrinkLeft(fineEdge, c);
    ShrinkRight(fineEdge, c);

    const int height = c.top - c.bottom;
    if (height <= 0 || (c.right - c.left) / height < MIN_PLATE_ASPECT) {
        Reject(c, Rejection::NotPlateShaped);
        return;
    }
    c.top += ENLARGEMENT;
    c.left -= ENLARGEMENT;
    c.right += ENLARGEMENT;
    DrawFrame(fineEdge, c);
}

} // namespace

void RefineCandidates(GrayView fineEdge, std::vector<PlateCandidate>& candidates,
                      LabelScratch& scratch)
{
    for (PlateCandidate& candidate : candidates)
        if (candidate.valid)
            RefineCandidate(fineEdge, candidate, scratch);
}

} // namespace platelocate
