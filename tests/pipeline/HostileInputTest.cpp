/*
 * Runs the platelocate program on damaged, unusual, oversized or oddly named photographs and with
 * output that cannot be written, then checks status, messages and files. The byte builders at the
 * top assemble PNG, JPEG, TIFF and JPEG 2000 data by hand where the image library would not write
 * such a file. Two case tables feed the parameterized tests: one varies the photograph, the other
 * varies the conditions under which the process runs. The remaining tests cover standard output,
 * special files, large images, names and concurrent runs. Conditions for the process are set by a
 * function that runs in the child before the program starts, so the test process keeps its own
 * limits and signals.
 */
#include "RunProcess.h"
#include "TestPaths.h"

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <zlib.h>

namespace platelocate {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::RunPlatelocate;
using test::ScratchDir;

using ByteString = std::string;

void WriteBytes(const fs::path& file, const ByteString& bytes)
{
    // Binary mode keeps line ends as they are, and a string is written with its full length, zero
    // bytes included. The temporary stream closes the file at the end of the statement.
    std::ofstream(file, std::ios::binary) << bytes;
}

// Big-endian, the byte order of PNG, JPEG and JPEG 2000. For example 40000, or 0x9C40, gives the
// bytes 00 00 9C 40.
ByteString Be32(std::uint32_t v)
{
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

// In PNG the length counts only the data, while the checksum covers the type and the data but not
// the length.
ByteString PngChunk(const std::string& type, const ByteString& data)
{
    const ByteString body = type + data;
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()));
    return Be32(std::uint32_t(data.size())) + body + Be32(std::uint32_t(crc));
}

const ByteString PNG_SIGNATURE("\x89PNG\r\n\x1a\n", 8);

// The header data is 13 bytes: width, height, then bit depth 8, the colour type and three zero
// bytes for compression, filter and interlace. Colour type 2 is true colour and 3 is palette.
ByteString PngHeader(std::uint32_t width, std::uint32_t height, char colourType)
{
    return PNG_SIGNATURE +
           PngChunk("IHDR", Be32(width) + Be32(height) + ByteString{8, colourType, 0, 0, 0});
}

// A palette PNG the image library cannot write itself: 16 gray levels in bands.
ByteString PalettePng(int width, int height)
{
    // Entry i has three equal bytes of i * 17, so the 16 levels run from 0 to 255.
    ByteString palette;
    for (int i = 0; i < 16; ++i)
        palette += ByteString(3, char(i * 17));
    ByteString raw;
    // Each row is one filter byte followed by one palette index per pixel; 64 x 24 gives 24 * 65 =
    // 1560 bytes. The index changes every 8 columns, so 64 columns use entries 0 to 7.
    for (int y = 0; y < height; ++y) {
        raw += '\0'; // no filter
        for (int x = 0; x < width; ++x)
            raw += char((x / 8) % 16);
    }
    // Starts as the upper bound that compress needs for its buffer and is then overwritten with
    // the real length.
    uLongf size = compressBound(uLong(raw.size()));
    ByteString packed(size, '\0');
    compress(reinterpret_cast<Bytef*>(packed.data()), &size,
             reinterpret_cast<const Bytef*>(raw.data()), uLong(raw.size()));
    // Without this the chunk would carry the unused rest of the buffer as image data.
    packed.resize(size);
    return PngHeader(std::uint32_t(width), std::uint32_t(height), 3) + PngChunk("PLTE", palette) +
           PngChunk("IDAT", packed) + PngChunk("IEND", "");
}

// A JPEG that says it must be turned a quarter: stored 64 x 32, shown 32 x 64.
ByteString ExifRotatedJpeg()
{
    std::vector<uchar> jpeg;
    cv::imencode(".jpg", cv::Mat(32, 64, CV_8UC3, cv::Scalar(40, 80, 120)), jpeg);
    // The explicit length is needed because the literal holds zero bytes; built from the pointer
    // alone, the string would end after "MM".
    const ByteString tiff("MM\0\x2a\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0\x06\0\0\0\0\0\0", 26);
    const ByteString exif = ByteString("Exif\0\0", 6) + tiff;
    // A JPEG segment length counts its own two bytes but not the marker. Here 6 + 26 bytes of
    // content give 34, stored with the high byte first.
    const ByteString app1 = ByteString("\xFF\xE1", 2) + char((exif.size() + 2) >> 8) +
                            char((exif.size() + 2) & 0xFF) + exif;
    // The first two bytes are the start marker, which has to stay in front; the new segment goes
    // right behind it.
    return ByteString(jpeg.begin(), jpeg.begin() + 2) + app1 +
           ByteString(jpeg.begin() + 2, jpeg.end());
}

ByteString Encoded(const std::string& extension, const cv::Mat& image)
{
    std::vector<uchar> bytes;
    // EXPECT and not ASSERT, because a failing ASSERT returns without a value and so works only in
    // void functions.
    EXPECT_TRUE(cv::imencode(extension, image, bytes));
    return {bytes.begin(), bytes.end()};
}

// Little-endian with a chosen width, as the "II" kind of TIFF needs: 16384, or 0x4000, in four
// bytes gives 00 40 00 00. With two bytes only the low half is kept.
ByteString Le(std::uint32_t v, int bytes)
{
    ByteString out;
    for (int i = 0; i < bytes; ++i)
        out += char(v >> (8 * i));
    return out;
}

// A gray JPEG with a comment segment first that puts "DICM" at byte 128, the medical image mark.
ByteString JpegMarkedAsMedical()
{
    const ByteString jpeg = Encoded(".jpg", cv::Mat(30, 40, CV_8UC1, cv::Scalar(77)));
    ByteString comment(200, 'x');
    // Start marker, comment marker and length take 2 bytes each, so byte 122 of the comment is
    // byte 128 of the file.
    comment.replace(128 - 6, 4, "DICM"); // after the start, the comment marker and its length
    // The length is 202: 200 bytes of text and the length field itself. It fits in the low byte,
    // so the high byte is 0.
    return jpeg.substr(0, 2) + "\xFF\xFE" + char(0) + char(202) + comment + jpeg.substr(2);
}

// A progressive JPEG with a thousand scan headers added before its end.
ByteString JpegOfManyScans()
{
    std::vector<uchar> bytes;
    cv::imencode(".jpg", cv::Mat(16, 16, CV_8UC1, cv::Scalar(90)), bytes,
                 {cv::IMWRITE_JPEG_PROGRESSIVE, 1});
    const ByteString jpeg(bytes.begin(), bytes.end());
    ByteString scans;
    // Each header is 10 bytes long, so the file grows by only 10000 bytes while the number of
    // scans grows by a thousand.
    for (int i = 0; i < 1000; ++i)
        scans += ByteString("\xFF\xDA\0\x08\x01\x01\0\x01\x01\x11", 10);
    // Takes off the two-byte end marker and puts it back behind the added scans, so they lie
    // inside the image.
    return jpeg.substr(0, jpeg.size() - 2) + scans + "\xFF\xD9";
}

// A 16 x 16 gray TIFF whose one tile is 16384 x 16368 pixels.
ByteString TiffOfHugeTile()
{
    // Tags must be in ascending order in a TIFF directory. The tile has 268173312 pixels against
    // the 256 of the image, so a limit on the image size alone does not notice it.
    const std::pair<std::uint32_t, std::uint32_t> tags[] = {
        {256, 16}, {257, 16},    {258, 8},     {259, 1},   {262, 1},
        {277, 1},  {322, 16384}, {323, 16368}, {324, 200}, {325, 16}};
    // The directory starts at offset 8, straight after the header, and begins with the number of
    // its entries.
    ByteString out = ByteString("II*\0", 4) + Le(8, 4) + Le(std::size(tags), 2);
    for (const auto& [tag, value] : tags)
        out += Le(tag, 2) + Le(4, 2) + Le(1, 4) + Le(value, 4);
    return out + Le(0, 4) + ByteString(16, '\x55');
}

// A JPEG 2000 codestream of 65535 x 1 pixels in tiles of one pixel.
ByteString CodestreamOfOnePixelTiles()
{
    // The segment length 0x29 is 41: the 4 bytes with the length itself, eight 32-bit fields and
    // the last 5 bytes. Size 65535 x 1 with tiles of 1 x 1 makes 65535 tiles out of a very small
    // file.
    ByteString siz = Be32(0xFF4FFF51) + ByteString("\0\x29\0\0", 4) + Be32(65535) + Be32(1) +
                     Be32(0) + Be32(0) + Be32(1) + Be32(1) + Be32(0) + Be32(0) +
                     ByteString("\0\x01\x07\x01\x01", 5);
    return siz + ByteString("\xFF\x52\0\x0c\0\0\0\x01\0\x05\x04\x04\0\0", 14) + "\xFF\xD9";
}

const std::vector<std::string> NO_PLATE_FILES = {
    "out_Canny.bmp", "out_GaussianSmooth.bmp", "out_Graying.bmp", "out_HistogramEqualization.bmp"};
const char* const NO_PLATE = "Could not find any license plate, please try other method.\n";

// Builds the block that a run prints for a photograph it could load; channels is the count in the
// file, so it can be 1 or 4.
std::string Properties(int width, int height, int channels)
{
    return "Original image size: " + std::to_string(width) + " x " + std::to_string(height) +
           ", \nThe origin: TopLeft,\nChannels = " + std::to_string(channels) + ".\n";
}

struct HostileCase
{
    std::string name;
    const char* photo;                 // file name of the photograph in the scratch directory
    std::function<ByteString()> bytes; // its content; empty function: no file at all
    int status;
    std::string out;
    std::string err;
    bool noPlateFiles; // the four stage files of a run without plate are written
    friend void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }
};

class HostileInputTest : public testing::TestWithParam<HostileCase>
{};

// The exit status, the exact messages, the files afterwards, and the photograph unchanged.
TEST_P(HostileInputTest, GivesAClearMessageAndLosesNothing)
{
    const HostileCase& c = GetParam();
    ScratchDir dir;
    const fs::path photo = dir.path() / c.photo;
    ByteString bytes;
    // An empty function tests as false: no file is written, and none is expected in the listing
    // below.
    if (c.bytes) {
        bytes = c.bytes();
        WriteBytes(photo, bytes);
    }
    const test::ProcessResult result = RunPlatelocate({c.photo, "out.jpg"}, dir.path());
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
    std::vector<std::string> files = c.noPlateFiles ? NO_PLATE_FILES : std::vector<std::string>{};
    if (c.bytes)
        files.push_back(c.photo);
    // The photograph's name falls at different places, "alpha.png" before the stage files and
    // "tiny.png" after them, while the directory listing is compared in sorted order.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(dir.entries(), files);
    if (c.bytes) {
        // The run may only read the photograph, so its bytes must equal those written before.
        EXPECT_EQ(ReadFile(photo), bytes);
    }
}

// Takes the width first, unlike cv::Mat. Scalar::all fills a fourth channel too.
cv::Mat Flat(int width, int height, int type = CV_8UC3)
{
    return cv::Mat(height, width, type, cv::Scalar::all(77));
}

// Builds the table when the tests are registered. The content functions are only stored here and
// run later inside their own test, so large or odd data is not made until it is needed.
std::vector<HostileCase> Cases()
{
    const ByteString sample = ReadFile(test::SourceDir() / "examples" / "sample.jpg");
    const auto loadError = [](const char* name) {
        return std::string(name) + " -> Load image error.\n";
    };
    const auto noPlate = [](int w, int h, int channels) {
        return Properties(w, h, channels) + "count = 0\ntotal group: 0 \n";
    };
    // Status 0 belongs to files that can be decoded, even the sample cut in half; status 1 belongs
    // to those refused, which print nothing on standard output and leave no stage file. The bomb
    // declares 1600000000 pixels, above the limit of 150000000, and has no pixel data at all. The
    // palette image is reported with 3 channels although it stores one index per pixel.
    std::vector<HostileCase> cases = {
        {"Missing", "missing.jpg", {}, 1, "", loadError("missing.jpg"), false},
        {"ZeroBytes", "empty.jpg", [] { return ByteString(); }, 1, "", loadError("empty.jpg"),
         false},
        {"TextNamedJpeg", "notes.jpg", [] { return ByteString("just some words\n"); }, 1, "",
         loadError("notes.jpg"), false},
        {"PngWithBrokenChecksum", "broken.png",
         [] {
             ByteString png = Encoded(".png", Flat(20, 10));
             // The checksum follows 8 bytes of signature, 4 of length, 4 of type and 13 of data,
             // so it begins at index 29. XOR with a nonzero value changes the byte whatever it
             // was.
             png[29] = char(png[29] ^ 0x55); // a byte of the header chunk's checksum
             return png;
         },
         1, "", loadError("broken.png"), false},
        {"JpegCutInHalf", "half.jpg", [sample] { return sample.substr(0, sample.size() / 2); }, 0,
         Properties(800, 600, 3) + "count = 0\ntotal group: 0 \n", NO_PLATE, true},
        {"Bomb", "bomb.png", [] { return PngHeader(40000, 40000, 2) + PngChunk("IEND", ""); }, 1,
         "", "bomb.png -> Image too large: 40000 x 40000 pixels, at most 150000000.\n", false},
        {"GrayPng", "gray.png", [] { return Encoded(".png", Flat(40, 30, CV_8UC1)); }, 0,
         noPlate(40, 30, 1), NO_PLATE, true},
        {"GrayJpeg", "gray.jpg", [] { return Encoded(".jpg", Flat(40, 30, CV_8UC1)); }, 0,
         noPlate(40, 30, 1), NO_PLATE, true},
        {"BgraPng", "alpha.png", [] { return Encoded(".png", Flat(40, 30, CV_8UC4)); }, 0,
         noPlate(40, 30, 4), NO_PLATE, true},
        {"SixteenBitPng", "deep.png", [] { return Encoded(".png", Flat(40, 30, CV_16UC3)); }, 0,
         noPlate(40, 30, 3), NO_PLATE, true},
        {"PalettePng", "palette.png", [] { return PalettePng(64, 24); }, 0, noPlate(64, 24, 3),
         NO_PLATE, true},
        // processed as stored: 64 columns and 32 rows, not turned
        {"ExifRotatedJpeg", "turned.jpg", ExifRotatedJpeg, 0, noPlate(64, 32, 3), NO_PLATE, true},
        // a JPEG by its own signature, whatever its comment holds at byte 128
        {"JpegWithMedicalMarkInComment", "marked.jpg", JpegMarkedAsMedical, 0, noPlate(40, 30, 1),
         NO_PLATE, true},
        // decoder work the pixel count does not show: refused from the header
        {"JpegOfAThousandScans", "scans.jpg", JpegOfManyScans, 1, "", loadError("scans.jpg"),
         false},
        {"TiffTileLargerThanTheImage", "tile.tif", TiffOfHugeTile, 1, "", loadError("tile.tif"),
         false},
        {"Jpeg2000OfOnePixelTiles", "tiles.j2k", CodestreamOfOnePixelTiles, 1, "",
         loadError("tiles.j2k"), false},
    };
    // Covers images down to one pixel and images with a single row or column; each must pass all
    // four stages and report that no plate was found.
    for (const auto& [w, h] : {std::pair{1, 1}, {2, 2}, {3, 3}, {1, 500}, {500, 1}}) {
        // The captures are written as w = w because C++17 lambdas cannot capture structured
        // bindings directly. They are copies, so they stay valid after the loop.
        cases.push_back({"Tiny" + std::to_string(w) + "x" + std::to_string(h), "tiny.png",
                         [w = w, h = h] { return Encoded(".png", Flat(w, h)); }, 0,
                         noPlate(w, h, 3), NO_PLATE, true});
    }
    return cases;
}

// The names become part of the test names, so they must be unique and hold only letters, digits or
// underscores, as in "Tiny1x500".
INSTANTIATE_TEST_SUITE_P(Photographs, HostileInputTest, testing::ValuesIn(Cases()),
                         [](const auto& info) { return info.param.name; });

const char* const SAMPLE_PLATE =
    " Group $1 - 6: Left = 341, Right = 456, Top = 467, Bottom = 442\t 4.600\n";

struct UnwritableCase
{
    const char* name;
    const char* fullFile;          // linked to /dev/full; nullptr: none
    // An empty function means that the process starts under ordinary conditions.
    std::function<void()> inChild; // in the run's process before it starts
    int status;
    std::string out;
    std::string err;
    friend void PrintTo(const UnwritableCase& c, std::ostream* os) { *os << c.name; }
};

class UnwritableStageFileTest : public testing::TestWithParam<UnwritableCase>
{};

// A stage file whose bytes do not reach the disk is a failed save, with that stage's message
// and status: the image library's own write reports success in both cases.
TEST_P(UnwritableStageFileTest, GivesTheStagesMessageAndStatus)
{
    const UnwritableCase& c = GetParam();
    ScratchDir dir;
    fs::copy_file(test::SourceDir() / "examples" / "sample.jpg", dir.path() / "car.jpg");
    // The stage file is opened through the link without trouble, but every write to /dev/full
    // fails for lack of space. A directory in its place would already fail at opening, which is a
    // different path.
    if (c.fullFile)
        fs::create_symlink("/dev/full", dir.path() / c.fullFile);
    const test::ProcessResult result =
        RunPlatelocate({"car.jpg", "out.jpg"}, dir.path(), c.inChild);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
}

std::vector<UnwritableCase> UnwritableCases()
{
    // Both texts are common beginnings of the expected output: failures up to the edge stage end
    // after the properties, and a failed rough location ends after the counts.
    const std::string properties = Properties(800, 600, 3);
    const std::string rough = properties + "count = 6\ntotal group: 1 \n";
    return {
        {"GrayingOnAFullDisk",
         "out_Graying.bmp",
         {},
         1,
         properties,
         "Save image error in Graying.\n"},
        {"EqualizationOnAFullDisk",
         "out_HistogramEqualization.bmp",
         {},
         1,
         properties,
         "Save image error in HistogramEqualization.\n"},
        {"SmoothingOnAFullDisk",
         "out_GaussianSmooth.bmp",
         {},
         1,
         properties,
         "Save image error in GaussianSmooth.\nLoad image error in GaussianSmooth.\n"},
        {"EdgesOnAFullDisk",
         "out_Canny.bmp",
         {},
         255,
         properties,
         "Could not save image: out_Canny.bmp.\nLoad image error.\n"},
        {"RoughLocationOnAFullDisk",
         "out_RoughLocation.bmp",
         {},
         1,
         rough,
         "Could not save image.\n"},
        // the overlay's file is written twice, and neither failure stops the run
        {"DisplayOnAFullDisk",
         "car_display.jpg",
         {},
         0,
         rough + SAMPLE_PLATE,
         "Could not save image.\nCould not save image.\n"},
        {"PastAFileSizeLimit", nullptr,
         [] {
             // Going past the limit raises SIGXFSZ, which would kill the process. With the signal
             // ignored the write returns an error instead, and an ignored signal stays ignored
             // when another program is started.
             signal(SIGXFSZ, SIG_IGN);
             // The limit is 65536 bytes. The 800 x 600 gray stage file needs at least 480000 at
             // one byte per pixel, so the first stage already exceeds it.
             const rlimit limit{64 * 1024, 64 * 1024};
             setrlimit(RLIMIT_FSIZE, &limit);
         },
         1, properties, "Save image error in Graying.\n"},
    };
}

INSTANTIATE_TEST_SUITE_P(Stages, UnwritableStageFileTest, testing::ValuesIn(UnwritableCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Sorted as in a directory listing. All of these must be there even when standard output fails.
const std::vector<std::string> SAMPLE_RUN_FILES = {"car.jpg",
                                                   "car_AccurateExtraction.jpg",
                                                   "car_display.jpg",
                                                   "out_Canny.bmp",
                                                   "out_GaussianSmooth.bmp",
                                                   "out_Graying.bmp",
                                                   "out_HistogramEqualization.bmp",
                                                   "out_RoughLocation.bmp",
                                                   "temp_Binary.jpg"};

// Results that cannot be written to standard output fail the run, which is otherwise complete.
TEST(HostileInputTest, StandardOutputThatFailsGivesAMessageAndStatus1)
{
    const std::pair<const char*, std::function<void()>> outputs[] = {
        {"a full disk",
         [] {
             // Opening succeeds, and only writing fails, so the program meets the error when its
             // output is really written.
             const int full = open("/dev/full", O_WRONLY);
             dup2(full, STDOUT_FILENO);
         }},
        {"a closed descriptor", [] { close(STDOUT_FILENO); }},
        {"a pipe whose reader is gone",
         [] {
             int ends[2];
             // Gives a status other than the expected 1, so a pipe that could not be made fails
             // the test. _exit leaves at once, without running the exit handlers copied from the
             // test process.
             if (pipe(ends) != 0)
                 _exit(126);
             // Closing the reading end before the program starts leaves the pipe without a reader,
             // so a write to it fails from the beginning.
             close(ends[0]);
             dup2(ends[1], STDOUT_FILENO);
             // Otherwise the first write would end the process by SIGPIPE, and there would be no
             // message or status to check.
             signal(SIGPIPE, SIG_IGN);
         }},
    };
    for (const auto& [what, inChild] : outputs) {
        ScratchDir dir;
        fs::copy_file(test::SourceDir() / "examples" / "sample.jpg", dir.path() / "car.jpg");
        const test::ProcessResult result =
            RunPlatelocate({"car.jpg", "out.jpg"}, dir.path(), inChild);
        EXPECT_EQ(result.status, 1) << what;
        EXPECT_EQ(result.err, "Could not write the results to standard output.\n") << what;
        // The failure concerns the console only: the stage files and the overlay are complete.
        EXPECT_EQ(dir.entries(), SAMPLE_RUN_FILES) << what;
    }
}

// Only a regular file is read as the photograph: a FIFO would wait for a writer forever.
TEST(HostileInputTest, PhotographThatIsNoRegularFileIsALoadError)
{
    ScratchDir dir;
    ASSERT_EQ(mkfifo((dir.path() / "fifo.jpg").c_str(), 0600), 0);
    // A link to a device that never ends: reading it to the end would go on without limit.
    fs::create_symlink("/dev/zero", dir.path() / "zero.jpg");
    fs::create_directory(dir.path() / "folder.jpg");
    // An alarm that is set in the child stays pending when the program is started, and its signal
    // ends a process that does not handle it. The 20 seconds are thus an upper limit for each run.
    for (const char* photo : {"fifo.jpg", "zero.jpg", "folder.jpg"}) {
        // without the check a run would block: the alarm ends it and the test fails instead
        const test::ProcessResult result =
            RunPlatelocate({photo, "out.jpg"}, dir.path(), [] { alarm(20); });
        EXPECT_EQ(result.status, 1) << photo;
        EXPECT_EQ(result.out, "") << photo;
        EXPECT_EQ(result.err, std::string(photo) + " -> Load image error.\n") << photo;
    }
    // Just the three prepared entries: the refusal comes before any stage file.
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"fifo.jpg", "folder.jpg", "zero.jpg"}));
}

TEST(HostileInputTest, FineEdgeFileBlockedByADirectoryKeepsTheRoughCandidates)
{
    ScratchDir dir;
    fs::copy_file(test::SourceDir() / "examples" / "sample.jpg", dir.path() / "car.jpg");
    // Takes the fixed name of the fine edge file, so the save fails after the rough candidates
    // have been found.
    fs::create_directory(dir.path() / "temp_Binary.jpg");
    const test::ProcessResult result = RunPlatelocate({"car.jpg", "out.jpg"}, dir.path());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, Properties(800, 600, 3) + "count = 6\ntotal group: 1 \n");
    EXPECT_EQ(result.err, "Could not save image: temp_Binary.jpg.\n");
    // The overlay is still drawn, from the rough candidates, while the refined edge file is never
    // made.
    EXPECT_TRUE(fs::is_regular_file(dir.path() / "car_display.jpg"));
    EXPECT_FALSE(fs::exists(dir.path() / "car_AccurateExtraction.jpg"));
}

TEST(HostileInputTest, GenuineLargePhotographCompletes)
{
    ScratchDir dir;
    cv::Mat large;
    // 24000000 pixels, well below the limit of 150000000. The scale is 7.5 across and about 6.7
    // down, so the plate is slightly distorted.
    cv::resize(cv::imread((test::SourceDir() / "examples" / "sample.jpg").string()), large,
               cv::Size(6000, 4000), 0, 0, cv::INTER_LINEAR);
    ASSERT_TRUE(cv::imwrite((dir.path() / "large.jpg").string(), large));
    const test::ProcessResult result = RunPlatelocate({"large.jpg", "out.jpg"}, dir.path());
    EXPECT_EQ(result.status, 0) << result.err;
    // Only the properties are compared; whether a plate is found at this size is left open.
    EXPECT_EQ(result.out.substr(0, Properties(6000, 4000, 3).size()), Properties(6000, 4000, 3));
}

// Photographs with awkward names: the photograph's own files land beside it under its name.
TEST(HostileInputTest, AwkwardNamesGiveTheRightFilesInTheRightDirectory)
{
    // The second value is where the photograph's own files are expected, relative to work and
    // without the suffix. "car.v2.final.jpg" is cut at its first dot to "car".
    const std::pair<const char*, const char*> cases[] = {
        {"with space é.jpg", "with space é"},
        {"car.v2.final.jpg", "car"},
        {"my_car.jpg", "my_car"},
        {"./car.jpg", "car"},
        {"../up/car.jpg", "../up/car"},
    };
    for (const auto& [photo, stem] : cases) {
        ScratchDir dir;
        fs::create_directories(dir.path() / "work");
        fs::create_directories(dir.path() / "up");
        // May contain "..", which the system resolves through work, so that directory must already
        // exist.
        const fs::path where = dir.path() / "work" / photo;
        fs::copy_file(test::SourceDir() / "examples" / "sample.jpg", where);
        const test::ProcessResult result =
            RunPlatelocate({photo, "../up/res.x.jpg"}, dir.path() / "work");
        EXPECT_EQ(result.status, 0) << photo << "\n" << result.err;
        // Looks for the group line only, as the complete text is compared in another test.
        EXPECT_NE(result.out.find(" Group $1 - 6"), std::string::npos) << photo;
        for (const char* suffix : {"_display.jpg", "_AccurateExtraction.jpg"})
            EXPECT_TRUE(fs::is_regular_file(dir.path() / "work" / (std::string(stem) + suffix)))
                << photo << " " << suffix;
        // The second argument decides this directory: "../up/res.x.jpg" becomes "../up/res" plus
        // the suffix, independent of where the photograph lies.
        EXPECT_TRUE(fs::is_regular_file(dir.path() / "up" / "res_RoughLocation.bmp")) << photo;
        // The fine edge file goes to the current directory of the run, even when the photograph is
        // in up.
        EXPECT_TRUE(fs::is_regular_file(dir.path() / "work" / "temp_Binary.jpg")) << photo;
    }
}

// Everything a run leaves in its directory, byte for byte, with its console output.
std::map<std::string, std::string> Outcome(const test::ProcessResult& result, const ScratchDir& dir)
{
    // The three fixed keys share the map with the file names, so no file in the directory may be
    // called "status", "out" or "err"; it would replace the entry.
    std::map<std::string, std::string> outcome{
        {"status", std::to_string(result.status)}, {"out", result.out}, {"err", result.err}};
    for (const std::string& name : dir.entries())
        outcome[name] = ReadFile(dir.path() / name);
    return outcome;
}

TEST(HostileInputTest, ConcurrentRunsEqualRunsOneAfterTheOther)
{
    // The two photographs give different results, so data mixed up between the runs would show.
    // Both have the same name, so both runs write stage files of the same names.
    const auto prepare = [](const ScratchDir& dir, int which) {
        if (which == 0)
            fs::copy_file(test::SourceDir() / "examples" / "sample.jpg", dir.path() / "photo.jpg");
        else
            cv::imwrite((dir.path() / "photo.jpg").string(), Flat(300, 200));
    };
    // Reference results, made one at a time before the concurrent runs start.
    std::map<std::string, std::string> sequential[2];
    for (int which = 0; which < 2; ++which) {
        ScratchDir dir;
        prepare(dir, which);
        // The run is complete before Outcome begins, so the directory is read only after the last
        // file has been written.
        sequential[which] = Outcome(RunPlatelocate({"photo.jpg", "out.jpg"}, dir.path()), dir);
    }
    // Separate directories are necessary: the fine edge file has a fixed name, and two runs in one
    // directory would write the same file.
    ScratchDir dirs[2];
    test::ProcessResult results[2];
    for (int which = 0; which < 2; ++which)
        prepare(dirs[which], which);
    // RunPlatelocate returns only with the finished result, so a second thread is needed to have
    // two processes at once. Each thread writes its own element of results.
    std::thread other([&] {
        results[1] = RunPlatelocate({"photo.jpg", "out.jpg"}, dirs[1].path());
    });
    results[0] = RunPlatelocate({"photo.jpg", "out.jpg"}, dirs[0].path());
    // Both results must be complete before they are compared, and a std::thread must be joined
    // before it is destroyed.
    other.join();
    for (int which = 0; which < 2; ++which)
        EXPECT_EQ(Outcome(results[which], dirs[which]), sequential[which]) << which;
}

} // namespace
} // namespace platelocate
