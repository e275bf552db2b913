#pragma once

// Reading a plate: a small convolutional network, run by OpenCV's dnn module on the CPU, reads
// the characters of a plate that a locator found (detector.hpp, platelocate.hpp).
//
//     const platelocate::PlateReader reader; // the default model, loaded once
//     for (const platelocate::DetectedPlate& plate : detector.detect(photo)) {
//         const platelocate::PlateText text =
//             reader.read(photo, plate.box, platelocate::PlateRegion::Eu);
//         std::cout << text.text << " " << text.score << "\n";
//     }
//
// A Locator (locator.hpp) reads every plate it finds when its options ask for it.
//
// Link with the CMake target platelocate::platelocate (find_package(platelocate)) or with
// `pkg-config --cflags --libs platelocate`; the reader needs OpenCV's dnn module.

#include "platelocate/core.hpp"

#include <memory>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

namespace platelocate {

// The default reader model's file: the environment variable PLATELOCATE_READER_MODEL when it
// is set and not empty; otherwise share/platelocate/reader.onnx where DefaultModelPath()
// (detector.hpp) looks for the detector's. An empty string when none exists.
std::string DefaultReaderModelPath();

// Reads plates with one model. Construction reads the model file once (at most 64 MB), with
// the numbers the network was trained with (its input size, alphabet, crop margins), which the
// training tool writes into the file.
//
// Thread safety: `read` may be called from several threads at once on one reader, which keeps a
// network per concurrent call, as PlateDetector does. It changes no global setting: OpenCV's
// thread count (cv::setNumThreads) is the caller's.
class PlateReader
{
public:
    // The default model (DefaultReaderModelPath()). Throws std::runtime_error when there is none.
    PlateReader();
    // Throws std::runtime_error, whose what() is one line naming the file, when the file is
    // missing, unreadable, empty, larger than 64 MB, not a model that gives the expected output
    // or without the numbers of a reader.
    explicit PlateReader(const std::string& modelPath);
    ~PlateReader();
    PlateReader(PlateReader&&) noexcept;
    PlateReader& operator=(PlateReader&&) noexcept;

    // The text of the plate in `box` of `photo`. The reader looks at the box widened by the
    // model's margins (the part outside the photograph repeats its border pixels) and scales it
    // to the network's input, whatever its size. `photo` is 8 or 16 bits with 1, 3 (BGR) or 4
    // (BGRA) channels, as for PlateDetector::detect, and is only read. Throws
    // std::invalid_argument for an empty photograph, another format or a box that is empty or
    // does not overlap the photograph; std::runtime_error if the network fails to run.
    PlateText read(const cv::Mat& photo, const cv::Rect& box,
                   PlateRegion region = PlateRegion::Any) const;

    const std::string& modelPath() const;

private:
    struct Model;
    std::unique_ptr<Model> model_;
};

} // namespace platelocate
