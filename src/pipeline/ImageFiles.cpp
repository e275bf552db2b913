/*
 * Reads and writes pictures through OpenCV, turning its exceptions into an empty picture or false,
 * so that callers need only test the result.
 */
#include "pipeline/Pipeline.h"

#include <cassert>
#include <opencv2/imgcodecs.hpp>

namespace platelocate {

namespace {

cv::Mat Load(const std::string& name, int flag)
{
    // Checked first because decoding allocates the whole picture; a file whose size cannot be
    // found still goes to the decoder.
    if (const std::optional<ImageSize> size = DeclaredImageSize(name); size && TooLarge(*size))
        return {};
    try {
        return cv::imread(name, flag);
    } catch (const cv::Exception&) {
        return {};
    }
}

} // namespace

cv::Mat LoadAsStored(const std::string& name)
{
    // as stored: no EXIF rotation, channels and depth as the file holds them
    return Load(name, cv::IMREAD_UNCHANGED);
}

cv::Mat LoadAsGray(const std::string& name)
{
    return Load(name, cv::IMREAD_GRAYSCALE);
}

bool SaveImage(const std::string& name, const cv::Mat& image)
{
    try {
        return cv::imwrite(name, image);
    } catch (const cv::Exception&) {
        return false;
    }
}

cv::Mat DecodeImage(const std::vector<std::uint8_t>& bytes, int flag)
{
    if (const std::optional<ImageSize> size = DeclaredImageSize(bytes.data(), bytes.size());
        size && TooLarge(*size))
        return {};
    try {
        return cv::imdecode(bytes, flag);
    } catch (const cv::Exception&) {
        return {};
    }
}

ImageStore DiskFiles()
{
    return {LoadAsStored, LoadAsGray, SaveImage};
}

GrayView ViewOf(cv::Mat& image)
{
    assert(image.type() == CV_8UC1);
    // The view gets the image's own data pointer, so the image must outlive it; step is the row
    // length in bytes, which can exceed the width.
    return {image.data, image.cols, image.rows, static_cast<int>(image.step)};
}

} // namespace platelocate
