#pragma once

// platelocate as a library: the stages of `platelocate oldfile newfile` run in memory on a
// photograph, without files, windows or console output.
//
//     const cv::Mat photo = cv::imread("car.jpg", cv::IMREAD_UNCHANGED);
//     const platelocate::LocateResult result = platelocate::LocatePlates(photo);
//     for (const platelocate::Plate& plate : result.plates)
//         std::cout << platelocate::PlateLine(plate);
//
// Link with the CMake target platelocate::platelocate (find_package(platelocate)) or with
// `pkg-config --cflags --libs platelocate`.

#include <memory>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

namespace platelocate {

struct RoughSettings; // the rough-location part of the settings, inside the library

// The values the program hands to its stages, as compiled into `platelocate`. The show flags
// turn the program's preview windows on and off; the library never opens a window and ignores
// them.
struct PipelineSettings
{
    bool showOriginal = true;
    bool showGraying = true;
    bool showEqualization = true;
    bool showSmoothing = true;
    bool showCanny = true;
    bool showRoughLocation = true;
    bool showDisplay = true;
    bool showAccurateExtraction = true;
    double charRatioMin1 = 0.6; // first window of a character's height-to-width ratio
    double charRatioMax1 = 1.3;
    double charRatioMin2 = 1.4; // second window
    double charRatioMax2 = 3.7;
    int roughCannyLow = 150; // hysteresis thresholds of the rough edge pass
    int roughCannyHigh = 300;
    int fineCannyLow = 70; // and of the fine edge pass that refines the candidates
    int fineCannyHigh = 140;
    double peerWidthRatioMin = 0.1; // bounds of the size ratios of two peer characters
    double peerHeightRatioMax = 1.5;
    double peerHeightRatioMin = 0.6;

    RoughSettings Rough() const; // used by the library's stages only
};

// Which test rejected a candidate: grouping judges the row of characters, refinement the window
// that is left after cleaning the fine edge image.
enum class RejectionReason
{
    None,           // not rejected: the candidate became a plate
    TooFewMembers,  // grouping: fewer than two character components in the row
    GroupTooWide,   // grouping: the row is wider than 0.7 of the photograph
    GroupTooTall,   // grouping: the row is taller than half the photograph
    WindowTooWide,  // refinement: the widened window is wider than 0.7 of the photograph
    WindowTooTall,  // refinement: the window with its margins is taller than half of it
    NoEdgesLeft,    // refinement: nothing is left in the window after cleaning
    NotPlateShaped, // refinement: what is left is less than four times as wide as high
};

// A short stable name, such as "not_plate_shaped", and a sentence for people.
const char* ReasonName(RejectionReason reason);
const char* ReasonText(RejectionReason reason);
bool RejectedByGrouping(RejectionReason reason);

// Rows are counted from the top row of the photograph; `top` is the larger row index and
// `bottom` the smaller, as the program prints them. Rectangles include all four edges.

// One record per group number that rough location gave out, in group order.
struct RoughCandidate
{
    int group = 0;
    int members = 0;
    bool valid = false; // passed grouping's tests
    int left = 0;       // the rectangle after grouping, margin and widening included
    int right = 0;
    int top = 0;
    int bottom = 0;
    RejectionReason rejection = RejectionReason::None;
};

// A refined plate, each value as the program's plate line prints it.
struct Plate
{
    int group = 0;
    int members = 0;
    int left = 0;
    int right = 0;
    int top = 0;
    int bottom = 0;
    double ratio = 0; // (right - left) / (top - bottom)

    // The same rectangle as x, y, width, height: x = left, y = bottom, width = right - left + 1,
    // height = top - bottom + 1. It may reach one pixel past the photograph's sides and top.
    cv::Rect box() const { return {left, bottom, right - left + 1, top - bottom + 1}; }
};

struct LocateResult
{
    std::string error; // why the photograph could not be analysed; empty when it was
    int width = 0;
    int height = 0;
    int componentCount = 0;                 // character-shaped edge components, before filters
    std::vector<RoughCandidate> candidates; // every group, valid or not
    std::vector<Plate> plates;              // in the order the program prints them

    bool ok() const { return error.empty(); }
    int validCandidateCount() const;
};

// Working memory of the analysis, reused from one photograph to the next. One per thread: a
// scratch is never shared between calls that run at the same time.
class LocateScratch
{
public:
    LocateScratch();
    ~LocateScratch();
    LocateScratch(LocateScratch&&) noexcept;
    LocateScratch& operator=(LocateScratch&&) noexcept;

    struct Memory;
    Memory& memory() { return *memory_; }

private:
    std::unique_ptr<Memory> memory_;
};

// Runs the stages of the program on `photo`: 8 or 16 bits with 1, 3 (BGR) or 4 (BGRA)
// channels, as cv::imread with cv::IMREAD_UNCHANGED gives it. The plates equal the program's
// plate lines for the same file. Any other image gives a result with `error` set. Thread-safe
// as long as each thread passes its own scratch; the first form makes one per call.
LocateResult LocatePlates(const cv::Mat& photo, const PipelineSettings& settings = {});
LocateResult LocatePlates(const cv::Mat& photo, const PipelineSettings& settings,
                          LocateScratch& scratch);

// The program's console line for a plate, "\n" included.
std::string PlateLine(const Plate& plate);

// The library's version, such as "0.1.0".
const char* Version();

} // namespace platelocate
