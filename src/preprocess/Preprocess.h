#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <opencv2/core.hpp>
#include <string>

namespace platelocate {

using GrayHistogram = std::array<int, 256>;

// Shows an image under a title; stages get it from the driver and never need a display.
using PreviewFn = std::function<void(const std::string& title, const cv::Mat& image)>;

// How a stage reaches files and windows. Every member may be left empty: an empty `save`
// fails, an empty `loadAsStored` gives an empty image, an empty `preview` shows nothing.
struct StageIo
{
    std::function<bool(const std::string& name, const cv::Mat& image)> save;
    std::function<cv::Mat(const std::string& name)> loadAsStored;
    PreviewFn preview;

    bool Save(const std::string& name, const cv::Mat& image) const
    {
        return save && save(name, image);
    }
    cv::Mat LoadAsStored(const std::string& name) const
    {
        return loadAsStored ? loadAsStored(name) : cv::Mat();
    }
    void Preview(bool show, const std::string& title, const cv::Mat& image) const
    {
        if (show && preview)
            preview(title, image);
    }
};

// Gray value = plain integer mean of the three channels, written into all three; counts every
// gray value written into `histogram`. `image` is 8-bit with three interleaved channels.
void Graying(GrayHistogram& histogram, cv::Mat& image);

// Maps every pixel through the single-precision cumulative distribution of `histogram`.
void HistogramEqualization(const GrayHistogram& histogram, cv::Mat& image);

// The equalization's table for a picture of `pixelCount` pixels: the running single-precision
// sum of the gray values' shares, times 255, truncated. All 255 for an empty picture.
std::array<std::uint8_t, 256> EqualizationTable(const GrayHistogram& histogram,
                                                std::int64_t pixelCount);

// 3 x 3 Gaussian smoothing with replicated borders.
cv::Mat SmoothImage(const cv::Mat& source);

// Canny edges with aperture 3: 255 on an edge, 0 elsewhere.
cv::Mat EdgeImage(const cv::Mat& gray, int low, int high);

// Brings a photograph as stored to three 8-bit channels: gray and BGRA to BGR, 16 bits to 8
// (value / 257). Returns false, leaving `image` alone, for any other depth or channel count.
bool ToThreeChannels(cv::Mat& image);

// The base the smoothing and edge stages name their files after: the name up to, not
// including, its last "_" (the whole name when it has none).
std::string StageBaseName(const std::string& name);

// Writes the smoothed image as StageBaseName(name) + "_GaussianSmooth.bmp".
void GaussianSmooth(const cv::Mat& source, const std::string& name, const StageIo& io,
                    std::ostream& err);

// Writes the rough edge image as StageBaseName(name) + "_Canny.bmp" and previews it as "Canny"
// once it is saved.
void Canny(const cv::Mat& source, const std::string& name, int low, int high, bool show,
           const StageIo& io, std::ostream& err);

} // namespace platelocate
