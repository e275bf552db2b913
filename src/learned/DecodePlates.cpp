/*
 * Turns the network's output planes into plate boxes in photograph pixels. DecodePlates runs the
 * whole chain: PeakBoxes picks the cells that are local score peaks and maps their boxes back to
 * the photograph, DecodeFloatPlates sorts them and thins them with SuppressOverlaps, and
 * RoundPlates sets the integer boxes and thins once more. Both suppressions let the earlier box
 * win, so they depend on getting the boxes best first.
 */
#include "learned/Learned.h"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace platelocate {

// Boxes spanning 0 to 10 and 5 to 15 across, both 0 to 10 down, share 50 of a union of 150, which
// gives 1/3.
double FloatIou(const ScoredBox& a, const ScoredBox& b)
{
    const double w = std::min(a.x1, b.x1) - std::max(a.x0, b.x0);
    const double h = std::min(a.y1, b.y1) - std::max(a.y0, b.y0);
    // Without this exit, boxes apart on both axes would multiply two negative sides into a
    // positive intersection.
    if (w <= 0 || h <= 0)
        return 0;
    const double inter = w * h;
    const double areaA = (a.x1 - a.x0) * (a.y1 - a.y0);
    const double areaB = (b.x1 - b.x0) * (b.y1 - b.y0);
    return inter / (areaA + areaB - inter);
}

namespace {

// One side of the integer box: the rounded float sides, at least one pixel, inside [0, limit].
void IntegerSpan(double from, double to, int limit, int& start, int& length)
{
    // The ends are rounded, not the length: 2.4 to 5.5 becomes start 2, end 6, length 4. Ends
    // already clipped to [0, limit] stay there after rounding.
    start = static_cast<int>(RoundHalfUp(from));
    int end = static_cast<int>(RoundHalfUp(to));
    if (end <= start) { // a sliver: one pixel, moved inside when it sits on the far edge
        // With limit 10, a span from 9.6 to 10.0 rounds to 10 and 10, and becomes the pixel from 9
        // to 10.
        start = std::min(start, limit - 1);
        end = start + 1;
    }
    length = end - start;
}

// Boxes apart as floats can round to the same pixels (on a photograph of a pixel or two every box
// becomes the whole of it): of integer boxes that overlap by more than `limit`, the better one
// stays, as before rounding.
void SuppressRoundedOverlaps(std::vector<ScoredBox>& boxes, double limit)
{
    const auto overlap = [](const cv::Rect& a, const cv::Rect& b) {
        // Rectangles that do not meet intersect in an empty one, of area 0.
        const double inter = (a & b).area();
        return inter / (static_cast<double>(a.area()) + b.area() - inter);
    };
    std::vector<ScoredBox> kept;
    for (const ScoredBox& box : boxes)
        if (std::none_of(kept.begin(), kept.end(),
                         [&](const ScoredBox& k) { return overlap(box.box, k.box) > limit; }))
            kept.push_back(box);
    boxes = std::move(kept);
}

} // namespace

std::vector<ScoredBox> PeakBoxes(const cv::Mat& output, double zoom, cv::Point2d offset,
                                 cv::Size photoSize, float minScore, const ModelContract& contract)
{
    assert(output.dims == 3 && output.size[0] == OUTPUT_CHANNELS && output.type() == CV_32F &&
           output.isContinuous());
    const int rows = output.size[1];
    const int cols = output.size[2];
    const auto plane = [&](int channel) {
        // Each plane is a header over the output's own memory, not a copy, so it needs the
        // continuous layout asserted above and is only read.
        return cv::Mat(rows, cols, CV_32F, const_cast<float*>(output.ptr<float>(channel)));
    };
    const cv::Mat score = plane(0), offsetX = plane(1), offsetY = plane(2), width = plane(3),
                  height = plane(4);
    const double photoWidth = photoSize.width, photoHeight = photoSize.height;
    const int reach = contract.peakWindow / 2;
    const int stride = contract.outputStride;

    std::vector<ScoredBox> boxes; // in row-major order of their cells
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            const float s = score.at<float>(r, c);
            // Written as a negation so that a NaN score is skipped too.
            if (!(s >= minScore))
                continue;
            bool peak = true;
            // The break below leaves only the inner loop; testing peak here ends the outer one.
            for (int y = std::max(0, r - reach); y <= std::min(rows - 1, r + reach) && peak; ++y)
                for (int x = std::max(0, c - reach); x <= std::min(cols - 1, c + reach); ++x)
                    if (score.at<float>(y, x) > s) {
                        peak = false;
                        break;
                    }
            if (!peak)
                continue;
            // With column 10, offset 0.5 and stride 4 the centre is at input pixel 42; a width of
            // 20 at zoom 0.5 and no window offset then spans 64 to 104 in the photograph.
            const double cx = (c + static_cast<double>(offsetX.at<float>(r, c))) * stride;
            const double cy = (r + static_cast<double>(offsetY.at<float>(r, c))) * stride;
            const double halfW = width.at<float>(r, c) / 2.0, halfH = height.at<float>(r, c) / 2.0;
            ScoredBox box;
            box.score = std::clamp(s, 0.0f, 1.0f);
            box.row = r;
            box.col = c;
            // NaN from a broken model stays NaN through clamp and fails the area test
            box.x0 = std::clamp(offset.x + (cx - halfW) / zoom, 0.0, photoWidth);
            box.y0 = std::clamp(offset.y + (cy - halfH) / zoom, 0.0, photoHeight);
            box.x1 = std::clamp(offset.x + (cx + halfW) / zoom, 0.0, photoWidth);
            box.y1 = std::clamp(offset.y + (cy + halfH) / zoom, 0.0, photoHeight);
            // A box wholly outside the photograph has both sides clamped to the same edge, and a
            // negative predicted size puts the sides in reverse order; both end here.
            if (!(box.x1 - box.x0 > 0) || !(box.y1 - box.y0 > 0))
                continue;
            boxes.push_back(box);
        }
    return boxes;
}

std::vector<ScoredBox> SuppressOverlaps(const std::vector<ScoredBox>& boxes,
                                        const ModelContract& contract)
{
    std::vector<ScoredBox> kept;
    for (const ScoredBox& box : boxes) {
        if (static_cast<int>(kept.size()) == contract.maxDetections)
            break;
        // Only kept boxes count: one that overlaps nothing but an already dropped box stays. An
        // overlap equal to the limit is allowed.
        if (std::none_of(kept.begin(), kept.end(), [&](const ScoredBox& k) {
                return FloatIou(box, k) > contract.overlapIou;
            }))
            kept.push_back(box);
    }
    return kept;
}

std::vector<ScoredBox> DecodeFloatPlates(const cv::Mat& output, double scale, cv::Size photoSize,
                                         float minScore, const ModelContract& contract)
{
    // The input is padded only at the right and bottom, so both origins coincide and the offset is
    // zero.
    std::vector<ScoredBox> boxes = PeakBoxes(output, scale, {0, 0}, photoSize, minScore, contract);
    // stable: equal scores keep the row-major order of their cells
    std::stable_sort(boxes.begin(), boxes.end(),
                     [](const ScoredBox& a, const ScoredBox& b) { return a.score > b.score; });
    return SuppressOverlaps(boxes, contract);
}

void RoundPlates(std::vector<ScoredBox>& boxes, cv::Size photoSize, const ModelContract& contract)
{
    for (ScoredBox& box : boxes) {
        IntegerSpan(box.x0, box.x1, photoSize.width, box.box.x, box.box.width);
        IntegerSpan(box.y0, box.y1, photoSize.height, box.box.y, box.box.height);
    }
    // Runs after every integer box is set, since it compares those. Spans 0.6 to 3.4 and 1.4 to
    // 2.6 overlap by about 0.43 as floats, yet both round to 1 to 3.
    SuppressRoundedOverlaps(boxes, contract.overlapIou);
}

std::vector<ScoredBox> DecodePlates(const cv::Mat& output, double scale, cv::Size photoSize,
                                    float minScore, const ModelContract& contract)
{
    // The cap on detections applies here, before rounding; places freed by the rounded suppression
    // are not refilled.
    std::vector<ScoredBox> boxes = DecodeFloatPlates(output, scale, photoSize, minScore, contract);
    RoundPlates(boxes, photoSize, contract);
    return boxes;
}

} // namespace platelocate
