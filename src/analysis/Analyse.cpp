/*
 * Turns a photograph into plate candidates through a chain of images, offering each to the sink
 * before the next step reads it. Both edge images come from the same smoothed picture, which
 * therefore has to outlive the rough one: the rough edges yield the candidates, the fine edges
 * serve to refine them.
 */
#include "accurate/Accurate.h"
#include "analysis/Analysis.h"
#include "preprocess/Preprocess.h"

namespace platelocate {

Analysis Analyse(cv::Mat photo, const PipelineSettings& settings, AnalysisScratch& scratch,
                 StageSink& sink)
{
    assert(photo.type() == CV_8UC3);
    Analysis analysis;
    analysis.width = photo.cols;
    analysis.height = photo.rows;
    cv::Mat none;
    const auto overlay = [&](Stage stage) {
        if (sink.MakesOverlays())
            scratch.ReleaseForOverlay();
        return sink.Take(stage, none, analysis);
    };

    GrayHistogram histogram{};
    Graying(photo, scratch.gray, histogram);
    // Drops only this function's reference; the pixels are freed here if no other cv::Mat shares
    // them.
    photo.release();
    cv::Mat& gray = scratch.gray;
    if (!sink.Take(Stage::Gray, gray, analysis))
        return analysis;
    HistogramEqualization(histogram, gray);
    if (!sink.Take(Stage::Equalized, gray, analysis))
        return analysis;
    cv::Mat smoothed = SmoothImage(gray);
    if (!sink.Take(Stage::Smoothed, smoothed, analysis))
        return analysis;
    cv::Mat edges = EdgeImage(smoothed, settings.roughCannyLow, settings.roughCannyHigh);
    if (!sink.Take(Stage::RoughEdges, edges, analysis))
        return analysis;

    RoughResult rough = RoughLocation(ViewOf(edges), settings, scratch.label);
    analysis.componentCount = rough.componentCount;
    analysis.grouped = std::move(rough.candidates);
    analysis.candidates = analysis.grouped;
    // The sink is asked first, so it gets this stage even when no candidate is valid.
    if (!sink.Take(Stage::RoughLocation, edges, analysis) || !AnyValid(analysis.candidates))
        return analysis;
    edges.release();
    if (!overlay(Stage::Candidates))
        return analysis;

    cv::Mat fineEdges = EdgeImage(smoothed, settings.fineCannyLow, settings.fineCannyHigh);
    // A refusal here still leads to the Plates overlay, with the candidates unrefined.
    if (sink.Take(Stage::FineEdges, fineEdges, analysis)) {
        RefineCandidates(ViewOf(fineEdges), analysis.candidates, scratch.label);
        if (!sink.Take(Stage::Refined, fineEdges, analysis))
            return analysis;
    }
    smoothed.release();
    fineEdges.release();
    overlay(Stage::Plates);
    return analysis;
}

// The ratio divides differences of the sides, not pixel counts: left 100, right 200, bottom 50 and
// top 70 give 100 / 20 = 5. Top must differ from bottom, as it does in a candidate that refinement
// left valid.
Plate PlateOf(const PlateCandidate& c, int width, int height)
{
    Plate plate{c.id,
                c.memberCount,
                c.left,
                c.right,
                c.top,
                c.bottom,
                (c.right - c.left) / static_cast<double>(c.top - c.bottom),
                std::nullopt,
                std::nullopt,
                {}};
    // enlarged after refinement, the printed rectangle may reach a pixel or two past the sides
    plate.clipped = plate.rawBox() & cv::Rect(0, 0, width, height);
    return plate;
}

} // namespace platelocate
