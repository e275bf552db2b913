#pragma once

// The learned method: a fully convolutional network, run by OpenCV's dnn module, predicts for
// every output cell a plate-centre score, the centre's offset inside its cell and the box size.
// This header holds the pure parts around the network (the numbers the model file carries,
// preparing its input, decoding its output), so that they can be tested on hand-made arrays;
// PlateDetector.cpp runs the network.

#include "learned/OnnxMetadata.h"

#include <cstdint>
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
};

struct ContractResult
{
    ModelContract contract;
    std::string error; // empty when every number was there and in its range
};

// The contract from a model's metadata: each key once, each value a number in its range (see
// ModelContract), the smaller side limit at most the larger, the input multiple a multiple of
// the stride, the rounding "half_up". Other keys are ignored.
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
