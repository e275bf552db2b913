#pragma once

#include "platelocate/core.hpp"
#include "platelocate/platelocate.hpp"
#include "rough/GrayView.h"
#include "rough/Rough.h"

#include <cassert>
#include <opencv2/core.hpp>
#include <vector>

namespace platelocate {

// A view of a one-channel 8-bit image, honouring its row step.
inline GrayView ViewOf(cv::Mat& image)
{
    assert(image.type() == CV_8UC1);
    return {image.data, image.cols, image.rows, static_cast<int>(image.step)};
}

// The steps of the analysis, in the order it reaches them.
enum class Stage
{
    Gray,          // the plain mean of the photograph's channels
    Equalized,     // after histogram equalization
    Smoothed,      // after 3 x 3 smoothing
    RoughEdges,    // the rough edge image
    RoughLocation, // the rough edge image with only the candidates' components left
    Candidates,    // the overlay of the rough candidates
    FineEdges,     // the fine edge image, before refinement
    Refined,       // the fine edge image after refinement, the plates framed
    Plates,        // the overlay of the refined candidates
};

// What the analysis found so far.
struct Analysis
{
    int width = 0;
    int height = 0;
    int componentCount = 0;                 // character-shaped edge components, before filters
    std::vector<PlateCandidate> grouped;    // every candidate as grouping left it
    std::vector<PlateCandidate> candidates; // the same, refined once refinement has run
};

// Receives every stage's image as the analysis makes it. `image` may be replaced by an image of
// the same kind, which the analysis then goes on with (the program goes on with what its file
// holds). Returning false stops the analysis, but at FineEdges, where it skips refinement only.
// The overlays come with an empty image: a sink that makes them draws the candidates on its
// own copy of the photograph.
class StageSink
{
public:
    virtual ~StageSink() = default;
    virtual bool Take(Stage stage, cv::Mat& image, const Analysis& analysis) = 0;
    // A sink that makes overlays holds copies of the photograph while it does: the analysis
    // then gives back the memory it no longer needs before each overlay.
    virtual bool MakesOverlays() const { return false; }
};

// Keeps nothing.
class DiscardingSink : public StageSink
{
public:
    bool Take(Stage, cv::Mat&, const Analysis&) override { return true; }
};

// Working memory of the analysis, reused from one photograph to the next; one per thread. The
// stages size what they use (see LabelScratch); the analysis gives it back only for a sink that
// makes overlays, which holds copies of the photograph meanwhile.
struct AnalysisScratch
{
    LabelScratch label;
    cv::Mat gray; // reused while photographs keep their size

    // Before an overlay: the fill map (refinement sizes it again) and the gray picture.
    void ReleaseForOverlay()
    {
        label.Release();
        gray.release();
    }
};

// The whole analysis of `photo` (three 8-bit channels), handing every stage's image to `sink`.
// Stops after rough location when no candidate is valid. Releases `photo` once it is grayed.
Analysis Analyse(cv::Mat photo, const PipelineSettings& settings, AnalysisScratch& scratch,
                 StageSink& sink);

// The plate of a refined candidate in a photograph of `width` x `height` pixels, with the
// ratio the plate line prints and its box clipped to the photograph.
Plate PlateOf(const PlateCandidate& candidate, int width = 0, int height = 0);

} // namespace platelocate
