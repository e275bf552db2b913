#pragma once

// The learned method: a fully convolutional network, run by OpenCV's dnn module, predicts at
// stride 8 a plate-centre score, the centre's offset inside its cell and the box size. This
// header holds the pure parts around the network (preparing its input, decoding its output),
// so that they can be tested on hand-made arrays; PlateDetector.cpp runs the network.

#include <opencv2/core.hpp>
#include <vector>

namespace platelocate {

constexpr int INPUT_SIZE = 640;     // the longer side of the photograph as the network sees it
constexpr int INPUT_MULTIPLE = 32;  // the network's input is padded to multiples of this
constexpr int OUTPUT_STRIDE = 8;    // input pixels per output cell
constexpr int OUTPUT_CHANNELS = 5;  // score, dx, dy, width, height
constexpr double OVERLAP_IOU = 0.4; // a box overlapping a better one by more than this goes
constexpr int MAX_DETECTIONS = 50;

// How a photograph maps onto the network's input: scaled by `scale` to `scaled`, then padded
// with zeros at the right and bottom to `padded`.
struct InputGeometry
{
    double scale = 1;
    cv::Size scaled;
    cv::Size padded;
};

// Rounds half to even, as Python's round() and numpy do, so that both sides of the model
// agree on sizes such as 500.5.
double RoundHalfEven(double value);

// The geometry for a photograph of `photoSize` (both sides at least 1): the longer side becomes
// INPUT_SIZE, each scaled side is rounded and at least 1.
InputGeometry GeometryFor(cv::Size photoSize);

// The network's input for an 8-bit BGR photograph: a 1 x 3 x H x W CV_32F blob of B, G, R
// planes holding pixel / 255 of the scaled photograph, zero in the padding.
void MakeInputBlob(const cv::Mat& bgr, const InputGeometry& geometry, cv::Mat& blob);

// A decoded plate: the box in photograph pixels as floats, clipped to the photograph, and the
// integer box reported to users.
struct ScoredBox
{
    float score = 0;
    int row = 0; // the output cell the box came from
    int col = 0;
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    cv::Rect box;
};

// Decodes the network's output, a 5 x h x w CV_32F array (score, dx, dy, width, height planes),
// for a photograph of `photoSize` seen at `scale`: every cell whose score reaches `minScore`
// and is at least each neighbour's (ties kept) gives a box, clipped to the photograph; boxes
// with no area left are dropped; then, best score first (ties by row, then column), a box whose
// IoU with a kept one is above OVERLAP_IOU is dropped, and at most MAX_DETECTIONS are kept.
// The integer box rounds each float side and is at least 1 x 1, inside the photograph.
std::vector<ScoredBox> DecodePlates(const cv::Mat& output, double scale, cv::Size photoSize,
                                    float minScore);

} // namespace platelocate
