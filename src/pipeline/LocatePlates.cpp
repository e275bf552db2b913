#include "accurate/Accurate.h"
#include "pipeline/Pipeline.h"
#include "platelocate/platelocate.hpp"
#include "preprocess/Preprocess.h"
#include "rough/Rough.h"

#include <array>
#include <cassert>
#include <cstdint>
#include <cstdio>
#include <opencv2/core.hpp>
#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/imgproc.hpp>
#include <sstream>

namespace platelocate {

struct LocateScratch::Memory
{
    LabelScratch label;
    cv::Mat gray; // reused while photographs keep their size
};

LocateScratch::LocateScratch() : memory_(std::make_unique<Memory>()) {}
LocateScratch::~LocateScratch() = default;
LocateScratch::LocateScratch(LocateScratch&&) noexcept = default;
LocateScratch& LocateScratch::operator=(LocateScratch&&) noexcept = default;

namespace {

RejectionReason ReasonOf(Rejection rejection)
{
    switch (rejection) {
    case Rejection::None:
        return RejectionReason::None;
    case Rejection::TooFewMembers:
        return RejectionReason::TooFewMembers;
    case Rejection::GroupTooWide:
        return RejectionReason::GroupTooWide;
    case Rejection::GroupTooTall:
        return RejectionReason::GroupTooTall;
    case Rejection::WindowTooWide:
        return RejectionReason::WindowTooWide;
    case Rejection::WindowTooTall:
        return RejectionReason::WindowTooTall;
    case Rejection::NoEdgesLeft:
        return RejectionReason::NoEdgesLeft;
    case Rejection::NotPlateShaped:
        return RejectionReason::NotPlateShaped;
    }
    return RejectionReason::None;
}

// The program's console line "count = N" is the only place rough location reports how many
// character-shaped components it found.
int ComponentCount(const std::string& console)
{
    int count = 0;
    return std::sscanf(console.c_str(), "count = %d", &count) == 1 ? count : 0;
}

std::string UnsupportedFormat(const cv::Mat& photo)
{
    return "unsupported image format: " + std::to_string(photo.channels()) + " channels of " +
           cv::depthToString(photo.depth()) + ", want 8 or 16 bits with 1, 3 or 4 channels";
}

// Graying's plain integer mean of the three channels, for one row.
void MeanOfChannels(const std::uint8_t* bgr, std::uint8_t* gray, int width)
{
    int x = 0;
#if CV_SIMD
    // (b + g + r) * 21846 / 65536 truncates to (b + g + r) / 3 for every sum up to 765
    const cv::v_uint16 third = cv::vx_setall_u16(21846);
    for (; x + cv::v_uint8::nlanes <= width; x += cv::v_uint8::nlanes) {
        cv::v_uint8 b, g, r;
        cv::v_load_deinterleave(bgr + 3 * x, b, g, r);
        cv::v_uint16 b0, b1, g0, g1, r0, r1;
        cv::v_expand(b, b0, b1);
        cv::v_expand(g, g0, g1);
        cv::v_expand(r, r0, r1);
        cv::v_store(gray + x, cv::v_pack(cv::v_mul_hi(b0 + g0 + r0, third),
                                         cv::v_mul_hi(b1 + g1 + r1, third)));
    }
#endif
    for (; x < width; ++x)
        gray[x] = static_cast<std::uint8_t>((bgr[3 * x] + bgr[3 * x + 1] + bgr[3 * x + 2]) / 3);
}

} // namespace

void EqualizedGray(const cv::Mat& bgr, cv::Mat& gray)
{
    assert(bgr.type() == CV_8UC3);
    gray.create(bgr.size(), CV_8UC1);
    // four counters per value, so runs of one value do not wait on one counter
    std::array<std::array<std::int32_t, 256>, 4> counts{};
    for (int r = 0; r < bgr.rows; ++r) {
        std::uint8_t* out = gray.ptr<std::uint8_t>(r);
        MeanOfChannels(bgr.ptr<std::uint8_t>(r), out, bgr.cols);
        int c = 0;
        for (; c + 4 <= bgr.cols; c += 4) {
            ++counts[0][out[c]];
            ++counts[1][out[c + 1]];
            ++counts[2][out[c + 2]];
            ++counts[3][out[c + 3]];
        }
        for (; c < bgr.cols; ++c)
            ++counts[0][out[c]];
    }
    GrayHistogram histogram{};
    for (int v = 0; v < 256; ++v)
        histogram[v] = counts[0][v] + counts[1][v] + counts[2][v] + counts[3][v];
    std::array<std::uint8_t, 256> mapping =
        EqualizationTable(histogram, static_cast<std::int64_t>(bgr.rows) * bgr.cols);
    cv::LUT(gray, cv::Mat(1, 256, CV_8UC1, mapping.data()), gray);
}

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

bool RejectedByGrouping(RejectionReason reason)
{
    return reason == RejectionReason::TooFewMembers || reason == RejectionReason::GroupTooWide ||
           reason == RejectionReason::GroupTooTall;
}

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
    cv::Mat image = photo;
    if (!ToThreeChannels(image)) {
        result.error = UnsupportedFormat(photo);
        return result;
    }
    result.width = image.cols;
    result.height = image.rows;

    // The program writes the gray picture into all three channels and reloads its smoothed
    // bitmap as gray, which gives back any one channel: one channel carries it all here.
    LocateScratch::Memory& m = scratch.memory();
    EqualizedGray(image, m.gray);
    image.release();
    const cv::Mat smoothed = SmoothImage(m.gray);
    cv::Mat roughEdges = EdgeImage(smoothed, settings.roughCannyLow, settings.roughCannyHigh);

    std::ostringstream console;
    std::vector<PlateCandidate> candidates =
        RoughLocation(ViewOf(roughEdges), settings.Rough(), m.label, console);
    result.componentCount = ComponentCount(console.str());

    for (const PlateCandidate& c : candidates)
        result.candidates.push_back({c.id, c.memberCount, c.valid, c.left, c.right, c.top, c.bottom,
                                     ReasonOf(c.rejection)});
    // Without a valid candidate the program stops before refinement.
    if (!AnyValid(candidates))
        return result;

    roughEdges.release();
    cv::Mat fineEdges = EdgeImage(smoothed, settings.fineCannyLow, settings.fineCannyHigh);
    std::ostream discard(nullptr);
    RefineCandidates(ViewOf(fineEdges), candidates, m.label, discard);
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const PlateCandidate& c = candidates[i];
        if (!result.candidates[i].valid)
            continue;
        if (!c.valid) {
            result.candidates[i].rejection = ReasonOf(c.rejection);
            continue;
        }
        result.plates.push_back({c.id, c.memberCount, c.left, c.right, c.top, c.bottom,
                                 (c.right - c.left) / static_cast<double>(c.top - c.bottom)});
    }
    return result;
}

std::string PlateLine(const Plate& plate)
{
    char line[160];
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
