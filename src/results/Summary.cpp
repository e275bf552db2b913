/*
 * Adds up the scores of single photographs and writes the totals as JSON or as text to read. Only
 * sums are kept and the rates are divided out on writing, so recall and precision weigh each plate
 * alike instead of averaging the photographs' rates. The counts of failures, of missing or
 * mismatched truth files and of video frames, and the flag for reading, are not touched by the
 * adding methods and must be set from outside.
 */
#include "results/Summary.h"

#include "results/Json.h"

#include <sstream>

namespace platelocate {

void Summary::Add(const PhotoScore& score)
{
    ++photographs;
    truthPlates += score.truthPlates;
    foundPlates += score.foundPlates;
    matchedStrict += score.matchedStrict;
    matchedLoose += score.matchedLoose;
    // Counts the photograph once however many plates match: three matches add 3 to matchedStrict
    // but 1 here.
    photographsHitStrict += score.matchedStrict > 0 ? 1 : 0;
    readPlates += score.readPlates;
    readExactly += score.readExactly;
    characterErrors += score.characterErrors;
    truthCharacters += score.truthCharacters;
    // A photograph without a score curve is passed over, so the totals stay empty until the first
    // curve arrives, and both reports leave the curve out while they are empty. The size check
    // also keeps the indexing below in range.
    if (score.foundAtScore.size() == CURVE_POINTS && score.matchedAtScore.size() == CURVE_POINTS) {
        // The first curve makes the vectors grow from empty to zeros; later calls keep the sums.
        foundAtScore.resize(CURVE_POINTS);
        matchedAtScore.resize(CURVE_POINTS);
        for (int point = 0; point < CURVE_POINTS; ++point) {
            foundAtScore[point] += score.foundAtScore[point];
            matchedAtScore[point] += score.matchedAtScore[point];
        }
    }
}

// Leaves truthPlates alone, so the share of plates covered is right only when the photograph's
// score also went through Add.
void Summary::AddCoverage(const std::vector<int>& truthCovered, double shareCovered)
{
    ++redactedPhotographs;
    for (const int covered : truthCovered)
        platesCovered += covered;
    shareCoveredSum += shareCovered;
}

double Fraction(std::int64_t count, std::int64_t total)
{
    // Without the check an empty run would divide 0 by 0, and JSON has no way to write the
    // resulting NaN.
    return total > 0 ? static_cast<double>(count) / static_cast<double>(total) : 0.0;
}

namespace {

// Returns its fields with a leading comma, or nothing at all, so that SummaryJson can append the
// result unconditionally; the two functions below follow the same rule.
std::string CurveJson(const Summary& s)
{
    if (s.foundAtScore.empty())
        return "";
    std::string json = ",\"score_curve\":[";
    // Recall divides by the same truth total at each point, precision by the plates found at that
    // point: 10 truth plates, 8 found and 6 matched give 0.6 and 0.75.
    for (int point = 0; point < CURVE_POINTS; ++point)
        json +=
            std::string(point > 0 ? "," : "") +
            "{\"min_score\":" + FixedNumber(CurveScore(point), 1) +
            ",\"found_plates\":" + std::to_string(s.foundAtScore[point]) +
            ",\"recall_iou50\":" + JsonNumber(Fraction(s.matchedAtScore[point], s.truthPlates)) +
            ",\"precision_iou50\":" +
            JsonNumber(Fraction(s.matchedAtScore[point], s.foundAtScore[point])) + "}";
    return json + "]";
}

std::string ReadingJson(const Summary& s)
{
    if (!s.read)
        return "";
    // The two exact rates share a numerator: with 20 truth plates, 16 read and 12 read exactly,
    // they are 0.75 and 0.6. The error rate can pass 1, as reading "ABC" for a truth of "A" makes
    // 2 errors over 1 character.
    return ",\"read_exactly\":" + JsonNumber(Fraction(s.readExactly, s.readPlates)) +
           ",\"character_error_rate\":" +
           JsonNumber(Fraction(s.characterErrors, s.truthCharacters)) +
           ",\"read_exactly_end_to_end\":" + JsonNumber(Fraction(s.readExactly, s.truthPlates));
}

std::string CoverageJson(const Summary& s)
{
    // Returning here also keeps the average below from dividing by zero.
    if (s.redactedPhotographs == 0)
        return "";
    return ",\"plates_covered\":" + std::to_string(s.platesCovered) +
           ",\"plates_covered_share\":" + JsonNumber(Fraction(s.platesCovered, s.truthPlates)) +
           ",\"picture_share_covered\":" + JsonNumber(s.shareCoveredSum / s.redactedPhotographs);
}

} // namespace

// The extra fields are inserted as they are, so they must be valid JSON members without a leading
// comma. The object ends with a newline, which makes it a whole line of output.
std::string SummaryJson(const Summary& s, const std::string& moreFields)
{
    return "{\"photographs\":" + std::to_string(s.photographs) +
           ",\"truth_plates\":" + std::to_string(s.truthPlates) +
           ",\"found_plates\":" + std::to_string(s.foundPlates) +
           ",\"recall_iou50\":" + JsonNumber(Fraction(s.matchedStrict, s.truthPlates)) +
           ",\"precision_iou50\":" + JsonNumber(Fraction(s.matchedStrict, s.foundPlates)) +
           ",\"recall_iou30\":" + JsonNumber(Fraction(s.matchedLoose, s.truthPlates)) +
           ",\"precision_iou30\":" + JsonNumber(Fraction(s.matchedLoose, s.foundPlates)) +
           ",\"photographs_hit_iou50\":" +
           JsonNumber(Fraction(s.photographsHitStrict, s.photographs)) +
           ",\"truth_file_mismatches\":" + std::to_string(s.truthFileMismatches) +
           ",\"truth_files_missing\":" + std::to_string(s.truthFilesMissing) +
           (s.videoFrames > 0
                ? ",\"video_frames\":" + std::to_string(s.videoFrames) +
                      ",\"video_frames_with_plates\":" + std::to_string(s.videoFramesWithPlates)
                : "") +
           CurveJson(s) + ReadingJson(s) + CoverageJson(s) +
           (moreFields.empty() ? "" : "," + moreFields) + "}\n";
}

std::string SummaryText(const Summary& s)
{
    const auto fraction = [](int count, int total) {
        return FixedNumber(Fraction(count, total), 3);
    };
    std::ostringstream text;
    text << "photographs: " << s.photographs << " located, " << s.failed << " could not be read\n"
         << "plates: " << s.truthPlates << " in the ground truth, " << s.foundPlates << " found ("
         << FixedNumber(Fraction(s.foundPlates, s.photographs), 2) << " per photograph, truth "
         << FixedNumber(Fraction(s.truthPlates, s.photographs), 2) << ")\n"
         << "recall:    " << fraction(s.matchedStrict, s.truthPlates) << " at IoU 0.5, "
         << fraction(s.matchedLoose, s.truthPlates) << " at IoU 0.3 (" << s.matchedStrict << " and "
         << s.matchedLoose << " of " << s.truthPlates << " truth plates)\n"
         << "precision: " << fraction(s.matchedStrict, s.foundPlates) << " at IoU 0.5, "
         << fraction(s.matchedLoose, s.foundPlates) << " at IoU 0.3 (of " << s.foundPlates
         << " found plates)\n"
         << "photographs with a correct plate (IoU 0.5): " << s.photographsHitStrict << " of "
         << s.photographs << " (" << fraction(s.photographsHitStrict, s.photographs) << ")\n";
    if (s.videoFrames > 0)
        text << "video frames: " << s.videoFrames << " located, plates on "
             << s.videoFramesWithPlates << " (no ground truth)\n";
    if (!s.foundAtScore.empty()) {
        text << "at each minimum score, IoU 0.5:";
        // Points 0, 3 and 6 start a new line, which lays the nine points out in three rows.
        for (int point = 0; point < CURVE_POINTS; ++point)
            text << (point % 3 == 0 ? "\n  " : "   ") << FixedNumber(CurveScore(point), 1)
                 << " recall " << fraction(s.matchedAtScore[point], s.truthPlates) << " precision "
                 << fraction(s.matchedAtScore[point], s.foundAtScore[point]);
        text << "\n";
    }
    // Depends on the flag, not on a count, so a run that read plates but matched none still prints
    // this part, with zeros.
    if (s.read)
        text << "read exactly: " << fraction(s.readExactly, s.readPlates) << " of the "
             << s.readPlates << " plates matched at IoU 0.5 (character error rate "
             << fraction(s.characterErrors, s.truthCharacters) << "); end to end "
             << fraction(s.readExactly, s.truthPlates) << " of " << s.truthPlates
             << " truth plates found and read exactly\n";
    // The sum holds fractions, hence the factor 100: 0.3 summed over 4 photographs is 7.5%.
    if (s.redactedPhotographs > 0)
        text << "redaction: " << s.platesCovered << " of " << s.truthPlates
             << " truth plates covered (" << fraction(s.platesCovered, s.truthPlates) << "), "
             << FixedNumber(100 * s.shareCoveredSum / s.redactedPhotographs, 2)
             << "% of the picture covered on average\n";
    if (s.truthFileMismatches > 0)
        text << "warning: " << s.truthFileMismatches
             << (s.truthFileMismatches == 1 ? " photograph has" : " photographs have")
             << " ground truth that names another file\n";
    if (s.truthFilesMissing > 0)
        text << "warning: " << s.truthFilesMissing
             << (s.truthFilesMissing == 1 ? " photograph has" : " photographs have")
             << " no ground-truth file (counted as without a plate)\n";
    return text.str();
}

} // namespace platelocate
