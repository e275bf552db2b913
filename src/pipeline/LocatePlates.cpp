/*
 * Turns a photograph into a list of plates plus a record of each candidate group. The overloads
 * all end in the one taking a method and scratch memory, which checks its input, brings the image
 * to three channels, runs the analysis and merges the two candidate lists that come back. Failures
 * are reported through the result's error text, so an empty plate list with no error means that
 * nothing was found. The remaining functions turn reasons and plates into text.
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
// Destructor and moves are defaulted here, after Memory is complete, because unique_ptr needs the
// full type to delete it. A moved-from scratch holds no memory and must not be passed to
// LocatePlates.
LocateScratch::~LocateScratch() = default;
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
    return {c.id, c.memberCount, c.valid, c.left, c.right, c.top, c.bottom, c.rejection};
}

} // namespace

const char* ReasonName(RejectionReason reason)
{
    switch (reason) {
    case RejectionReason::None:
        return "none";
    case RejectionReason::TooFewMembers:
        return "too_few_members";
    case RejectionReason::GroupTooWide:
        return "group_too_wide";
    case RejectionReason::GroupTooTall:
        return "group_too_tall";
    case RejectionReason::WindowTooWide:
        return "window_too_wide";
    case RejectionReason::WindowTooTall:
        return "window_too_tall";
    case RejectionReason::NoEdgesLeft:
        return "no_edges_left";
    case RejectionReason::NotPlateShaped:
        return "not_plate_shaped";
    }
    // Reached only by a value outside the enumerators; without a default label, compilers can warn
    // when a new reason lacks a case.
    return "none";
}

const char* ReasonText(RejectionReason reason)
{
    switch (reason) {
    case RejectionReason::None:
        return "accepted";
    case RejectionReason::TooFewMembers:
        return "fewer than two character components in the row";
    case RejectionReason::GroupTooWide:
        return "the row of characters is wider than 0.7 of the photograph";
    case RejectionReason::GroupTooTall:
        return "the row of characters is taller than half the photograph";
    case RejectionReason::WindowTooWide:
        return "the widened window is wider than 0.7 of the photograph";
    case RejectionReason::WindowTooTall:
        return "the window with its margins is taller than half the photograph";
    case RejectionReason::NoEdgesLeft:
        return "no edges were left in the window after cleaning";
    case RejectionReason::NotPlateShaped:
        return "what was left is less than four times as wide as high";
    }
    return "accepted";
}

// False for None as well, so a false result does not by itself mean that a later step rejected the
// candidate.
bool RejectedByGrouping(RejectionReason reason)
{
    return reason == RejectionReason::TooFewMembers || reason == RejectionReason::GroupTooWide ||
           reason == RejectionReason::GroupTooTall;
}

// Counts candidates that passed grouping. Refinement leaves the valid flag alone, so this can
// exceed the number of plates: three valid groups with one refused later give 3 here and 2 plates.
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
    return LocatePlates(photo, settings, Method::Edges, scratch);
}

LocateResult LocatePlates(const cv::Mat& photo, const PipelineSettings& settings,
                          LocateScratch& scratch)
{
    return LocatePlates(photo, settings, Method::Edges, scratch);
}

LocateResult LocatePlates(const cv::Mat& photo, const PipelineSettings& settings, Method method,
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
    // An empty text from the check means the settings are usable, and it leaves the error clear
    // for the steps below.
    if (result.error = CheckSettings(settings); !result.error.empty())
        return result;
    // Copies only the matrix header; the caller's photo stays available for the format message if
    // conversion fails.
    cv::Mat image = photo;
    if (!ToThreeChannels(image)) {
        result.error = UnsupportedFormat(photo);
        return result;
    }
    // The size is read before the image is moved into the analysis, and is already set when the
    // learned method is refused.
    result.width = image.cols;
    result.height = image.rows;
    switch (method) {
    case Method::Edges:
        break;
    case Method::Learned: // it needs a model, which a PlateDetector holds
        result.error = "the learned method runs through PlateDetector (platelocate/detector.hpp)";
        return result;
    }

    DiscardingSink keepNothing;
    const Analysis analysis =
        Analyse(std::move(image), settings, scratch.memory_->analysis, keepNothing);
    result.componentCount = analysis.componentCount;
    for (const PlateCandidate& c : analysis.grouped)
        result.candidates.push_back(RoughCandidateOf(c));
    if (!AnyValid(analysis.grouped))
        return result; // refinement never ran
    // Both lists are matched by index, so entry i must describe the same group in each. Groups
    // refused earlier keep their first reason; one refused by refinement gets its new reason but
    // stays valid in the result.
    for (std::size_t i = 0; i < analysis.candidates.size(); ++i) {
        const PlateCandidate& c = analysis.candidates[i];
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
    // snprintf cuts the text at 159 characters, leaving room for the terminator.
    std::snprintf(
        line, sizeof line, " Group $%d - %d: Left = %d, Right = %d, Top = %d, Bottom = %d\t %.3f\n",
        plate.group, plate.members, plate.left, plate.right, plate.top, plate.bottom, plate.ratio);
    return line;
}

const char* Version()
{
    return PLATELOCATE_VERSION;
}

} // namespace platelocate
