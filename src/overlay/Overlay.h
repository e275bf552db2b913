#pragma once

#include "preprocess/Preprocess.h"
#include "rough/Rough.h"

#include <iosfwd>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

namespace platelocate {

// Draws the one-pixel outline of every valid candidate in pure red; pixels past the image are
// left out. `image` has three 8-bit channels.
void DrawCandidates(cv::Mat& image, const std::vector<PlateCandidate>& candidates);

// Saves `image` as `name`, reads it back, draws the valid candidates on that copy, previews it
// as "Display" and saves it again under the same name. `image` itself is never changed.
void DisplayCandidates(const cv::Mat& image, const std::string& name,
                       const std::vector<PlateCandidate>& candidates, bool show, const StageIo& io,
                       std::ostream& err);

} // namespace platelocate
