#pragma once

// The summary of a run over photographs with ground truth, and how the run was made.

#include "platelocate/locator.hpp"
#include "results/Truth.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace platelocate {

struct Summary
{
    // counted in 64 bits: the summary of many lines, or of a large corpus, may pass 2^31 plates
    std::int64_t photographs = 0; // read and located; failures are counted apart
    std::int64_t failed = 0;
    std::int64_t truthPlates = 0;
    std::int64_t foundPlates = 0;
    std::int64_t matchedStrict = 0;
    std::int64_t matchedLoose = 0;
    std::int64_t photographsHitStrict = 0; // with at least one plate matched at IoU 0.5
    std::int64_t truthFileMismatches = 0;  // photographs whose ground truth names another file
    std::int64_t truthFilesMissing = 0; // photographs without a ground-truth file (without a plate)
    std::int64_t videoFrames = 0;       // video frames located (they have no ground truth)
    std::int64_t videoFramesWithPlates = 0;
    // the score curve, summed; empty for a method without scores
    std::vector<std::int64_t> foundAtScore;
    std::vector<std::int64_t> matchedAtScore;
    bool read = false;           // the run read its plates: the summary tells how well
    std::int64_t readPlates = 0; // matched plates (IoU 0.5) that were read
    std::int64_t readExactly = 0;
    std::int64_t characterErrors = 0;
    std::int64_t truthCharacters = 0;
    // with --redact: photographs redacted, the truth plates their covered regions cover and the
    // share of the picture those take, summed over the photographs
    std::int64_t redactedPhotographs = 0;
    std::int64_t platesCovered = 0;
    double shareCoveredSum = 0;

    void Add(const PhotoScore& score);
    // A redacted photograph's coverage, beside Add of its score.
    void AddCoverage(const std::vector<int>& truthCovered, double shareCovered);
};

// A fraction from 0 to 1; 0 when nothing was counted.
double Fraction(std::int64_t count, std::int64_t total);
// One JSON object with the keys photographs, truth_plates, found_plates, recall_iou50,
// precision_iou50, recall_iou30, precision_iou30, photographs_hit_iou50, truth_file_mismatches,
// truth_files_missing, for a method that scores its plates score_curve (one object per point:
// min_score, found_plates, recall_iou50, precision_iou50), for a run that read its plates
// read_exactly (of the plates matched at IoU 0.5, the share read exactly), character_error_rate
// (of theirs) and read_exactly_end_to_end (of the truth plates, the share found and read
// exactly), for a run that redacts plates_covered (truth plates of which the covered regions
// cover at least 90%), plates_covered_share and picture_share_covered (on average over the
// photographs), then `moreFields` (text such as "\"version\":\"1.0\"") when given.
std::string SummaryJson(const Summary& summary, const std::string& moreFields = "");
std::string SummaryText(const Summary& summary);

// How a run was made: the version, the method and its own options, the settings that differ from
// the defaults (name and value, in the record's order) and the command line, the program's name
// first; as fields of a JSON object.
std::vector<std::pair<std::string, std::string>> ChangedSettings(const PipelineSettings& settings);
std::string ProvenanceJson(const LocateOptions& options,
                           const std::vector<std::string>& commandLine);

} // namespace platelocate
