#pragma once

// The learned method: a fully convolutional network, run by OpenCV's dnn module, predicts for
// every output cell a plate-centre score, the centre's offset inside its cell and the box size.
// This header holds the pure parts around the network (the numbers the model file carries,
// preparing its input, decoding its output), so that they can be tested on hand-made arrays;
// PlateDetector.cpp runs the network.

#include "learned/OnnxMetadata.h"

#include <cstdint>
#include <functional>
#include <opencv2/core.hpp>
#include <stdexcept>
#include <string>
#include <vector>

namespace platelocate {

constexpr int OUTPUT_CHANNELS = 5; // score, dx, dy, width, height

// The numbers the training side writes into the model file (the ONNX metadata_props of
// train/export.py), which the detector follows: how a photograph becomes the network's input
// and how the network's output becomes boxes. Sizes and box sides round half up.
struct ModelContract
{
    int inputMaxSide = 0;  // a longer side is scaled down to at most this
    int inputMinSide = 0;  // and up to at least this
    int inputMultiple = 0; // the input is padded to multiples of this
    int outputStride = 0;  // input pixels per output cell
    int peakWindow = 0;    // a peak's score is at least each score of this odd window around it
    double overlapIou = 0; // a box overlapping a better one by more than this goes
    int maxDetections = 0;
    float scoreFloor = 0;      // the lowest score callers look at
    float defaultMinScore = 0; // the threshold chosen on validation
    // The second look (all of these keys or none; none: no second look): a box scored in
    // [lookLow, lookHigh) is seen again through a lookWidth x lookHeight window centred on it,
    // scaled to be lookPlateWidth input pixels wide, between lookMinZoom and lookMaxZoom times
    // the first look's scale; at most lookCount boxes a photograph, best first.
    int lookCount = 0;
    double lookLow = 0, lookHigh = 0;
    int lookWidth = 0, lookHeight = 0, lookPlateWidth = 0;
    double lookMinZoom = 0, lookMaxZoom = 0;
    double lookMatchIou = 0; // the window's box stands for the first when they overlap this much
};

struct ContractResult
{
    ModelContract contract;
    std::string error; // empty when every number was there and in its range
};

// The contract from a model's metadata: each key once, each value a number in its range (see
// ModelContract), the smaller side limit at most the larger, the input multiple a multiple of
// the stride, the rounding "half_up". The look_ keys come all together or not at all (the
// second look is then off), the band's low end at most its high one, the window's sides
// multiples of the input multiple and at most the largest input, the zooms above 0 and in
// order. Other keys are ignored.
ContractResult ReadContract(const std::vector<MetadataEntry>& entries);

// How a photograph maps onto the network's input: scaled by `scale` to `scaled`, then padded
// with zeros at the right and bottom to `padded`.
struct InputGeometry
{
    double scale = 1;
    cv::Size scaled;
    cv::Size padded;
};

// floor(value + 0.5): the one rounding of sizes and box sides, as train/decode.py rounds.
double RoundHalfUp(double value);

// The geometry for a photograph of `photoSize` (both sides at least 1): a longer side above
// the contract's inputMaxSide is scaled down to it, one below inputMinSide up to it, and one
// between keeps its size; each scaled side is rounded and at least 1, then padded to the input
// multiple.
InputGeometry GeometryFor(cv::Size photoSize, const ModelContract& contract);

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
// and is at least each score of the contract's peak window around it (ties kept) gives a box,
// clipped to the photograph; boxes with no area left are dropped; then, best score first (ties
// by row, then column), a box whose IoU with a kept one is above the contract's overlapIou is
// dropped, and at most maxDetections are kept. The integer box rounds each float side half up
// and is at least 1 x 1, inside the photograph; of integer boxes that then overlap by more than
// overlapIou only the first stays.
std::vector<ScoredBox> DecodePlates(const cv::Mat& output, double scale, cv::Size photoSize,
                                    float minScore, const ModelContract& contract);

// The boxes of DecodePlates before their integer boxes are set (and before the rounded
// suppression): the float boxes, best first.
std::vector<ScoredBox> DecodeFloatPlates(const cv::Mat& output, double scale, cv::Size photoSize,
                                         float minScore, const ModelContract& contract);

// DecodePlates' last steps on float boxes given best first: each integer box, then the
// rounded suppression.
void RoundPlates(std::vector<ScoredBox>& boxes, cv::Size photoSize, const ModelContract& contract);

// The peaks of a network output (see DecodePlates) reaching `minScore`, in row-major order of
// their cells, each box mapped to the photograph as offset + input pixel / zoom and clipped to
// it; boxes with no area left are dropped.
std::vector<ScoredBox> PeakBoxes(const cv::Mat& output, double zoom, cv::Point2d offset,
                                 cv::Size photoSize, float minScore, const ModelContract& contract);

// The IoU of two float boxes.
double FloatIou(const ScoredBox& a, const ScoredBox& b);

// Greedy suppression of boxes given best first: a box overlapping a kept one by more than the
// contract's overlapIou goes, and at most maxDetections stay.
std::vector<ScoredBox> SuppressOverlaps(const std::vector<ScoredBox>& boxes,
                                        const ModelContract& contract);

// Where the second look at a box sees the photograph: scaled by `zoom`, with the photograph
// point `origin` at the window's top left corner.
struct LookWindow
{
    double zoom = 1;
    cv::Point2d origin;
};

// The window of the box: zoom lookPlateWidth / box width, clamped to lookMinZoom..lookMaxZoom
// times the first look's `scale`, centred on the box.
LookWindow LookWindowFor(const ScoredBox& box, double scale, const ModelContract& contract);

// The network's input for a second look: the window of an 8-bit BGR photograph, bilinear, black
// outside it, as a 1 x 3 x lookHeight x lookWidth blob like MakeInputBlob's.
void MakeLookBlob(const cv::Mat& bgr, const LookWindow& window, const ModelContract& contract,
                  cv::Mat& blob);

// Runs the network on one input blob and gives its 5 x h x w output planes.
using RunNetwork = std::function<cv::Mat(const cv::Mat& blob)>;

// The float boxes of DecodeFloatPlates (decoded at no more than lookLow) after the second look:
// every box in the band, best first, up to lookCount, takes the best-scored box of its
// window's output that overlaps it by at least lookMatchIou (ties: the first cell in row-major
// order), and the mean of its score and that box's (0 when none matches); then boxes below
// `minScore` go, the rest are sorted best first (ties keep their order) and suppressed again.
std::vector<ScoredBox> SecondLook(const std::vector<ScoredBox>& boxes, const RunNetwork& run,
                                  const cv::Mat& bgr, double scale, float minScore,
                                  const ModelContract& contract);

// The error of a model that cannot be used: "cannot load the model PATH: REASON".
std::runtime_error ModelError(const std::string& path, const std::string& reason);

// The bytes of a model file, read once. Throws ModelError when the file is missing, a
// directory or another non-regular file, unreadable, empty or larger than 64 MB.
std::vector<std::uint8_t> ReadModelBytes(const std::string& path);

// The default file of a model named `fileName`: the environment variable `variable` when it is
// set and not empty; otherwise share/platelocate/fileName in the nearest folder above the file
// that holds this code, then DATADIR/platelocate/fileName of the configured prefix. An empty
// string when none exists.
std::string DefaultModelFile(const char* variable, const char* fileName);

} // namespace platelocate
