#include "RunProcess.h"
#include "imageio/ImageIo.h"

#include <fstream>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

namespace platelocate {
namespace {

namespace fs = std::filesystem;

// The header readers copy the order in which OpenCV 4.6's readers pick a format and read its
// size. Another version may pick or read differently: compare ImageHeader.cpp with its readers,
// then move this pin.
TEST(ImageHeaderTest, WrittenForTheImageLibrarysVersion)
{
    EXPECT_EQ(cv::getVersionMajor(), 4);
    EXPECT_EQ(cv::getVersionMinor(), 6);
}

std::vector<std::uint8_t> Bytes(const std::string& text)
{
    return {text.begin(), text.end()};
}

void Write(const fs::path& file, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::uint8_t> Read(const fs::path& file)
{
    const std::string text = test::ReadFile(file);
    return {text.begin(), text.end()};
}

void ExpectSize(const std::optional<ImageSize>& size, int width, int height,
                const std::string& what)
{
    ASSERT_TRUE(size.has_value()) << what;
    EXPECT_EQ(size->width, width) << what;
    EXPECT_EQ(size->height, height) << what;
}

// Every format the image library writes here: the declared size is read from the file itself.
TEST(DeclaredImageSizeTest, ReadsTheSizeOfEveryWrittenFormat)
{
    test::ScratchDir dir;
    const cv::Mat colour(45, 67, CV_8UC3, cv::Scalar(10, 20, 30));
    const cv::Mat gray(45, 67, CV_8UC1, cv::Scalar(99));
    const cv::Mat floating(45, 67, CV_32FC3, cv::Scalar::all(0.5));
    const std::pair<const char*, const cv::Mat*> files[] = {
        {"a.png", &colour},  {"a.jpg", &colour}, {"a.bmp", &colour}, {"a.webp", &colour},
        {"a.tiff", &colour}, {"a.ppm", &colour}, {"a.pgm", &gray},   {"a.pbm", &gray},
        {"a.pam", &colour},  {"a.ras", &colour}, {"a.jp2", &colour}};
    for (const auto& [name, image] : files) {
        const fs::path file = dir.path() / name;
        ASSERT_TRUE(cv::imwrite(file.string(), *image)) << name;
        ExpectSize(DeclaredImageSize(file.string()), 67, 45, name);
        const std::vector<std::uint8_t> bytes = Read(file);
        if (std::string(name) != "a.tiff") // its directory follows the pixels
            ExpectSize(DeclaredImageSize(bytes.data(), bytes.size()), 67, 45, name);
    }
}

// Floating-point pictures are never processed, so their readers are never reached.
TEST(DeclaredImageSizeTest, RefusesFloatingPointFormats)
{
    test::ScratchDir dir;
    const cv::Mat floating(45, 67, CV_32FC3, cv::Scalar::all(0.5));
    for (const char* name : {"a.pfm", "a.hdr"}) {
        const fs::path file = dir.path() / name;
        ASSERT_TRUE(cv::imwrite(file.string(), floating)) << name;
        EXPECT_FALSE(DeclaredImageSize(file.string()).has_value()) << name;
        EXPECT_TRUE(LoadAsStored(file.string()).empty()) << name;
    }
}

TEST(DeclaredImageSizeTest, FindsHeadersPastTheFirstBytes)
{
    test::ScratchDir dir;
    // a JPEG whose frame header comes after 200 KB of comment segments
    std::vector<std::uint8_t> jpeg;
    ASSERT_TRUE(cv::imencode(".jpg", cv::Mat(9, 11, CV_8UC3, cv::Scalar::all(5)), jpeg));
    std::vector<std::uint8_t> padded(jpeg.begin(), jpeg.begin() + 2);
    for (int i = 0; i < 4; ++i) {
        const std::vector<std::uint8_t> comment = {0xFF, 0xFE, 0xFF, 0xFF};
        padded.insert(padded.end(), comment.begin(), comment.end());
        padded.insert(padded.end(), 0xFFFF - 2, 'x');
    }
    padded.insert(padded.end(), jpeg.begin() + 2, jpeg.end());
    Write(dir.path() / "padded.jpg", padded);
    ExpectSize(DeclaredImageSize((dir.path() / "padded.jpg").string()), 11, 9, "padded jpeg");
    EXPECT_FALSE(DeclaredImageSize(padded.data(), 1000).has_value()); // cut before the frame

    // a big-endian TIFF whose first directory lies at the end of a large file
    std::vector<std::uint8_t> tiff = {'M', 'M', 0, 42, 0, 0x20, 0, 0};
    tiff.resize(0x200000, 0);
    const std::vector<std::uint8_t> directory = {0, 2, 1, 0, 0, 3, 0, 0, 0, 1, 0x12, 0x34, 0,
                                                 0, 1, 1, 0, 4, 0, 0, 0, 1, 0, 1,    0x00, 0x02};
    tiff.insert(tiff.end(), directory.begin(), directory.end());
    Write(dir.path() / "late.tiff", tiff);
    ExpectSize(DeclaredImageSize((dir.path() / "late.tiff").string()), 0x1234, 0x10002, "tiff");
}

TEST(DeclaredImageSizeTest, ReadsHandMadeHeaders)
{
    // a PNG that claims 40000 x 40000 in a few bytes
    const std::vector<std::uint8_t> png = {0x89, 'P', 'N',  'G',  '\r', '\n', 0x1a, '\n',
                                           0,    0,   0,    13,   'I',  'H',  'D',  'R',
                                           0,    0,   0x9c, 0x40, 0,    0,    0x9c, 0x40};
    ExpectSize(DeclaredImageSize(png.data(), png.size()), 40000, 40000, "png");
    EXPECT_TRUE(TooLarge(*DeclaredImageSize(png.data(), png.size())));

    const std::vector<std::uint8_t> bmp = [] {
        std::vector<std::uint8_t> b(26, 0);
        b[0] = 'B';
        b[1] = 'M';
        b[14] = 40;
        b[18] = 0x10; // width 16
        b[22] = 0xF8; // height -8: stored top down
        b[23] = b[24] = b[25] = 0xFF;
        return b;
    }();
    ExpectSize(DeclaredImageSize(bmp.data(), bmp.size()), 16, 8, "bmp");

    const std::vector<std::uint8_t> pam =
        Bytes("P7\nWIDTH 5\nHEIGHT 4\nDEPTH 3\nMAXVAL 255\nENDHDR\n");
    ExpectSize(DeclaredImageSize(pam.data(), pam.size()), 5, 4, "pam");
    const std::vector<std::uint8_t> pgm = Bytes("P5 # a comment\n 640\t480 255\n");
    ExpectSize(DeclaredImageSize(pgm.data(), pgm.size()), 640, 480, "pgm");
    // the portable map reader ends a number at any byte, and a comment at '\r' too
    const std::vector<std::uint8_t> oddPgm = Bytes("P5\n#\r300P200\n255\n");
    ExpectSize(DeclaredImageSize(oddPgm.data(), oddPgm.size()), 300, 200, "odd pgm");
    // the JPEG reader skips stray bytes before a marker
    const std::vector<std::uint8_t> strayJpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0, 4, 1, 2, 0x55,
                                                 0xFF, 0xC0, 0,    11,   8, 0, 7, 0, 9};
    ExpectSize(DeclaredImageSize(strayJpeg.data(), strayJpeg.size()), 9, 7, "stray jpeg");
    // bare WebP bitstreams, without their container
    const std::vector<std::uint8_t> bareLossless = [] {
        std::vector<std::uint8_t> b(32, 0);
        b[0] = 0x2F;
        const std::uint32_t bits = (20 - 1) | (10 - 1) << 14; // 20 x 10
        for (int i = 0; i < 4; ++i)
            b[1 + i] = std::uint8_t(bits >> (8 * i));
        return b;
    }();
    ExpectSize(DeclaredImageSize(bareLossless.data(), bareLossless.size()), 20, 10, "bare webp");
    // a medical image's mark at byte 128 sends a file to a reader that is never used here, but
    // only when no reader before that one claims the file by its own signature
    std::vector<std::uint8_t> marked = png;
    marked.resize(200, 0);
    std::copy_n("DICM", 4, marked.begin() + 128);
    ExpectSize(DeclaredImageSize(marked.data(), marked.size()), 40000, 40000, "marked png");
    std::vector<std::uint8_t> medical(200, 0);
    std::copy_n("DICM", 4, medical.begin() + 128);
    EXPECT_FALSE(DeclaredImageSize(medical.data(), medical.size()).has_value());

    const std::vector<std::uint8_t> exr = {0x76, 0x2f, 0x31, 0x01, 2, 0, 0, 0, 0};
    EXPECT_FALSE(DeclaredImageSize(exr.data(), exr.size()).has_value());
    const std::vector<std::uint8_t> empty = Bytes("P5 0 10 255\n");
    EXPECT_FALSE(DeclaredImageSize(empty.data(), empty.size()).has_value());

    for (const std::string& junk :
         {std::string(), std::string("\xFF\xD8"), std::string("P6 12"), std::string("BM"),
          std::string("RIFF1234WEBPVP8 "), std::string("text that is no picture")}) {
        const std::vector<std::uint8_t> bytes = Bytes(junk);
        EXPECT_FALSE(DeclaredImageSize(bytes.data(), bytes.size()).has_value()) << junk;
    }
}

std::vector<std::uint8_t> operator+(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<std::uint8_t> Be(std::uint32_t v, int bytes)
{
    std::vector<std::uint8_t> out;
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(std::uint8_t(v >> (8 * i)));
    return out;
}

std::vector<std::uint8_t> Le(std::uint32_t v, int bytes)
{
    std::vector<std::uint8_t> out;
    for (int i = 0; i < bytes; ++i)
        out.push_back(std::uint8_t(v >> (8 * i)));
    return out;
}

// A progressive JPEG of the image library with scan headers without data added before its end
// until it holds `scans` scans (none added when it has that many already).
std::vector<std::uint8_t> JpegWithScans(int scans)
{
    std::vector<std::uint8_t> jpeg;
    cv::imencode(".jpg", cv::Mat(16, 16, CV_8UC1, cv::Scalar(90)), jpeg,
                 {cv::IMWRITE_JPEG_PROGRESSIVE, 1});
    int own = 0; // 0xFF 0xDA is a scan header wherever it stands: data never holds it
    for (std::size_t i = 0; i + 1 < jpeg.size(); ++i)
        own += jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA;
    std::vector<std::uint8_t> out(jpeg.begin(), jpeg.end() - 2);
    for (int i = own; i < scans; ++i)
        out = out + std::vector<std::uint8_t>{0xFF, 0xDA, 0, 8, 1, 1, 0, 1, 1, 0x11};
    return out + std::vector<std::uint8_t>{0xFF, 0xD9};
}

// A JPEG with one comment segment that puts `mark` at byte 128.
std::vector<std::uint8_t> JpegWithCommentMark(const std::string& mark)
{
    std::vector<std::uint8_t> jpeg;
    cv::imencode(".jpg", cv::Mat(30, 40, CV_8UC3, cv::Scalar(1, 2, 3)), jpeg);
    std::vector<std::uint8_t> comment(200, 'x');
    std::copy(mark.begin(), mark.end(), comment.begin() + 128 - 6); // after SOI, marker, length
    return std::vector<std::uint8_t>{0xFF, 0xD8, 0xFF, 0xFE} + Be(202, 2) + comment +
           std::vector<std::uint8_t>(jpeg.begin() + 2, jpeg.end());
}

// A little-endian TIFF directory of 8-bit gray pixels with the given extra tags (tag, value),
// each a LONG; no pixel data, which the size check never reads.
std::vector<std::uint8_t> Tiff(std::uint32_t width, std::uint32_t height,
                               const std::vector<std::pair<std::uint32_t, std::uint32_t>>& extra)
{
    std::vector<std::pair<std::uint32_t, std::uint32_t>> tags = {
        {256, width}, {257, height}, {258, 8}, {259, 1}, {262, 1}, {277, 1}};
    tags.insert(tags.end(), extra.begin(), extra.end());
    std::sort(tags.begin(), tags.end());
    std::vector<std::uint8_t> out = {'I', 'I', 42, 0};
    out = out + Le(8, 4) + Le(std::uint32_t(tags.size()), 2);
    for (const auto& [tag, value] : tags)
        out = out + Le(tag, 2) + Le(4, 2) + Le(1, 4) + Le(value, 4);
    return out + Le(0, 4);
}

// A JPEG 2000 codestream's first two segments: the image and its tiles, one gray component.
std::vector<std::uint8_t> Codestream(std::uint32_t width, std::uint32_t height,
                                     std::uint32_t tileWidth, std::uint32_t tileHeight)
{
    return std::vector<std::uint8_t>{0xFF, 0x4F, 0xFF, 0x51} + Be(41, 2) + Be(0, 2) + Be(width, 4) +
           Be(height, 4) + Be(0, 4) + Be(0, 4) + Be(tileWidth, 4) + Be(tileHeight, 4) + Be(0, 4) +
           Be(0, 4) + Be(1, 2) + std::vector<std::uint8_t>{7, 1, 1};
}

struct DecoderWorkCase
{
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::optional<std::pair<int, int>> size; // nothing: refused before any decoder
    friend void PrintTo(const DecoderWorkCase& c, std::ostream* os) { *os << c.name; }
};

class DecoderWorkTest : public testing::TestWithParam<DecoderWorkCase>
{};

// What a decoder would spend on a file besides its pixels stays in proportion to the picture:
// scans, tiles and strips past the bounds are refused like a file without a size.
TEST_P(DecoderWorkTest, RefusesWorkOutOfProportionToThePicture)
{
    const DecoderWorkCase& c = GetParam();
    const std::optional<ImageSize> size = DeclaredImageSize(c.bytes.data(), c.bytes.size());
    ASSERT_EQ(size.has_value(), c.size.has_value());
    if (c.size) {
        EXPECT_EQ(size->width, c.size->first);
        EXPECT_EQ(size->height, c.size->second);
    }
    test::ScratchDir dir; // and the same from a file
    Write(dir.path() / "photo", c.bytes);
    EXPECT_EQ(DeclaredImageSize((dir.path() / "photo").string()).has_value(), c.size.has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Files, DecoderWorkTest,
    testing::Values(
        DecoderWorkCase{"JpegOwnScans", JpegWithScans(0), std::pair{16, 16}},
        DecoderWorkCase{"Jpeg100Scans", JpegWithScans(100), std::pair{16, 16}},
        DecoderWorkCase{"Jpeg101Scans", JpegWithScans(101), std::nullopt},
        DecoderWorkCase{"Jpeg1000Scans", JpegWithScans(1000), std::nullopt},
        DecoderWorkCase{"JpegMedicalMarkInComment", JpegWithCommentMark("DICM"), std::pair{40, 30}},
        DecoderWorkCase{"TiffStripsOfTheImage", Tiff(16, 16, {{278, 16}}), std::pair{16, 16}},
        DecoderWorkCase{"TiffOneStripForAll", Tiff(16, 16, {{278, 0xFFFFFFFF}}), std::pair{16, 16}},
        DecoderWorkCase{"TiffStrip1024Rows", Tiff(16, 16, {{278, 1024}}), std::pair{16, 16}},
        DecoderWorkCase{"TiffStrip1025Rows", Tiff(16, 16, {{278, 1025}}), std::nullopt},
        DecoderWorkCase{"TiffStripTallerThanLargeImage", Tiff(3000, 2000, {{278, 2001}}),
                        std::nullopt},
        DecoderWorkCase{"TiffTileRoundedUp", Tiff(2001, 3001, {{322, 2016}, {323, 3008}}),
                        std::pair{2001, 3001}},
        DecoderWorkCase{"TiffTile1024", Tiff(16, 16, {{322, 1024}, {323, 1024}}),
                        std::pair{16, 16}},
        DecoderWorkCase{"TiffTileHuge", Tiff(16, 16, {{322, 16384}, {323, 16368}}), std::nullopt},
        DecoderWorkCase{"TiffTileWiderThanImage", Tiff(2001, 16, {{322, 2032}, {323, 16}}),
                        std::nullopt},
        DecoderWorkCase{"TiffTileWidthAlone", Tiff(16, 16, {{322, 16}}), std::nullopt},
        DecoderWorkCase{"Jpeg2000OneTile", Codestream(640, 480, 640, 480), std::pair{640, 480}},
        DecoderWorkCase{"Jpeg2000Tiles1024", Codestream(256, 256, 8, 8), std::pair{256, 256}},
        DecoderWorkCase{"Jpeg2000Tiles1089", Codestream(256, 256, 8, 7), std::nullopt},
        DecoderWorkCase{"Jpeg2000OneTilePer4096Pixels", Codestream(4096, 4096, 64, 64),
                        std::pair{4096, 4096}},
        DecoderWorkCase{"Jpeg2000Tiles65535", Codestream(65535, 1, 1, 1), std::nullopt},
        DecoderWorkCase{"Jpeg2000TileWidthZero", Codestream(64, 64, 0, 64), std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DeclaredImageSizeTest, LimitIsAPixelCount)
{
    EXPECT_FALSE(TooLarge({10000, 10000})); // 100 megapixels
    EXPECT_FALSE(TooLarge({15000, 10000})); // exactly the limit
    EXPECT_TRUE(TooLarge({15001, 10000}));
    EXPECT_TRUE(TooLarge({0x7fffffff, 0x7fffffff}));
}

TEST(DecodeImageTest, RefusesDeclaredGiantsAndDecodesTheRest)
{
    std::vector<std::uint8_t> small;
    ASSERT_TRUE(cv::imencode(".png", cv::Mat(3, 4, CV_8UC1, cv::Scalar(7)), small));
    EXPECT_EQ(DecodeImage(small, cv::IMREAD_UNCHANGED).size(), cv::Size(4, 3));
    EXPECT_TRUE(DecodeImage({}, cv::IMREAD_UNCHANGED).empty());
    EXPECT_TRUE(DecodeImage(Bytes("garbage"), cv::IMREAD_UNCHANGED).empty());
    // the giant's header is followed by nothing: refused before the library decodes anything
    std::vector<std::uint8_t> giant = small;
    giant[16] = 0;
    giant[17] = 0;
    giant[18] = 0x9c;
    giant[19] = 0x40;
    EXPECT_TRUE(DecodeImage(giant, cv::IMREAD_UNCHANGED).empty());
}

} // namespace
} // namespace platelocate
