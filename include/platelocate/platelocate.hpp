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

#include "platelocate/core.hpp"

#include <memory>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <vector>

namespace platelocate {

// Rows are counted from the top row of the photograph; `top` is the larger row index and
// `bottom` the smaller, as the program prints them. Rectangles include all four edges; each
// record keeps its rectangle in four fields of its own and gives it as one EdgeBox (core.hpp)
// through edges().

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

    EdgeBox edges() const { return {left, right, top, bottom}; }
};

// A plate: for the edge method a refined plate, each value as the program's plate line prints
// it; for a method that finds boxes, the box in the same convention (left = x, right =
// x + width - 1, bottom = y, top = y + height - 1), group and members 0.
struct Plate
{
    int group = 0;
    int members = 0;
    int left = 0;
    int right = 0;
    int top = 0;
    int bottom = 0;
    double ratio = 0; // (right - left) / (top - bottom)
    // How sure the method is, from 0 to 1; none for the edge method, which does not score.
    std::optional<float> score;
    // Its text, when the locator's options read the plates (LocateOptions::read).
    std::optional<PlateText> reading;

    EdgeBox edges() const { return {left, right, top, bottom}; }
    // The rectangle within the photograph, as x, y, width, height: the one to crop with,
    // `photo(plate.box())`. Equals rawBox() but where that reaches past the photograph.
    cv::Rect box() const { return clipped; }
    // The printed values as x, y, width, height: x = left, y = bottom, width = right - left + 1,
    // height = top - bottom + 1. It may reach one pixel past the photograph's sides and top.
    cv::Rect rawBox() const { return {left, bottom, right - left + 1, top - bottom + 1}; }

    cv::Rect clipped; // rawBox() within the photograph, as LocatePlates sets it
};

// What a method found in one photograph; the same record for every method.
struct LocateResult
{
    std::string error; // why the photograph could not be analysed; empty when it was
    Method method = Method::Edges;
    int width = 0;
    int height = 0;
    std::vector<Plate> plates; // the edge method's in the order the program prints them, a
                               // scoring method's best score first
    // The edge method's rough location: character-shaped edge components before the filters,
    // and every group, valid or not. Empty for the other methods.
    int componentCount = 0;
    std::vector<RoughCandidate> candidates;
    // A method that scores its boxes gives as plates the boxes of at least `minScore`, and the
    // boxes it looked at below that, down to `scoreFloor`, in `belowMinScore`, best first. A
    // method without scores leaves `minScore` empty.
    std::optional<float> minScore;
    float scoreFloor = 0;
    std::vector<Plate> belowMinScore;
    bool read = false; // every plate was read (each has its reading)

    bool ok() const { return error.empty(); }
    bool scored() const { return minScore.has_value(); }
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

private:
    struct Memory;
    std::unique_ptr<Memory> memory_;
    friend LocateResult LocatePlates(const cv::Mat&, const PipelineSettings&, LocateScratch&);
};

// The edge method: runs the analysis of the program on `photo`, 8 or 16 bits with 1, 3 (BGR) or
// 4 (BGRA) channels, as cv::imread with cv::IMREAD_UNCHANGED gives it. The plates equal the
// program's plate lines for the same file. Any other image, and settings that CheckSettings
// refuses, give a result with `error` set. Thread-safe as long as each thread passes its own
// scratch; the form without one makes one per call. A Locator (locator.hpp) runs every method.
LocateResult LocatePlates(const cv::Mat& photo, const PipelineSettings& settings = {});
LocateResult LocatePlates(const cv::Mat& photo, const PipelineSettings& settings,
                          LocateScratch& scratch);

// The program's console line for a plate, "\n" included.
std::string PlateLine(const Plate& plate);

// The library's version, such as "0.1.0".
const char* Version();

} // namespace platelocate
