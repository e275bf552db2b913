#pragma once

#include "rough/Rough.h"

#include <opencv2/core.hpp>
#include <vector>

namespace platelocate {

// Draws the one-pixel outline of every valid candidate in pure red; pixels past the image are
// left out. `image` has three 8-bit channels.
void DrawCandidates(cv::Mat& image, const std::vector<PlateCandidate>& candidates);

} // namespace platelocate
