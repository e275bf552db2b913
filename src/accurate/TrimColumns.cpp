/*
 * Empties the parts of a window that wide vertical gaps cut off from its middle, changing only
 * pixels, not the window's sides. Columns with a single edge pixel are cleared first so that
 * specks cannot break up a gap; then each half is scanned from its outer side to the middle.
 */
#include "accurate/Accurate.h"

namespace platelocate {

namespace {

void ClearColumns(GrayView image, int firstColumn, int lastColumn, int bottom, int top)
{
    for (int x = firstColumn; x <= lastColumn; ++x)
        for (int y = bottom; y <= top; ++y)
            image.set(x, y, 0);
}

// A column holding a single edge pixel in the window loses it.
void ClearLonePixels(GrayView image, int left, int right, int bottom, int top)
{
    for (int x = left; x <= right; ++x) {
        int count = 0;
        int lastRow = bottom;
        for (int y = bottom; y <= top && count <= 1; ++y)
            if (image.get(x, y) == EDGE_PIXEL) {
                ++count;
                lastRow = y;
            }
        if (count == 1)
            image.set(x, lastRow, 0);
    }
}

// When a clear run of at least gapLimit columns ends, everything from cutStart through the run
// goes, the strokes outside it included. With left 0, gapLimit 7 and edges in columns 3 and 12
// only, the run 4 to 11 clears columns 0 to 11.
void TrimLeftSide(GrayView image, int left, int middle, int bottom, int top, int gapLimit)
{
    int run = 0;
    int cutStart = left;
    for (int c = left; c <= middle; ++c) {
        if (IsColumnClear(image, c, top, bottom)) {
            ++run;
            continue;
        }
        if (run >= gapLimit) {
            ClearColumns(image, cutStart, c - 1, bottom, top);
            cutStart = c;
        }
        run = 0;
    }
    // A gap still open at the middle empties the whole half.
    if (run >= gapLimit)
        ClearColumns(image, cutStart, middle, bottom, top);
}

void TrimRightSide(GrayView image, int right, int middle, int bottom, int top, int gapLimit)
{
    int run = 0;
    int cutStart = right;
    for (int c = right; c >= middle; --c) {
        if (IsColumnClear(image, c, top, bottom)) {
            ++run;
            continue;
        }
        if (run >= gapLimit) {
            ClearColumns(image, c + 1, cutStart, bottom, top);
            cutStart = c;
        }
        run = 0;
    }
    if (run >= gapLimit)
        ClearColumns(image, middle, cutStart, bottom, top);
}

} // namespace

// Takes top before bottom, unlike its neighbours here.
bool IsColumnClear(GrayView image, int column, int top, int bottom)
{
    for (int y = bottom; y <= top; ++y)
        if (image.get(column, y) == EDGE_PIXEL)
            return false;
    return true;
}

// 30 rows give 20, 31 and 32 give 21, 33 gives 22.
int GapLimit(int windowHeight)
{
    // the gap limit grows with the window height, by two columns every three rows
    return 2 * (windowHeight / 3) + (windowHeight % 3 != 0 ? 1 : 0);
}

void TrimColumns(GrayView image, int left, int right, int bottom, int top)
{
    ClearLonePixels(image, left, right, bottom, top);
    const int gapLimit = GapLimit(top - bottom + 1);
    const int middle = (left + right) / 2;
    TrimLeftSide(image, left, middle, bottom, top, gapLimit);
    TrimRightSide(image, right, middle, bottom, top, gapLimit);
}

} // namespace platelocate
