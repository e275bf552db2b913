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
    // How sure the method is, from 0 to 1; none for the edge method, which does not score.
    std::optional<float> score;

    EdgeBox edges() const { return {left, right, top, bottom}; }
    // The rectangle within the photograph, as x, y, width, height: the one to crop with,
    // `photo(plate.box())`. Equals rawBox() but where that reaches past the photograph.
    cv::Rect box() const { return clipped; }
    // The printed values as x, y, width, height: x = left, y = bottom, width = right - left + 1,
    // height = top - bottom + 1. It may reach one pixel past the photograph's sides and top.
    cv::Rect rawBox() const { return {left, bottom, right - left + 1, top - bottom + 1}; }

    cv::Rect clipped; // rawBox() within the photograph, as LocatePlates sets it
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

private:
    struct Memory;
    std::unique_ptr<Memory> memory_;
    friend LocateResult LocatePlates(const cv::Mat&, const PipelineSettings&, Method,
                                     LocateScratch&);
};

// Runs the analysis of the program on `photo`: 8 or 16 bits with 1, 3 (BGR) or 4 (BGRA)
// channels, as cv::imread with cv::IMREAD_UNCHANGED gives it. With Method::Edges the plates
// equal the program's plate lines for the same file; Method::Learned gives a result with
// `error` set, since it needs a model: run it through PlateDetector (detector.hpp). Any other
// image, and settings that CheckSettings refuses, give a result with `error` set. Thread-safe as
// long as each thread passes its own scratch; the forms without one make one per call.
LocateResult LocatePlates(const cv::Mat& photo, const PipelineSettings& settings = {});
LocateResult LocatePlates(const cv::Mat& photo, const PipelineSettings& settings,
                          LocateScratch& scratch);
LocateResult LocatePlates(const cv::Mat& photo, const PipelineSettings& settings, Method method,
                          LocateScratch& scratch);

// The program's console line for a plate, "\n" included.
std::string PlateLine(const Plate& plate);

// The library's version, such as "0.1.0".
const char* Version();

} // namespace platelocate
