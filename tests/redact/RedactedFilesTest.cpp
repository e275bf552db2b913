/*
 * Checks that redacted photographs and videos are written in the right format, without the
 * source's EXIF block, and whole or not at all. Tests that touch the disk work in a ScratchDir:
 * they put input there, call the writer, compare the returned error text, where an empty string
 * means success, and then look at what is left in the folder. A photograph passes through
 * LoadAsStored, Redacted and WriteRedactedPhoto; a video passes through VideoCopy's Open, one
 * Write per frame and Commit, which gives the file its final name. Failures that need a file size
 * limit or another user are provoked in a forked child, so that the test process keeps its own
 * limits and rights.
 */
#include "RunProcess.h"
#include "imageio/ImageIo.h"
#include "redact/Redact.h"

#include <csignal>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace platelocate {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::ScratchDir;

// The stream is a temporary, so it is flushed and closed before the function returns and the next
// step can read the file. An earlier file of that name is truncated.
void WriteBytes(const fs::path& file, const std::string& bytes)
{
    std::ofstream(file, std::ios::binary) << bytes;
}

// The same seed gives the same picture. The blur makes neighbouring pixels alike, so lossy
// encoders keep the result close to the source.
cv::Mat Smooth(cv::Size size, int type, int seed)
{
    cv::Mat image(size, type);
    // The upper bound is exclusive: 256 gives 0 to 255 and 65536 gives 0 to 65535. CV_MAT_DEPTH
    // strips the channel count, so CV_8UC1 and CV_8UC4 both get 256.
    cv::RNG(static_cast<std::uint64_t>(seed))
        .fill(image, cv::RNG::UNIFORM, 0, CV_MAT_DEPTH(type) == CV_8U ? 256 : 65536);
    cv::GaussianBlur(image, image, {0, 0}, 2);
    return image;
}

// Limits that are set in the child alone: an unprivileged process can neither raise a lowered hard
// limit nor become root again. The defaults change nothing.
struct InChild
{
    std::uint64_t fileLimit = 0; // bytes a file may grow to; 0: no limit
    bool unprivileged = false;   // run as nobody when the tests run as root
};

// Runs `work` in a child process under `limits` and gives back what it returned. Past a file
// size limit every write fails, as on a full disk.
std::string RunInChild(const InChild& limits, const std::function<std::string()>& work)
{
    int ends[2];
    if (pipe(ends) != 0)
        throw std::runtime_error("no pipe");
    // The child gets a copy of the memory, so `work` can read what it captured by reference, but
    // its changes to variables are lost. Only the returned string and the files on disk reach the
    // parent.
    const pid_t child = fork();
    if (child < 0)
        throw std::runtime_error("cannot fork");
    if (child == 0) {
        close(ends[0]);
        cv::setNumThreads(1); // the parent's threads are not in the child
        // The group goes first, because after setuid the process no longer has the right to change
        // it. When the tests do not run as root, the ids stay as they are. _exit skips the exit
        // handlers and the stream buffers copied from the parent.
        if (limits.unprivileged && geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(126);
        if (limits.fileLimit > 0) {
            // By default this signal kills the process; ignored, it lets the write fail with "File
            // too large", which the code under test can report. The limit does not apply to pipes,
            // so the result still gets through.
            signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{limits.fileLimit, limits.fileLimit};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        const std::string result = work();
        const ssize_t written = write(ends[1], result.data(), result.size());
        _exit(written == static_cast<ssize_t>(result.size()) ? 0 : 125);
    }
    // The parent's write end must be closed before reading: read reports the end only when no
    // write end is open, and the loop below would otherwise never finish.
    close(ends[1]);
    std::string result;
    char buffer[4096];
    // Reading comes before waitpid, since a child with more to say than the pipe holds blocks in
    // write until somebody reads.
    for (ssize_t n; (n = read(ends[0], buffer, sizeof buffer)) > 0;)
        result.append(buffer, static_cast<std::size_t>(n));
    close(ends[0]);
    int status = 0;
    waitpid(child, &status, 0);
    // A child killed by a signal, or one that left with 125 or 126, fails the test here; the
    // string read so far is returned all the same.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    return result;
}

// The extension, dot included, both chooses the encoder and is the answer expected from
// ImageFormatOf.
struct PhotoFormatCase
{
    const char* extension;
    int type;
    int width = 40;
    // GoogleTest finds this by argument lookup and would otherwise print the raw bytes of the
    // struct. A CV_8UC3 JPEG prints as ".jpg 16".
    friend void PrintTo(const PhotoFormatCase& c, std::ostream* os)
    {
        *os << c.extension << " " << c.type;
    }
};

class RedactedPhotoFormatTest : public testing::TestWithParam<PhotoFormatCase>
{};

// The copy has the format of the photograph, told from its content whatever the names say,
// with its channels and depth.
TEST_P(RedactedPhotoFormatTest, KeepsTheFormatChannelsAndDepth)
{
    const PhotoFormatCase& c = GetParam();
    ScratchDir dir;
    const fs::path photo = dir.path() / "photo.dat";
    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE(EncodeImage(Smooth({c.width, 36}, c.type, 1), c.extension, bytes));
    WriteBytes(photo, std::string(bytes.begin(), bytes.end()));
    // The decoded picture, not the generated one, is the reference for size and type below. Pixel
    // values are not compared, as some of the formats are lossy.
    const cv::Mat decoded = LoadAsStored(photo.string());
    ASSERT_FALSE(decoded.empty());

    // The name says JPEG in every case, so a ".png" case passes only if copy.jpg holds a PNG.
    const fs::path copy = dir.path() / "out" / "copy.jpg"; // the folder is made
    const cv::Mat redacted = Redacted(decoded, {{5, 5, 10, 10}});
    ASSERT_EQ(WriteRedactedPhoto(redacted, photo.string(), copy.string()), "");
    EXPECT_EQ(ImageFormatOf(copy.string()), c.extension);
    const cv::Mat back = LoadAsStored(copy.string());
    EXPECT_EQ(back.size(), decoded.size());
    EXPECT_EQ(back.type(), decoded.type());
}

INSTANTIATE_TEST_SUITE_P(
    Formats, RedactedPhotoFormatTest,
    testing::Values(PhotoFormatCase{".jpg", CV_8UC3}, PhotoFormatCase{".jpg", CV_8UC1},
                    PhotoFormatCase{".png", CV_8UC4}, PhotoFormatCase{".png", CV_16UC1},
                    PhotoFormatCase{".png", CV_16UC3}, PhotoFormatCase{".tif", CV_16UC4},
                    PhotoFormatCase{".tif", CV_8UC1}, PhotoFormatCase{".bmp", CV_8UC3},
                    PhotoFormatCase{".bmp", CV_8UC1}, PhotoFormatCase{".webp", CV_8UC4},
                    PhotoFormatCase{".pgm", CV_16UC1}, PhotoFormatCase{".ppm", CV_8UC3},
                    PhotoFormatCase{".pbm", CV_8UC1}, PhotoFormatCase{".pam", CV_8UC4},
                    PhotoFormatCase{".pam", CV_16UC3}, PhotoFormatCase{".ras", CV_8UC3},
                    // the library's JPEG 2000 writer takes pictures of 32 pixels a side and more
                    PhotoFormatCase{".jp2", CV_8UC3, 64}),
    [](const auto& info) {
        // Test names may not hold a dot, so it is skipped. The index tells apart cases that share
        // an extension: "jpg_0" and "jpg_1".
        return std::string(info.param.extension + 1) + "_" + std::to_string(info.index);
    });

TEST(RedactedPhotoTest, APhotographOfNoKnownFormatGivesAnError)
{
    ScratchDir dir;
    WriteBytes(dir.path() / "photo.jpg", "not a picture");
    // A valid picture, so that the source's content is the only cause of the error.
    const cv::Mat image(4, 4, CV_8UC3, cv::Scalar::all(0));
    EXPECT_EQ(WriteRedactedPhoto(image, (dir.path() / "photo.jpg").string(),
                                 (dir.path() / "copy.jpg").string()),
              "cannot tell the format of " + (dir.path() / "photo.jpg").string());
    EXPECT_FALSE(fs::exists(dir.path() / "copy.jpg"));
}

// A JPEG whose EXIF block holds a GPS position (latitude and a map datum that no other part
// of a file would hold).
std::string JpegWithGps(const cv::Mat& image)
{
    // Low byte first, as the "II" at the start of the TIFF structure declares: 0x8825 becomes 25
    // 88.
    const auto le16 = [](int v) { return std::string{char(v & 0xFF), char(v >> 8 & 0xFF)}; };
    const auto le32 = [&](int v) { return le16(v & 0xFFFF) + le16(v >> 16 & 0xFFFF); };
    const std::string datum = "PLATELOCATE-GPS-TEST";
    // An entry takes 12 bytes: 2 + 2 + 4 and a `value` that must be exactly 4 long. Longer data is
    // stored elsewhere and `value` holds its offset from the start of the TIFF structure.
    const auto entry = [&](int tag, int type, int count, const std::string& value) {
        return le16(tag) + le16(type) + le32(count) + value;
    };
    // the TIFF structure: IFD0 at 8 with its GPS pointer, the GPS IFD at 26, the datum at 56
    std::string tiff = std::string("II*\0", 4) + le32(8);
    // One entry: 2 + 12 + 4 = 18 bytes from offset 8, so the next directory starts at 26.
    tiff += le16(1) + entry(0x8825, 4, 1, le32(26)) + le32(0);
    // Two entries: 2 + 24 + 4 = 30 bytes from offset 26, so the datum starts at 56. Its count of
    // 21 is 20 characters and the closing zero. Changing the number of entries moves these
    // offsets.
    tiff += le16(2) + entry(0x0001, 2, 2, std::string("N\0\0\0", 4)) +
            entry(0x0012, 2, static_cast<int>(datum.size()) + 1, le32(56)) + le32(0);
    tiff += datum + std::string(1, '\0');
    const std::string exif = std::string("Exif\0\0", 6) + tiff;
    // The segment length counts its own two bytes but not the marker: 6 + 77 + 2 = 85.
    const int length = static_cast<int>(exif.size()) + 2;
    const std::string app1 = std::string("\xFF\xE1") + char(length >> 8) + char(length & 0xFF);
    std::vector<std::uint8_t> jpeg;
    cv::imencode(".jpg", image, jpeg);
    // The encoder's own two-byte start marker is skipped, because one is written here ahead of the
    // APP1 segment.
    return std::string("\xFF\xD8") + app1 + exif + std::string(jpeg.begin() + 2, jpeg.end());
}

TEST(RedactedPhotoTest, NoGpsPositionSurvives)
{
    ScratchDir dir;
    const fs::path photo = dir.path() / "car.jpg";
    WriteBytes(photo, JpegWithGps(Smooth({64, 48}, CV_8UC3, 2)));
    // Without this check, finding no datum in the copy would prove nothing.
    ASSERT_NE(ReadFile(photo).find("PLATELOCATE-GPS-TEST"), std::string::npos);
    const cv::Mat decoded = LoadAsStored(photo.string());
    ASSERT_EQ(decoded.size(), cv::Size(64, 48));

    const fs::path copy = dir.path() / "copy.jpg";
    ASSERT_EQ(
        WriteRedactedPhoto(Redacted(decoded, {{10, 10, 20, 8}}), photo.string(), copy.string()),
        "");
    const std::string written = ReadFile(copy);
    EXPECT_EQ(written.find("PLATELOCATE-GPS-TEST"), std::string::npos);
    EXPECT_EQ(written.find(std::string("Exif\0\0", 6)), std::string::npos);
    // In compressed JPEG data an 0xFF is followed by a zero or a restart marker, so pixel data
    // cannot match this pair by chance.
    EXPECT_EQ(written.find("\xFF\xE1"), std::string::npos); // no APP1 segment at all
}

TEST(WriteWholeFileTest, ReplacesTheFileAndLeavesNothingElse)
{
    ScratchDir dir;
    const fs::path file = dir.path() / "copy.png";
    WriteBytes(file, "old");
    EXPECT_EQ(WriteWholeFile(file.string(), {'n', 'e', 'w'}), "");
    EXPECT_EQ(ReadFile(file), "new");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"copy.png"});
}

// A link at the name is replaced by the file: what it pointed to (an input, say) is unchanged.
TEST(WriteWholeFileTest, ReplacesALinkWithoutFollowingIt)
{
    ScratchDir dir;
    WriteBytes(dir.path() / "photo.jpg", "the photograph");
    // The target is relative and is resolved from the link's own folder.
    fs::create_symlink("photo.jpg", dir.path() / "copy.jpg");
    EXPECT_EQ(WriteWholeFile((dir.path() / "copy.jpg").string(), {'x'}), "");
    EXPECT_EQ(ReadFile(dir.path() / "photo.jpg"), "the photograph");
    EXPECT_FALSE(fs::is_symlink(dir.path() / "copy.jpg"));
    EXPECT_EQ(ReadFile(dir.path() / "copy.jpg"), "x");
}

TEST(WriteWholeFileTest, FailuresLeaveTheOldFileAndNoTemporaryOne)
{
    ScratchDir dir;
    // A subfolder, so that its permissions can be taken away without touching the scratch folder
    // itself.
    const fs::path file = dir.path() / "d" / "copy.png";
    fs::create_directory(dir.path() / "d");
    WriteBytes(file, "old");
    const std::string path = file.string();
    const std::vector<std::uint8_t> large(256 * 1024, 7);

    // 256 KiB against a limit of 64 KiB: the write fails after part of the data is out.
    EXPECT_EQ(RunInChild({64 * 1024, false}, [&] { return WriteWholeFile(path, large); }),
              "cannot write " + path + ": File too large");
    EXPECT_EQ(ReadFile(file), "old");

    // Without write permission no new name can be made in the folder. Root ignores these bits,
    // hence the unprivileged child. The permissions are given back before the next step creates a
    // folder in here.
    fs::permissions(dir.path() / "d", fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EQ(RunInChild({0, true}, [&] { return WriteWholeFile(path, large); }),
              "cannot write " + path + ": Permission denied");
    fs::permissions(dir.path() / "d", fs::perms::owner_all);
    EXPECT_EQ(ReadFile(file), "old");

    // A file cannot be renamed onto a folder, so this one fails at the final name.
    fs::create_directory(dir.path() / "d" / "folder.png");
    EXPECT_EQ(WriteWholeFile((dir.path() / "d" / "folder.png").string(), large),
              "cannot write " + (dir.path() / "d" / "folder.png").string() + ": Is a directory");
    EXPECT_EQ(test::ReadFile(file), "old");
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir.path() / "d"))
        names.push_back(entry.path().filename().string());
    // Directory iteration has no fixed order.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"copy.png", "folder.png"}));
}

struct ContainerCase
{
    const char* name;
    const char* copyName;
};

// Parameterized tests are registered under the instantiation's prefix, "Containers/VideoCopyTest",
// so the plain tests of the same suite name do not clash with them.
class VideoCopyTest : public testing::TestWithParam<ContainerCase>
{};

// The frames of a short clip of odd size: a bright square moving over a smooth background.
std::vector<cv::Mat> Clip(int count, cv::Size size = {161, 121})
{
    const cv::Mat background = Smooth(size, CV_8UC3, 3);
    std::vector<cv::Mat> frames;
    for (int i = 0; i < count; ++i) {
        // Copying a cv::Mat shares its pixels; without the clone every square would be painted
        // into the one background.
        cv::Mat frame = background.clone();
        // A step of 4 pixels a frame makes lost or swapped frames show up in the comparison.
        // Drawing is clipped at the border, as in a picture 48 rows high.
        cv::rectangle(frame, cv::Rect(5 + 4 * i, 20, 30, 30), cv::Scalar(250, 250, 250),
                      cv::FILLED);
        frames.push_back(frame);
    }
    return frames;
}

TEST(VideoCopyTest, NamesKeepTheContainersTheCopyCanBeWrittenIn)
{
    // The extension's case is kept, and a dot in a folder name is not taken for an extension:
    // "a.b/video0" has none and gets ".mkv".
    const std::pair<const char*, const char*> names[] = {
        {"a/clip.mp4", "a/clip.mp4"},    {"clip.MOV", "clip.MOV"},        {"clip.m4v", "clip.m4v"},
        {"clip.mkv", "clip.mkv"},        {"clip.avi", "clip.avi"},        {"clip.webm", "clip.mkv"},
        {"a.b/clip.ts", "a.b/clip.mkv"}, {"a.b/video0", "a.b/video0.mkv"}};
    for (const auto& [name, copy] : names)
        EXPECT_EQ(RedactedVideoName(name), copy) << name;
}

// Every frame at the source's rate and size (less a column and a row, which the writer cannot
// keep), close to the source, under the final name only once it is complete.
TEST_P(VideoCopyTest, HoldsEveryFrameAtTheSourcesRate)
{
    ScratchDir dir;
    const fs::path file = dir.path() / GetParam().copyName;
    const std::vector<cv::Mat> frames = Clip(24);
    VideoCopy copy;
    ASSERT_EQ(copy.Open(file.string(), 12.5, frames[0].size()), "");
    for (const cv::Mat& frame : frames)
        ASSERT_EQ(copy.Write(frame), "");
    ASSERT_EQ(dir.entries().size(), 1u);
    // rfind from position 0 tests for a prefix, here ".clip.mp4.part" for the first container;
    // what follows it is left open.
    EXPECT_EQ(dir.entries()[0].rfind("." + file.filename().string() + ".part", 0), 0u);
    EXPECT_FALSE(fs::exists(file));
    ASSERT_EQ(copy.Commit(), "");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{file.filename().string()});
    EXPECT_EQ(copy.writtenSize(), cv::Size(160, 120));

    cv::VideoCapture back(file.string(), cv::CAP_FFMPEG);
    ASSERT_TRUE(back.isOpened());
    EXPECT_EQ(back.get(cv::CAP_PROP_FRAME_COUNT), 24);
    EXPECT_NEAR(back.get(cv::CAP_PROP_FPS), 12.5, 0.01);
    int read = 0;
    for (cv::Mat frame; back.read(frame); ++read) {
        ASSERT_EQ(frame.size(), cv::Size(160, 120));
        // The L1 norm sums over pixels and channels while total() counts pixels, hence the
        // division by 3. The mean difference must stay below 8 per value, a sum of 460800 over 160
        // x 120 x 3 values. The source is cropped at the right and bottom.
        EXPECT_LT(cv::norm(frame, frames[static_cast<std::size_t>(read)](cv::Rect(0, 0, 160, 120)),
                           cv::NORM_L1) /
                      frame.total() / 3,
                  8)
            << "frame " << read;
    }
    EXPECT_EQ(read, 24);
}

INSTANTIATE_TEST_SUITE_P(Containers, VideoCopyTest,
                         testing::Values(ContainerCase{"Mp4", "clip.mp4"},
                                         ContainerCase{"QuickTime", "clip.mov"},
                                         ContainerCase{"Matroska", "clip.mkv"},
                                         ContainerCase{"Avi", "clip.avi"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(VideoCopyTest, AnUnfinishedCopyLeavesNothing)
{
    ScratchDir dir;
    {
        // The inner block destroys the copy without a Commit before the folder is listed.
        VideoCopy copy;
        ASSERT_EQ(copy.Open((dir.path() / "clip.mp4").string(), 25, {64, 48}), "");
        ASSERT_EQ(copy.Write(Clip(1, {64, 48})[0]), "");
        // Frames are counted from 0, so the second one is "frame 1"; it is 66 wide instead of 64.
        ASSERT_EQ(copy.Write(cv::Mat(48, 66, CV_8UC3, cv::Scalar::all(0))),
                  "frame 1 has another size or format than the first");
    }
    EXPECT_EQ(dir.entries(), std::vector<std::string>{});
}

// A full disk, an unwritable folder, a frame-less or a one-pixel video: an error, and the
// earlier file of that name stays whole.
TEST(VideoCopyTest, FailuresLeaveTheOldFileAndNoTemporaryOne)
{
    ScratchDir dir;
    fs::create_directory(dir.path() / "d");
    const fs::path file = dir.path() / "d" / "clip.mkv";
    WriteBytes(file, "old");
    const std::string path = file.string();
    std::vector<cv::Mat> frames; // noise: no encoder makes it small
    for (int i = 0; i < 30; ++i) {
        frames.emplace_back(240, 320, CV_8UC3);
        cv::RNG(static_cast<std::uint64_t>(i)).fill(frames.back(), cv::RNG::UNIFORM, 0, 256);
    }
    // Stops at the first error and commits only when there was none. The copy is destroyed before
    // the lambda returns, which matters in the child, as _exit runs no destructors.
    const auto write = [&](std::size_t count) {
        VideoCopy copy;
        std::string error = copy.Open(path, 25, frames[0].size());
        for (std::size_t i = 0; i < count && error.empty(); ++i)
            error = copy.Write(frames[i]);
        return error.empty() ? copy.Commit() : error;
    };
    // A raw frame is 230400 bytes, so 30 frames of noise go far beyond the 32 KiB limit.
    const std::string full = RunInChild({32 * 1024, false}, [&] { return write(frames.size()); });
    EXPECT_EQ(
        full.rfind("cannot write " + path + ": the file written does not hold its 30 frames", 0),
        0u)
        << full;
    // Open is not told how many frames will come, so the missing ones are noticed at Commit.
    EXPECT_EQ(write(0), "no frame to write to " + path);

    fs::permissions(dir.path() / "d", fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EQ(RunInChild({0, true}, [&] { return write(1); }),
              "cannot write " + path + ": Permission denied");
    fs::permissions(dir.path() / "d", fs::perms::owner_all);

    // Rounded down to an even number, a width of 1 leaves nothing. This object and the next still
    // exist when the folder is listed, so a refused Open must leave no file even before
    // destruction.
    VideoCopy tiny;
    EXPECT_EQ(tiny.Open(path, 25, {1, 9}), "cannot write a video of 1 x 9 pixels");
    VideoCopy noRate;
    EXPECT_EQ(noRate.Open(path, 0, {64, 48}), "cannot write a video without a frame rate");

    EXPECT_EQ(ReadFile(file), "old");
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir.path() / "d"))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"clip.mkv"});
}

} // namespace
} // namespace platelocate
