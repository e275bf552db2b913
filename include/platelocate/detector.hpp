#pragma once

// The learned method's detector: a small convolutional network, run by OpenCV's dnn module on
// the CPU, finds plates as boxes with a score. A Locator of Method::Learned (locator.hpp) runs
// it and gives its boxes as the edge method's LocatePlates (platelocate.hpp) gives plates.
//
//     const platelocate::PlateDetector detector; // the default model, loaded once
//     const cv::Mat photo = cv::imread("car.jpg", cv::IMREAD_UNCHANGED);
//     for (const platelocate::DetectedPlate& plate : detector.detect(photo))
//         std::cout << plate.box << " " << plate.score << "\n";
//
// Link with the CMake target platelocate::platelocate (find_package(platelocate)) or with
// `pkg-config --cflags --libs platelocate`; the detector needs OpenCV's dnn module.

#include <cstdint>
#include <memory>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

namespace platelocate {

// The minimum score of `detect` unless the caller gives one: the threshold chosen once on
// validation for the model in the repository (models/MODEL.md).
constexpr float DEFAULT_MIN_SCORE = 0.55f;

struct DetectedPlate
{
    cv::Rect box;    // in photograph pixels, top-left corner and size, inside the photograph
    float score = 0; // from 0 to 1: how sure the network is that this is a plate
};

// The default model's file: the environment variable PLATELOCATE_MODEL when it is set and not
// empty; otherwise share/platelocate/plates.onnx in the nearest folder above the file that holds
// this library's code (the program it is linked into, the shared library or the Python module:
// PREFIX/share/platelocate of an installation, or of a build tree), then DATADIR/platelocate of
// the prefix the library was configured for. An empty string when none exists.
std::string DefaultModelPath();

// Finds the plates in photographs with one model. Construction reads the model file once
// (at most 64 MB), or takes its bytes, and builds a network from it; `detect` then runs the
// network.
//
// Thread safety: `detect` may be called from several threads at once on one detector. A
// network cannot run two photographs at once, so the detector keeps a small pool of networks
// built from the bytes it read: a call takes a free one, or builds another when every one is
// busy, and gives it back when it returns. A detector used by N threads at once holds N
// networks.
//
// The detector changes no global setting: OpenCV's thread count (cv::setNumThreads) is the
// caller's, and the network uses as many threads as it allows (a batch of workers should give
// each one thread). OpenCV's own log may print a line on standard error when a model file
// cannot be parsed; cv::utils::logging::setLogLevel silences it.
class PlateDetector
{
public:
    // The default model (DefaultModelPath()). Throws std::runtime_error when there is none.
    PlateDetector();
    // Throws std::runtime_error, whose what() is one line naming the file, when the file is
    // missing, unreadable, empty, larger than 64 MB, without the numbers of its decoding in
    // its metadata (as train/export.py writes them), not a model that gives the expected
    // output, or a model whose network would need more than 256 MB of working memory (as
    // OpenCV's dnn module counts it) for the largest input it is given (a square of the longer
    // side its metadata names, 960 x 960 for the committed model).
    explicit PlateDetector(const std::string& modelPath);
    // The model's file held in memory; `name` stands for it in messages and modelPath(). Throws
    // std::runtime_error as the constructor from a file does, for bytes that are empty or not a
    // model that gives the expected output.
    PlateDetector(std::vector<std::uint8_t> modelBytes, std::string name);
    ~PlateDetector();
    PlateDetector(PlateDetector&&) noexcept;
    PlateDetector& operator=(PlateDetector&&) noexcept;

    // The plates in `photo`, best score first, at most the model's limit (50), each with a score
    // of at least `minScore`; overlapping boxes are suppressed. Boxes in the model's uncertain
    // band get a second look through an enlarged window (models/MODEL.md), which sets their box
    // and score. `photo` is 8 or 16 bits with 1, 3 (BGR) or
    // 4 (BGRA) channels, of any size, as cv::imread with cv::IMREAD_UNCHANGED gives it; it is
    // only read. Throws std::invalid_argument for an empty photograph, another depth or channel
    // count, or a minScore outside [0, 1]; std::runtime_error if the network fails to run;
    // std::logic_error on a detector that was moved from.
    std::vector<DetectedPlate> detect(const cv::Mat& photo,
                                      float minScore = DEFAULT_MIN_SCORE) const;

    // The model's file, or the name given with its bytes. Throws std::logic_error on a detector
    // that was moved from.
    const std::string& modelPath() const;

    // The lowest score the model's metadata says callers look at: boxes below it are noise.
    // Throws std::logic_error on a detector that was moved from.
    float scoreFloor() const;

private:
    struct Model;
    std::unique_ptr<Model> model_;
};

} // namespace platelocate
