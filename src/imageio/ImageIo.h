#pragma once

// Image files: reading a picture's declared size from its header the way the image library's
// reader for its format will, loading, decoding and saving. Nothing else includes imgcodecs.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <vector>

namespace platelocate {

// The largest photograph a run takes, in pixels: 150 megapixels. Files that declare more are
// refused before any pixel is allocated.
constexpr std::int64_t MAX_PHOTO_PIXELS = 150'000'000;
// The block in which a file's header is read for its declared size.
constexpr std::size_t HEADER_BYTES = 64 * 1024;

struct ImageSize
{
    int width = 0;
    int height = 0;
};

// The size an image file's header declares, read as the image library's own reader for that
// format will read it (BMP, JPEG, WebP, Sun raster, the portable maps, TIFF, PNG, JPEG 2000),
// or nothing where that cannot be read with certainty. Floating-point formats (Radiance, the
// floating-point maps, OpenEXR), which a run could not process anyway, are not read at all.
// Loads decode nothing without a declared size.
std::optional<ImageSize> DeclaredImageSize(const std::uint8_t* bytes, std::size_t count);
std::optional<ImageSize> DeclaredImageSize(const std::string& fileName);
bool TooLarge(const ImageSize& size);
// The extension under which the image library writes the format of a file, told from its first
// bytes as the readers tell it (".jpg", ".png", ".tif", ...); "" when no reader takes it.
std::string ImageFormatOf(const std::string& fileName);

// Image files. Loads give an empty image on any failure, for a file without a declared size
// and for one that declares more than MAX_PHOTO_PIXELS; saves never throw.
cv::Mat LoadAsStored(const std::string& name);
cv::Mat LoadAsGray(const std::string& name);
[[nodiscard]] bool SaveImage(const std::string& name, const cv::Mat& image);
// Encodes `image` as the image library writes a file of `extension` (".jpg", ...); false when
// it cannot. A portable arbitrary map (".pam") names its channels, so that it reads back.
[[nodiscard]] bool EncodeImage(const cv::Mat& image, const std::string& extension,
                               std::vector<std::uint8_t>& bytes);
// Decodes an image held in memory under the same rules as the loads.
cv::Mat DecodeImage(const std::vector<std::uint8_t>& bytes, int flag);

// Where the driver's images come from and go to; DiskFiles() is the real file system.
struct ImageStore
{
    std::function<cv::Mat(const std::string& name)> loadAsStored;
    std::function<cv::Mat(const std::string& name)> loadAsGray;
    std::function<bool(const std::string& name, const cv::Mat& image)> save;
};
ImageStore DiskFiles();
// The same, with the codec libraries' own warnings kept off standard error while decoding; for
// a single-threaded program.
ImageStore QuietDiskFiles();

} // namespace platelocate
