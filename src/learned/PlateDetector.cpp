#include "learned/Learned.h"
#include "learned/NetPool.h"
#include "platelocate/detector.hpp"
#include "preprocess/Preprocess.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <opencv2/dnn.hpp>
#include <stdexcept>
#include <utility>

namespace platelocate {

namespace {

// The working memory a network may need for the largest input the detector gives it, as the dnn
// module counts it (its weights and every layer's blobs); the repository's model needs 73 MB.
constexpr std::size_t MAX_NETWORK_BYTES = std::size_t{256} << 20;
constexpr const char* INPUT_NAME = "image";
constexpr const char* OUTPUT_NAME = "out";

// The network's output for one input blob. It shares memory with the network, so it is read
// before the network runs again.
cv::Mat Forward(cv::dnn::Net& net, const cv::Mat& blob)
{
    net.setInput(blob, INPUT_NAME);
    return net.forward(OUTPUT_NAME);
}

// Whether `out` is 1 x 5 x H/stride x W/stride floats for an input blob of 1 x 3 x H x W.
bool FitsInput(const cv::Mat& out, const cv::Mat& blob, int stride)
{
    return out.type() == CV_32F && out.dims == 4 && out.size[0] == 1 &&
           out.size[1] == OUTPUT_CHANNELS && out.size[2] == blob.size[2] / stride &&
           out.size[3] == blob.size[3] / stride && out.isContinuous();
}

// A detector that was moved from holds no model: using it is the caller's mistake.
void ExpectModel(const void* model)
{
    if (model == nullptr)
        throw std::logic_error("PlateDetector used after it was moved from");
}

std::string ShapeOf(const cv::Mat& m)
{
    std::string shape;
    for (int i = 0; i < m.dims; ++i)
        shape += (i ? " x " : "") + std::to_string(m.size[i]);
    return shape;
}

} // namespace

struct PlateDetector::Model
{
    std::string path;
    ModelContract contract; // from the file's metadata
    NetPool nets;           // the file's bytes and the networks built from them

    void keepFirstNet();
};

// Reads the numbers the model's metadata carries, builds the first network from the model's
// bytes and proves on a small input that it takes "image" and gives "out" at the model's stride;
// it then waits in the pool for the first call.
void PlateDetector::Model::keepFirstNet()
{
    const std::string& name = path;
    if (nets.bytes.empty())
        throw ModelError(name, "it is empty");
    const MetadataResult metadata = ReadOnnxMetadata(nets.bytes);
    if (!metadata.error.empty()) // the message OpenCV's refusal gives, as before the contract
        throw ModelError(name, "not an ONNX model that OpenCV's dnn module can read");
    const ContractResult read = ReadContract(metadata.entries);
    if (!read.error.empty())
        throw ModelError(name, read.error);
    contract = read.contract;
    cv::dnn::Net net;
    try {
        net = nets.Build();
    } catch (const cv::Exception&) {
        throw ModelError(name, "not an ONNX model that OpenCV's dnn module can read");
    }
    const int multiple = contract.inputMultiple;
    const int shape[] = {1, 3, multiple, multiple};
    const cv::Mat probe(4, shape, CV_32F, cv::Scalar(0));
    const std::string probed =
        "1 x 3 x " + std::to_string(multiple) + " x " + std::to_string(multiple) + " input";
    cv::Mat out;
    try {
        out = Forward(net, probe);
    } catch (const cv::Exception&) {
        throw ModelError(name, "the network does not run on a " + probed +
                                   " named \"image\" with an output named \"out\"");
    }
    const std::string cells = std::to_string(multiple / contract.outputStride);
    if (!FitsInput(out, probe, contract.outputStride))
        throw ModelError(name, "its output is " + ShapeOf(out) + " for a " + probed +
                                   ", want 1 x 5 x " + cells + " x " + cells + " floats");
    // a small file can still describe a network that takes gigabytes on its largest input
    const int side = (contract.inputMaxSide + multiple - 1) / multiple * multiple;
    const std::string square = std::to_string(side) + " x " + std::to_string(side) + " input";
    std::size_t weights = 0, blobs = 0;
    try {
        net.getMemoryConsumption(cv::dnn::MatShape{1, 3, side, side}, weights, blobs);
    } catch (const cv::Exception&) {
        throw ModelError(name, "the network does not run on a 1 x 3 x " + square);
    }
    if (weights + blobs > MAX_NETWORK_BYTES)
        throw ModelError(name, "its network needs about " +
                                   std::to_string((weights + blobs + (1 << 20) - 1) >> 20) +
                                   " MB of working memory for a " + square + ", more than " +
                                   std::to_string(MAX_NETWORK_BYTES >> 20) + " MB");
    nets.Keep(std::move(net));
}

PlateDetector::PlateDetector() : PlateDetector(DefaultModelPath()) {}

PlateDetector::PlateDetector(const std::string& modelPath) : model_(std::make_unique<Model>())
{
    if (modelPath.empty())
        throw std::runtime_error("no model for the learned detector: set PLATELOCATE_MODEL or "
                                 "install plates.onnx under PREFIX/share/platelocate");
    model_->path = modelPath;
    model_->nets.bytes = ReadModelBytes(modelPath);
    model_->keepFirstNet();
}

PlateDetector::PlateDetector(std::vector<std::uint8_t> modelBytes, std::string name)
    : model_(std::make_unique<Model>())
{
    model_->path = std::move(name);
    model_->nets.bytes = std::move(modelBytes);
    model_->keepFirstNet();
}

PlateDetector::~PlateDetector() = default;
PlateDetector::PlateDetector(PlateDetector&&) noexcept = default;
PlateDetector& PlateDetector::operator=(PlateDetector&&) noexcept = default;

const std::string& PlateDetector::modelPath() const
{
    ExpectModel(model_.get());
    return model_->path;
}

float PlateDetector::scoreFloor() const
{
    ExpectModel(model_.get());
    return model_->contract.scoreFloor;
}

std::vector<DetectedPlate> PlateDetector::detect(const cv::Mat& photo, float minScore) const
{
    ExpectModel(model_.get());
    if (!(minScore >= 0.0f && minScore <= 1.0f))
        throw std::invalid_argument("minimum score " + std::to_string(minScore) +
                                    " is outside 0 to 1");
    cv::Mat bgr;
    if (!ToEightBitBgr(photo, bgr))
        throw std::invalid_argument(
            photo.empty() ? std::string("empty photograph")
                          : "unsupported image format: " + std::to_string(photo.channels()) +
                                " channels of " + cv::depthToString(photo.depth()) +
                                ", want 8 or 16 bits with 1, 3 or 4 channels");
    const ModelContract& contract = model_->contract;
    const InputGeometry geometry = GeometryFor(bgr.size(), contract);
    cv::Mat blob;
    MakeInputBlob(bgr, geometry, blob);

    std::vector<ScoredBox> boxes;
    try {
        NetPool::Lease lease(model_->nets); // back to the pool however this call ends
        const auto runOn = [&](cv::dnn::Net& net, const cv::Mat& input) {
            const cv::Mat out = Forward(net, input);
            if (!FitsInput(out, input, contract.outputStride))
                throw std::runtime_error(
                    "the model " + model_->path + " gave an output of " + ShapeOf(out) +
                    ", want 1 x 5 x " + std::to_string(input.size[2] / contract.outputStride) +
                    " x " + std::to_string(input.size[3] / contract.outputStride) + " floats");
            // a header that holds its own reference: the planes stay valid whatever the
            // network does with its buffers before they are decoded
            const int dims[] = {OUTPUT_CHANNELS, out.size[2], out.size[3]};
            return out.reshape(1, 3, dims);
        };
        const bool look = contract.lookCount > 0;
        // a box below the minimum score may still rise to it on its second look
        const float first =
            look ? std::min(minScore, static_cast<float>(contract.lookLow)) : minScore;
        boxes = DecodeFloatPlates(runOn(lease.net(), blob), geometry.scale, photo.size(), first,
                                  contract);
        blob.release();
        if (look) {
            // the looks' windows are all of one size: a network of their own is not laid out
            // again for each of them and leaves the first look's layout for the next photograph
            const RunNetwork runLook = [&](const cv::Mat& input) {
                return runOn(lease.fixedSizeNet(), input);
            };
            boxes = SecondLook(boxes, runLook, bgr, geometry.scale, minScore, contract);
        }
        RoundPlates(boxes, photo.size(), contract);
    } catch (const cv::Exception& e) {
        throw std::runtime_error("the learned detector failed to run the model " + model_->path +
                                 ": " + e.err);
    }
    std::vector<DetectedPlate> plates;
    plates.reserve(boxes.size());
    for (const ScoredBox& box : boxes)
        plates.push_back({box.box, box.score});
    return plates;
}

} // namespace platelocate
