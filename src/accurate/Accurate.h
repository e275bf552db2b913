#pragma once

#include "preprocess/Preprocess.h"
#include "rough/GrayView.h"
#include "rough/Rough.h"

#include <cstdint>
#include <iosfwd>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

namespace platelocate {

constexpr std::uint8_t FRAME_VALUE = 150;
constexpr const char* FINE_EDGE_FILE = "temp_Binary.jpg"; // in the current directory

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

// Refines every candidate, in list order, on the one fine edge image: clean, shrink, trim,
// shrink, shape test, enlarge, frame and print. Rejected candidates lose `valid`.
void RefineCandidates(GrayView fineEdge, std::vector<PlateCandidate>& candidates,
                      LabelScratch& scratch, std::ostream& out);

// The stage: makes the fine edge image of `smoothedImage`, writes it raw as FINE_EDGE_FILE,
// refines the candidates, writes the result as `outputName` and previews it.
void AccurateExtraction(const cv::Mat& smoothedImage, int cannyLow, int cannyHigh,
                        std::vector<PlateCandidate>& candidates, const std::string& outputName,
                        bool show, const StageIo& io, LabelScratch& scratch, std::ostream& out,
                        std::ostream& err);

} // namespace platelocate
