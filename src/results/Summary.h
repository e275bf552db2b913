#pragma once

// The summary of a run over photographs with ground truth, and how the run was made.

#include "platelocate/locator.hpp"
#include "results/Truth.h"

#include <string>
#include <utility>
#include <vector>

namespace platelocate {

struct Summary
{
    int photographs = 0; // read and located; failures are counted apart
    int failed = 0;
    int truthPlates = 0;
    int foundPlates = 0;
    int matchedStrict = 0;
    int matchedLoose = 0;
    int photographsHitStrict = 0; // with at least one plate matched at IoU 0.5
    int truthFileMismatches = 0;  // photographs whose ground truth names another file
    int videoFrames = 0;          // video frames located (they have no ground truth)
    int videoFramesWithPlates = 0;
    std::vector<int> foundAtScore; // the score curve, summed; empty for a method without scores
    std::vector<int> matchedAtScore;
    // with --redact: photographs redacted, the truth plates their covered regions cover and the
    // share of the picture those take, summed over the photographs
    int redactedPhotographs = 0;
    int platesCovered = 0;
    double shareCoveredSum = 0;

    void Add(const PhotoScore& score);
    // A redacted photograph's coverage, beside Add of its score.
    void AddCoverage(const std::vector<int>& truthCovered, double shareCovered);
};

// A fraction from 0 to 1; 0 when nothing was counted.
double Fraction(int count, int total);
// One JSON object with the keys photographs, truth_plates, found_plates, recall_iou50,
// precision_iou50, recall_iou30, precision_iou30, photographs_hit_iou50, truth_file_mismatches,
// for a method that scores its plates score_curve (one object per point: min_score,
// found_plates, recall_iou50, precision_iou50), for a run that redacts plates_covered (truth
// plates of which the covered regions cover at least 90%), plates_covered_share and
// picture_share_covered (on average over the photographs), then `moreFields` (text such as
// "\"version\":\"1.0\"") when given.
std::string SummaryJson(const Summary& summary, const std::string& moreFields = "");
std::string SummaryText(const Summary& summary);

// How a run was made: the version, the method and its own options when it is not the default
// one, the settings that differ from the defaults (name and value, in the record's order) and the
// command line, the program's name first; as fields of a JSON object.
std::vector<std::pair<std::string, std::string>> ChangedSettings(const PipelineSettings& settings);
std::string ProvenanceJson(const LocateOptions& options,
                           const std::vector<std::string>& commandLine);

} // namespace platelocate
