/*
 * Finds plates in a photograph and reports both the rough candidates and the plates that survive
 * refinement. LocatePlates checks its input, converts it to 8-bit BGR, runs Analyse on it and
 * merges the two candidate lists that come back into one LocateResult. Bad input is reported
 * through the result's error text, with the candidate and plate lists left empty. Working memory
 * lives in a LocateScratch, which a caller may keep across calls.
 */
#include "analysis/Analysis.h"
#include "platelocate/platelocate.hpp"
#include "preprocess/Preprocess.h"

#include <cstdio>
#include <opencv2/core.hpp>

namespace platelocate {

struct LocateScratch::Memory
{
    AnalysisScratch analysis;
};

LocateScratch::LocateScratch() : memory_(std::make_unique<Memory>()) {}
// Defaulted here, where Memory is a complete type, because unique_ptr needs that to delete it.
LocateScratch::~LocateScratch() = default;
// A moved-from scratch holds a null memory_, and LocatePlates dereferences it, so assign a new
// scratch to it before using it there again.
LocateScratch::LocateScratch(LocateScratch&&) noexcept = default;
LocateScratch& LocateScratch::operator=(LocateScratch&&) noexcept = default;

namespace {

std::string UnsupportedFormat(const cv::Mat& photo)
{
    return "unsupported image format: " + std::to_string(photo.channels()) + " channels of " +
           cv::depthToString(photo.depth()) + ", want 8 or 16 bits with 1, 3 or 4 channels";
}

RoughCandidate RoughCandidateOf(const PlateCandidate& c)
{
    // Filled by position, so this order must follow the field order of RoughCandidate.
    return {c.id, c.memberCount, c.valid, c.left, c.right, c.top, c.bottom, c.rejection};
}

// Every reason with its stable name and its sentence, in the enumeration's order.
struct ReasonWords
{
    RejectionReason reason;
    const char* name;
    const char* text;
};

// Lookup compares the reason, not the index, but None must stay first because ReasonOf falls back
// to entry 0.
constexpr ReasonWords REASON_WORDS[] = {
    {RejectionReason::None, "none", "accepted"},
    {RejectionReason::TooFewMembers, "too_few_members",
     "fewer than two character components in the row"},
    {RejectionReason::GroupTooWide, "group_too_wide",
     "the row of characters is wider than 0.7 of the photograph"},
    {RejectionReason::GroupTooTall, "group_too_tall",
     "the row of characters is taller than half the photograph"},
    {RejectionReason::WindowTooWide, "window_too_wide",
     "the widened window is wider than 0.7 of the photograph"},
    {RejectionReason::WindowTooTall, "window_too_tall",
     "the window with its margins is taller than half the photograph"},
    {RejectionReason::NoEdgesLeft, "no_edges_left",
     "no edges were left in the window after cleaning"},
    {RejectionReason::NotPlateShaped, "not_plate_shaped",
     "what was left is less than four times as wide as high"},
};

// A value outside the enumeration reads as None.
const ReasonWords& ReasonOf(RejectionReason reason)
{
    for (const ReasonWords& words : REASON_WORDS)
        if (words.reason == reason)
            return words;
    return REASON_WORDS[0];
}

} // namespace

const char* ReasonName(RejectionReason reason)
{
    return ReasonOf(reason).name;
}

const char* ReasonText(RejectionReason reason)
{
    return ReasonOf(reason).text;
}

bool RejectedByGrouping(RejectionReason reason)
{
    return reason == RejectionReason::TooFewMembers || reason == RejectionReason::GroupTooWide ||
           reason == RejectionReason::GroupTooTall;
}

// Counts what grouping accepted: refinement changes a candidate's rejection but not its valid
// flag. With three candidates, one refused by grouping and one by refinement, this gives 2 while
// plates holds 1.
int LocateResult::validCandidateCount() const
{
    int count = 0;
    for (const RoughCandidate& candidate : candidates)
        count += candidate.valid ? 1 : 0;
    return count;
}

LocateResult LocatePlates(const cv::Mat& photo, const PipelineSettings& settings)
{
    LocateScratch scratch;
    return LocatePlates(photo, settings, scratch);
}

LocateResult LocatePlates(const cv::Mat& photo, const PipelineSettings& settings,
                          LocateScratch& scratch)
{
    LocateResult result;
    if (photo.empty()) {
        result.error = "empty image";
        return result;
    }
    if (photo.dims != 2) {
        result.error = "not a two-dimensional image";
        return result;
    }
    // An empty string from CheckSettings means the settings are accepted.
    if (result.error = CheckSettings(settings); !result.error.empty())
        return result;
    cv::Mat image;
    if (!ToEightBitBgr(photo, image)) {
        result.error = UnsupportedFormat(photo);
        return result;
    }
    // Taken before image is moved into Analyse, after which it must not be read.
    result.width = image.cols;
    result.height = image.rows;

    DiscardingSink keepNothing;
    const Analysis analysis =
        Analyse(std::move(image), settings, scratch.memory_->analysis, keepNothing);
    result.componentCount = analysis.componentCount;
    for (const PlateCandidate& c : analysis.grouped)
        result.candidates.push_back(RoughCandidateOf(c));
    if (!AnyValid(analysis.grouped))
        return result; // refinement never ran
    // The same index must mean the same candidate in both lists, since refined outcomes are
    // written back by position.
    for (std::size_t i = 0; i < analysis.candidates.size(); ++i) {
        const PlateCandidate& c = analysis.candidates[i];
        // Refused by grouping already, so its first reason stands.
        if (!result.candidates[i].valid)
            continue;
        if (!c.valid) {
            result.candidates[i].rejection = c.rejection;
            continue;
        }
        result.plates.push_back(PlateOf(c, result.width, result.height));
    }
    return result;
}

std::string PlateLine(const Plate& plate)
{
    char line[160];
    // Output beyond 159 characters is cut, still terminated, and would lose the final newline.
    std::snprintf(
        line, sizeof line, " Group $%d - %d: Left = %d, Right = %d, Top = %d, Bottom = %d\t %.3f\n",
        plate.group, plate.members, plate.left, plate.right, plate.top, plate.bottom, plate.ratio);
    return line;
}

} // namespace platelocate
