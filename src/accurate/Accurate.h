#pragma once

#include "rough/GrayView.h"
#include "rough/Rough.h"

#include <cstdint>
#include <vector>

namespace platelocate {

constexpr std::uint8_t FRAME_VALUE = 150;

// Removes long horizontal runs, the window's border and every component that cannot be a
// character of the row. Windows may reach past the image; only pixels inside change.
void CleanWindow(GrayView image, int left, int right, int bottom, int top, int runLimit,
                 LabelScratch& scratch);

// True when no pixel of `column` in rows `bottom` to `top` is 255.
bool IsColumnClear(GrayView image, int column, int top, int bottom);

// How many clear columns in a row make a gap, for a window `windowHeight` rows high.
int GapLimit(int windowHeight);

// Clears lone pixels of a column and whatever a wide gap cuts off at the window's sides.
void TrimColumns(GrayView image, int left, int right, int bottom, int top);

// Refines every valid candidate, in list order, on the one fine edge image: clean, shrink, trim,
// shrink, shape test, enlarge and frame. Rejected candidates lose `valid`.
void RefineCandidates(GrayView fineEdge, std::vector<PlateCandidate>& candidates,
                      LabelScratch& scratch);

} // namespace platelocate
