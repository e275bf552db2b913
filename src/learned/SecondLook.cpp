/*
 * Runs the network again on windows round boxes whose score lies between two limits. LookWindowFor
 * centres a window on a box and MakeLookBlob cuts it from the photograph; SecondLook takes over
 * the best matching box found there, averages the two scores, then filters, sorts and suppresses
 * overlaps.
 */
#include "learned/Learned.h"

#include <algorithm>
#include <cassert>
#include <opencv2/imgproc.hpp>

namespace platelocate {

LookWindow LookWindowFor(const ScoredBox& box, double scale, const ModelContract& contract)
{
    LookWindow window;
    // Window pixels per photograph pixel, with limits relative to the first look's scale. A box 50
    // wide with lookPlateWidth 100 asks for zoom 2; at scale 0.25 a lookMaxZoom of 4 lowers that
    // to 1.
    window.zoom = std::clamp(contract.lookPlateWidth / (box.x1 - box.x0),
                             scale * contract.lookMinZoom, scale * contract.lookMaxZoom);
    // A window 200 wide at zoom 2 covers 100 photograph pixels, so it starts 50 left of the box's
    // centre.
    window.origin = {(box.x0 + box.x1) / 2 - contract.lookWidth / (2 * window.zoom),
                     (box.y0 + box.y1) / 2 - contract.lookHeight / (2 * window.zoom)};
    return window;
}

void MakeLookBlob(const cv::Mat& bgr, const LookWindow& window, const ModelContract& contract,
                  cv::Mat& blob)
{
    assert(bgr.type() == CV_8UC3 && !bgr.empty());
    const double zoom = window.zoom;
    // pixel centres: window pixel u sees photograph point origin + (u + 0.5) / zoom - 0.5
    const cv::Matx23d toWindow(zoom, 0, zoom * (0.5 - window.origin.x) - 0.5, 0, zoom,
                               zoom * (0.5 - window.origin.y) - 0.5);
    const cv::Size size(contract.lookWidth, contract.lookHeight);
    cv::Mat view;
    cv::warpAffine(bgr, view, toWindow, size, cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                   cv::Scalar::all(0));
    // Both sizes equal the view's, so MakeInputBlob neither resizes nor pads.
    InputGeometry geometry;
    geometry.scaled = geometry.padded = size;
    MakeInputBlob(view, geometry, blob);
}

std::vector<ScoredBox> SecondLook(const std::vector<ScoredBox>& boxes, const RunNetwork& run,
                                  const cv::Mat& bgr, double scale, float minScore,
                                  const ModelContract& contract)
{
    const cv::Size photoSize = bgr.size();
    std::vector<ScoredBox> looked;
    int count = 0;
    for (ScoredBox box : boxes) {
        // The allowance of lookCount is spent in the order of `boxes`; a box outside the score
        // range uses none of it.
        if (box.score >= contract.lookLow && box.score < contract.lookHigh &&
            count < contract.lookCount) {
            ++count;
            const LookWindow window = LookWindowFor(box, scale, contract);
            cv::Mat blob;
            MakeLookBlob(bgr, window, contract, blob);
            const std::vector<ScoredBox> found =
                PeakBoxes(run(blob), window.zoom, window.origin, photoSize, 0.0f, contract);
            const ScoredBox* best = nullptr;
            for (const ScoredBox& candidate : found)
                if (FloatIou(candidate, box) >= contract.lookMatchIou &&
                    (best == nullptr || candidate.score > best->score))
                    best = &candidate;
            const double second = best != nullptr ? best->score : 0.0;
            if (best != nullptr) {
                box.x0 = best->x0;
                box.y0 = best->y0;
                box.x1 = best->x1;
                box.y1 = best->y1;
            }
            // A match of 0.9 lifts a score of 0.5 to 0.7; no match counts as 0 and halves it to
            // 0.25.
            box.score = static_cast<float>((box.score + second) / 2);
        }
        if (box.score >= minScore)
            looked.push_back(box);
    }
    // stable: equal scores keep the first look's order
    std::stable_sort(looked.begin(), looked.end(),
                     [](const ScoredBox& a, const ScoredBox& b) { return a.score > b.score; });
    return SuppressOverlaps(looked, contract);
}

} // namespace platelocate
