// Image loading on arbitrary bytes: the declared size read from the header, then the decode
// the loads make and the conversion the driver applies to a photograph as stored.
#include "pipeline/Pipeline.h"
#include "preprocess/Preprocess.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgcodecs.hpp>
#include <vector>

namespace {

using namespace platelocate;

// Decoding is skipped above this many declared pixels: such sizes are legal but too slow to
// decode on every input. Sizes above MAX_PHOTO_PIXELS are still handed over, since they must
// be refused before anything is allocated.
constexpr std::int64_t DECODE_BUDGET = 1 << 22;

void Require(bool condition, const char* what)
{
    if (condition)
        return;
    std::fprintf(stderr, "property failed: %s\n", what);
    std::abort();
}

std::int64_t Pixels(const ImageSize& size)
{
    return std::int64_t(size.width) * size.height;
}

void CheckToEightBitBgr(cv::Mat image)
{
    const cv::Mat before = image;
    const bool convertible =
        !image.empty() && (image.depth() == CV_8U || image.depth() == CV_16U) &&
        (image.channels() == 1 || image.channels() == 3 || image.channels() == 4);
    const bool converted = ToEightBitBgr(image, image);
    Require(converted == convertible, "every 8- and 16-bit image of 1, 3 or 4 channels converts");
    if (converted)
        Require(image.type() == CV_8UC3 && image.size() == before.size(),
                "a converted image is 8-bit BGR of the same size");
    else
        Require(image.data == before.data && image.type() == before.type(),
                "an image that does not convert is left alone");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // an exact copy, so a read past the end is caught for the vector too
    const std::vector<std::uint8_t> bytes(data, data + size);
    const std::optional<ImageSize> declared = DeclaredImageSize(bytes.data(), bytes.size());
    if (declared)
        Require(declared->width >= 0 && declared->height >= 0, "declared sizes are not negative");
    const bool tooLarge = declared && Pixels(*declared) > MAX_PHOTO_PIXELS;
    if (declared && !tooLarge && Pixels(*declared) > DECODE_BUDGET)
        return 0;

    cv::Mat image;
    try {
        image = DecodeImage(bytes, cv::IMREAD_UNCHANGED);
    } catch (...) {
        Require(false, "decoding never throws");
    }
    if (tooLarge)
        Require(image.empty(), "an image declaring more than the limit is refused");
    // The size check can only refuse what it can read: every image the codecs decode must
    // have a declared size, and not a smaller one than they decode.
    if (!image.empty())
        Require(declared && std::int64_t(image.cols) * image.rows <= Pixels(*declared),
                "a decoded image has no more pixels than the size read from its header");
    CheckToEightBitBgr(image);
    return 0;
}
