/*
 * Loads a plate reader network and reads the text of one boxed plate in a photograph. The
 * constructor takes the contract from the model's metadata and proves it with a trial run, so a
 * model that does not fit fails at loading with a ModelError. A reading then clips the box, crops
 * and converts the pixels around it, runs a network leased from the pool and decodes the scores.
 * The contract sets the shapes on both sides of the network, and the output is checked against it
 * on every run.
 */
#include "learned/Learned.h"
#include "learned/NetPool.h"
#include "platelocate/reader.hpp"
#include "preprocess/Preprocess.h"
#include "read/Read.h"

#include <algorithm>
#include <opencv2/dnn.hpp>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace platelocate {

namespace {

// The error message for a failed trial run spells both names out, so a change here belongs there
// too.
constexpr const char* INPUT_NAME = "image";
constexpr const char* OUTPUT_NAME = "out";

// Whether `out` is 1 x classes x 1 x columns floats, columns at least one.
bool FitsContract(const cv::Mat& out, const ReaderContract& contract)
{
    // The number of dimensions is tested before the sizes are indexed. Continuity matters because
    // the reading later wraps the same memory as a plain matrix.
    return out.type() == CV_32F && out.dims == 4 && out.size[0] == 1 &&
           out.size[1] == static_cast<int>(contract.classes.size()) && out.size[2] == 1 &&
           out.size[3] >= 1 && out.isContinuous();
}

std::string ShapeOf(const cv::Mat& m)
{
    std::string shape;
    for (int i = 0; i < m.dims; ++i)
        shape += (i ? " x " : "") + std::to_string(m.size[i]);
    return shape;
}

std::string InputShape(const ReaderContract& contract)
{
    return "1 x " + std::to_string(contract.inputChannels) + " x " +
           std::to_string(contract.inputHeight) + " x " + std::to_string(contract.inputWidth);
}

// The part of `box` inside a photograph of `size`, counted in 64 bits so that no box overflows.
cv::Rect ClipBox(const cv::Rect& box, cv::Size size)
{
    // A box at x = -10 of width 50 in a photograph 100 wide gives x0 = 0 and x1 = 40, so 40
    // columns remain. With nothing left the result is an empty box, which the caller turns into an
    // exception.
    const std::int64_t x0 = std::max<std::int64_t>(box.x, 0);
    const std::int64_t y0 = std::max<std::int64_t>(box.y, 0);
    const std::int64_t x1 = std::min<std::int64_t>(std::int64_t(box.x) + box.width, size.width);
    const std::int64_t y1 = std::min<std::int64_t>(std::int64_t(box.y) + box.height, size.height);
    if (box.width <= 0 || box.height <= 0 || x1 <= x0 || y1 <= y0)
        return {};
    return {static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0),
            static_cast<int>(y1 - y0)};
}

} // namespace

struct PlateReader::Model
{
    std::string path;
    ReaderContract contract;
    NetPool nets; // the file's bytes and the networks built from them
};

PlateReader::PlateReader() : PlateReader(DefaultReaderModelPath()) {}

// The order matters: the metadata comes from the bytes, and the trial input takes its shape from
// the contract. An exception at any step leaves no reader behind.
PlateReader::PlateReader(const std::string& modelPath) : model_(std::make_unique<Model>())
{
    if (modelPath.empty())
        throw std::runtime_error("no model for the plate reader: set PLATELOCATE_READER_MODEL or "
                                 "install reader.onnx under PREFIX/share/platelocate");
    model_->path = modelPath;
    model_->nets.bytes = ReadModelBytes(modelPath);
    const MetadataResult metadata = ReadOnnxMetadata(model_->nets.bytes);
    if (!metadata.error.empty())
        throw ModelError(modelPath, "not an ONNX model");
    if (const std::string why = ContractFromMetadata(metadata.entries, model_->contract);
        !why.empty())
        throw ModelError(modelPath, "not a plate reader model: " + why);
    cv::dnn::Net net;
    try {
        net = model_->nets.Build();
    } catch (const cv::Exception&) {
        throw ModelError(modelPath, "not an ONNX model that OpenCV's dnn module can read");
    }
    // one forward pass proves the model takes its input and gives one score per class and column
    const ReaderContract& contract = model_->contract;
    const int shape[] = {1, contract.inputChannels, contract.inputHeight, contract.inputWidth};
    const cv::Mat probe(4, shape, CV_32F, cv::Scalar(0));
    cv::Mat out;
    try {
        net.setInput(probe, INPUT_NAME);
        out = net.forward(OUTPUT_NAME);
    } catch (const cv::Exception&) {
        throw ModelError(modelPath, "the network does not run on a " + InputShape(contract) +
                                        " input named \"image\" with an output named \"out\"");
    }
    if (!FitsContract(out, contract))
        throw ModelError(modelPath, "its output is " + ShapeOf(out) + " for a " +
                                        InputShape(contract) + " input, want 1 x " +
                                        std::to_string(contract.classes.size()) +
                                        " x 1 x columns floats");
    // The network that passed the trial goes to the pool instead of being thrown away.
    model_->nets.Keep(std::move(net));
}

// Defaulted here and not in the class, since Model is a complete type only in this file. A reader
// that was moved from has given up its model and must not be asked for its path or a reading.
PlateReader::~PlateReader() = default;
PlateReader::PlateReader(PlateReader&&) noexcept = default;
PlateReader& PlateReader::operator=(PlateReader&&) noexcept = default;

const std::string& PlateReader::modelPath() const
{
    return model_->path;
}

PlateText PlateReader::read(const cv::Mat& photo, const cv::Rect& box, PlateRegion region) const
{
    const int channels = photo.channels();
    // Comes before the clipping because photo.size() is only defined for a matrix of two
    // dimensions.
    if (photo.empty() || photo.dims != 2 || (photo.depth() != CV_8U && photo.depth() != CV_16U) ||
        (channels != 1 && channels != 3 && channels != 4))
        throw std::invalid_argument(photo.empty()
                                        ? std::string("empty photograph")
                                        : "unsupported image format: " + std::to_string(channels) +
                                              " channels of " + cv::depthToString(photo.depth()) +
                                              ", want 8 or 16 bits with 1, 3 or 4 channels");
    // The margins are later taken from this clipped box, so a plate cut by the photograph's edge
    // is widened by fractions of its visible part.
    const cv::Rect inside = ClipBox(box, photo.size());
    if (inside.empty()) {
        std::ostringstream text;
        text << "the box " << box << " is empty or outside the " << photo.cols << " x "
             << photo.rows << " photograph";
        throw std::invalid_argument(text.str());
    }
    const ReaderContract& contract = model_->contract;
    // only the pixels the crop reads are converted, however large the photograph
    const cv::Rect window = CropWindow(inside, photo.size(), contract);
    cv::Mat bgr;
    ToEightBitBgr(photo(window), bgr);
    // The box moves into the window's coordinates. With margins of 0.25, a box at (100, 50) of 80
    // x 20 well inside the photograph has its window at (79, 44), so it becomes (21, 6) with the
    // same size.
    const cv::Mat blob = MakeReaderBlob(CropPlate(bgr, inside - window.tl(), contract), contract);

    try {
        // The output may lie in memory the network owns, so the decoding has to finish while the
        // lease is held; the returned reading is built before the lease ends.
        NetPool::Lease lease(model_->nets); // back to the pool however this call ends
        lease.net().setInput(blob, INPUT_NAME);
        const cv::Mat out = lease.net().forward(OUTPUT_NAME);
        if (!FitsContract(out, contract))
            throw std::runtime_error(
                "the model " + model_->path + " gave an output of " + ShapeOf(out) + ", want 1 x " +
                std::to_string(contract.classes.size()) + " x 1 x columns floats");
        // Dropping the two axes of length one leaves classes x columns over the same memory, with
        // no copy. The cast only satisfies cv::Mat's constructor, as the scores are not written
        // to.
        const cv::Mat scores(out.size[1], out.size[3], CV_32F,
                             const_cast<float*>(out.ptr<float>()));
        // One NaN or infinite score could turn its whole column into NaN in the softmax, and the
        // decoding could then no longer sort its prefixes consistently.
        if (!cv::checkRange(scores))
            throw std::runtime_error("the model " + model_->path +
                                     " gave a score that is not a finite number");
        return ReadScores(LogSoftmaxColumns(scores), contract, region);
    } catch (const cv::Exception& e) {
        // Only OpenCV's errors are reworded here; the runtime errors thrown above pass through
        // with their own messages.
        throw std::runtime_error("the plate reader failed to run the model " + model_->path + ": " +
                                 e.err);
    }
}

} // namespace platelocate
