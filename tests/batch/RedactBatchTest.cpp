#include "BatchFixtures.h"
#include "TestPaths.h"
#include "imageio/ImageIo.h"
#include "platelocate/redact.hpp"

#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>
#include <sys/resource.h>
#include <unistd.h>

namespace platelocate {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::RunBatchHere;
using test::ScratchDir;

// The plate the edge method finds in the sample photograph.
const cv::Rect SAMPLE_PLATE(341, 442, 116, 26);

// How much fine detail a region holds: the mean size of its gray picture's Laplacian.
double Detail(const cv::Mat& image, const cv::Rect& region)
{
    cv::Mat gray, laplacian;
    cv::cvtColor(image(region), gray, cv::COLOR_BGR2GRAY);
    cv::Laplacian(gray, laplacian, CV_32F);
    return cv::mean(cv::abs(laplacian))[0];
}

std::vector<std::string> RegularFiles(const fs::path& folder)
{
    std::vector<std::string> files;
    std::error_code error;
    for (fs::recursive_directory_iterator walk(folder, error), end; !error && walk != end;
         walk.increment(error))
        if (walk->is_regular_file())
            files.push_back(fs::relative(walk->path(), folder).string());
    std::sort(files.begin(), files.end());
    return files;
}

// Each copy lands at its path under the folder given, in its photograph's format, and differs
// from it only where a plate was found: there it keeps no detail. The inputs stay as they were.
TEST(RedactBatchTest, CopiesKeepTheirPathAndFormatAndOnlyThePlatesChange)
{
    ScratchDir dir;
    const fs::path in = dir.path() / "in";
    fs::create_directories(in / "sub");
    const cv::Mat sample = cv::imread(test::SamplePhoto().string(), cv::IMREAD_UNCHANGED);
    ASSERT_TRUE(cv::imwrite((in / "sub" / "car.png").string(), sample));
    test::WriteFlatPhoto(in / "flat.jpg");
    const std::string before = ReadFile(in / "sub" / "car.png");
    const fs::path out = dir.path() / "out";

    const test::ProcessResult run =
        RunBatchHere({"--method", "edges", "--redact", out.string(), in.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("\"redacted\":\"" + (out / "sub" / "car.png").string() + "\""),
              std::string::npos);
    EXPECT_EQ(RegularFiles(out), (std::vector<std::string>{"flat.jpg", "sub/car.png"}));
    EXPECT_EQ(ImageFormatOf((out / "flat.jpg").string()), ".jpg");
    const cv::Mat copy = cv::imread((out / "sub" / "car.png").string(), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(copy.size(), sample.size());
    ASSERT_EQ(copy.type(), sample.type());
    const cv::Rect region = WidenedBox(SAMPLE_PLATE, sample.size());
    cv::Mat outside = copy != sample;
    outside(region).setTo(0);
    EXPECT_EQ(cv::countNonZero(outside.reshape(1)), 0);
    EXPECT_LT(Detail(copy, region), 0.1 * Detail(sample, region));
    EXPECT_EQ(ReadFile(in / "sub" / "car.png"), before);
}

// With ground truth, each truth plate says whether the covered regions cover it, and the
// summary counts them with the share of the picture covered.
TEST(RedactBatchTest, TheSummaryCountsThePlatesCovered)
{
    ScratchDir dir;
    const fs::path photo = dir.path() / "car.jpg";
    test::CopySample(photo);
    test::WriteTruth(photo, {SAMPLE_PLATE, {10, 10, 50, 20}});
    const fs::path summary = dir.path() / "summary.json";
    const test::ProcessResult run =
        RunBatchHere({"--method", "edges", "--redact", (dir.path() / "out").string(),
                      "--summary-json", summary.string(), "--quiet", photo.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("\"hit_iou30\":true,\"covered\":true}"), std::string::npos);
    EXPECT_NE(run.out.find("\"hit_iou30\":false,\"covered\":false}"), std::string::npos);
    const std::string json = ReadFile(summary);
    const double share = 152.0 * 34 / (800 * 600); // the widened plate
    EXPECT_EQ(test::NumberAfter(json, "plates_covered"), 1);
    EXPECT_EQ(test::NumberAfter(json, "plates_covered_share"), 0.5);
    EXPECT_DOUBLE_EQ(test::NumberAfter(json, "picture_share_covered"), share);
    EXPECT_DOUBLE_EQ(test::NumberAfter(run.out, "share_covered"), 0.0108);
}

TEST(RedactBatchTest, TheLearnedMethodRedactsAtItsOwnScoreUnlessTold)
{
    if (!fs::exists(test::SourceDir() / "models" / "plates.onnx"))
        GTEST_SKIP() << "no models/plates.onnx in this checkout";
    ScratchDir dir;
    const fs::path photo = dir.path() / "car.jpg";
    test::CopySample(photo);
    const fs::path summary = dir.path() / "summary.json";
    const test::ProcessResult run =
        RunBatchHere({"--redact", (dir.path() / "out").string(), "--summary-json", summary.string(),
                      "--quiet", photo.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("\"method\":\"learned\""), std::string::npos);
    EXPECT_NE(ReadFile(summary).find("\"min_score\":0.25"), std::string::npos);
    EXPECT_TRUE(fs::exists(dir.path() / "out" / "car.jpg"));
}

struct ClashCase
{
    const char* name;
    std::function<std::vector<std::string>(const fs::path& in)> args; // after --redact
    std::string why; // what the message says after the folder, with DIR for the test's folder
    friend void PrintTo(const ClashCase& c, std::ostream* os) { *os << c.name; }
};

class RedactClashTest : public testing::TestWithParam<ClashCase>
{};

// Copies that would replace or join an input are refused before anything is written.
TEST_P(RedactClashTest, IsRefusedBeforeAnythingIsWritten)
{
    ScratchDir dir;
    const fs::path in = dir.path() / "in";
    fs::create_directories(in / "sub");
    fs::create_directories(dir.path() / "other");
    test::CopySample(in / "sub" / "car.jpg");
    test::CopySample(dir.path() / "other" / "car.jpg");
    std::vector<std::string> args = {"--method", "edges", "--redact"};
    const std::vector<std::string> more = GetParam().args(in);
    args.insert(args.end(), more.begin(), more.end());
    const test::ProcessResult run = RunBatchHere(args);
    EXPECT_EQ(run.status, 2);
    std::string why = GetParam().why;
    for (std::size_t at; (at = why.find("DIR")) != std::string::npos;)
        why.replace(at, 3, dir.path().string());
    EXPECT_EQ(run.err, "platelocate-batch: --redact " + args[3] + why + "; nothing was written\n");
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(RegularFiles(dir.path()),
              (std::vector<std::string>{"in/sub/car.jpg", "other/car.jpg"}));
}

INSTANTIATE_TEST_SUITE_P(
    Folders, RedactClashTest,
    testing::Values(
        ClashCase{"TheInputFolder",
                  [](const fs::path& in) {
                      return std::vector<std::string>{in.string(), in.string()};
                  },
                  " lies in the input folder DIR/in"},
        ClashCase{"InsideTheInputFolder",
                  [](const fs::path& in) {
                      return std::vector<std::string>{(in / "new").string(), in.string()};
                  },
                  " lies in the input folder DIR/in"},
        ClashCase{"ThePhotographsFolder",
                  [](const fs::path& in) {
                      return std::vector<std::string>{(in / "sub").string(),
                                                      (in / "sub" / "car.jpg").string()};
                  },
                  " is the folder of the input DIR/in/sub/car.jpg"},
        ClashCase{"TwoPhotographsOneCopy",
                  [](const fs::path& in) {
                      return std::vector<std::string>{(in.parent_path() / "out").string(),
                                                      (in / "sub" / "car.jpg").string(),
                                                      (in.parent_path() / "other").string()};
                  },
                  ": DIR/in/sub/car.jpg and DIR/other/car.jpg would both be copied to "
                  "DIR/out/car.jpg"}),
    [](const auto& info) { return std::string(info.param.name); });

// A link inside the folder of the copies that leads into an input folder does not carry a
// copy there: that copy fails, the others are written, and the run says so.
TEST(RedactBatchTest, ACopyThroughALinkIntoTheInputsIsRefused)
{
    ScratchDir dir;
    const fs::path in = dir.path() / "in";
    fs::create_directories(in / "sub");
    test::CopySample(in / "sub" / "car.jpg");
    test::CopySample(in / "car.jpg");
    const std::string before = ReadFile(in / "sub" / "car.jpg");
    const fs::path out = dir.path() / "out";
    fs::create_directories(out);
    fs::create_symlink(in / "sub", out / "sub");
    const test::ProcessResult run =
        RunBatchHere({"--method", "edges", "--redact", out.string(), in.string()});
    EXPECT_EQ(run.status, 3);
    const std::string copy = (out / "sub" / "car.jpg").string();
    EXPECT_NE(run.out.find("\"redacted\":null,\"redact_error\":" + std::string("\"") + copy +
                           " lies in the input folder " + in.string() + "\""),
              std::string::npos)
        << run.out;
    EXPECT_EQ(run.err,
              "platelocate-batch: " + copy + " lies in the input folder " + in.string() + "\n");
    EXPECT_EQ(ReadFile(in / "sub" / "car.jpg"), before);
    EXPECT_TRUE(fs::exists(out / "car.jpg"));
}

// A folder that cannot be made or written to stops the run before the first photograph.
TEST(RedactBatchTest, AFolderThatCannotBeWrittenStopsTheRunFirst)
{
    ScratchDir dir;
    fs::permissions(dir.path(), fs::perms::all);
    const fs::path photo = dir.path() / "car.jpg";
    test::CopySample(photo);
    fs::permissions(photo, fs::perms::all);
    test::WriteText(dir.path() / "file", "");
    const test::ProcessResult onAFile = RunBatchHere(
        {"--method", "edges", "--redact", (dir.path() / "file" / "out").string(), photo.string()});
    EXPECT_EQ(onAFile.status, 3);
    EXPECT_EQ(onAFile.out, "");
    EXPECT_EQ(onAFile.err.rfind("platelocate-batch: cannot make the folder " +
                                    (dir.path() / "file" / "out").string() + ": ",
                                0),
              0u)
        << onAFile.err;

    fs::create_directory(dir.path() / "locked");
    fs::permissions(dir.path() / "locked", fs::perms::owner_read | fs::perms::owner_exec |
                                               fs::perms::others_read | fs::perms::others_exec);
    const std::string locked = (dir.path() / "locked").string();
    const test::ProcessResult asNobody =
        test::RunProcess(PLATELOCATE_BATCH_BINARY,
                         {"--method", "edges", "--redact", locked, photo.string()}, dir.path(), [] {
                             if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
                                 _exit(126);
                         });
    EXPECT_EQ(asNobody.status, 3);
    EXPECT_EQ(asNobody.out, "");
    EXPECT_EQ(asNobody.err,
              "platelocate-batch: cannot write in " + locked + ": Permission denied\n");
    fs::permissions(dir.path() / "locked", fs::perms::owner_all);
}

// The frames of the sample photograph but 3 to 5, which are blank, at 10 frames a second.
fs::path SampleClip(const fs::path& file)
{
    const cv::Mat sample = cv::imread(test::SamplePhoto().string(), cv::IMREAD_COLOR);
    const cv::Mat blank(sample.size(), CV_8UC3, cv::Scalar(128, 128, 128));
    cv::VideoWriter writer(file.string(), cv::CAP_FFMPEG,
                           cv::VideoWriter::fourcc('F', 'F', 'V', '1'), 10, sample.size());
    if (!writer.isOpened())
        return {};
    for (int i = 0; i < 10; ++i)
        writer.write(i >= 3 && i < 6 ? blank : sample);
    return file;
}

// Every frame is written, at the source's rate and size; those that --every skips are covered
// by the boxes of the analysed frames before them (frames 1 and 2, after 0) or after them (6
// and 7, before 8, the frame before them, 4, being blank).
TEST(RedactBatchTest, EveryFrameOfAVideoIsWrittenAndCovered)
{
    ScratchDir dir;
    const fs::path clip = SampleClip(dir.path() / "clip.mkv");
    ASSERT_FALSE(clip.empty());
    const fs::path out = dir.path() / "out";
    const test::ProcessResult run = RunBatchHere(
        {"--method", "edges", "--redact", out.string(), "--every", "4", clip.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(test::Lines(run.out).size(), 3u);
    EXPECT_NE(run.out.find("\"frame\":4,"), std::string::npos);
    EXPECT_NE(run.out.find("\"redacted\":\"" + (out / "clip.mkv").string() + "\""),
              std::string::npos);

    cv::VideoCapture copy((out / "clip.mkv").string(), cv::CAP_FFMPEG);
    ASSERT_TRUE(copy.isOpened());
    EXPECT_EQ(copy.get(cv::CAP_PROP_FRAME_COUNT), 10);
    EXPECT_NEAR(copy.get(cv::CAP_PROP_FPS), 10, 0.01);
    const cv::Mat sample = cv::imread(test::SamplePhoto().string(), cv::IMREAD_COLOR);
    const cv::Rect plate = WidenedBox(SAMPLE_PLATE, sample.size());
    int frames = 0;
    for (cv::Mat frame; copy.read(frame); ++frames) {
        ASSERT_EQ(frame.size(), sample.size());
        if (frames < 3 || frames >= 6) {
            EXPECT_LT(Detail(frame, plate), 0.25 * Detail(sample, plate)) << "frame " << frames;
        }
    }
    EXPECT_EQ(frames, 10);
}

// Frames of noise, which no encoder makes small.
fs::path NoiseClip(const fs::path& file)
{
    cv::VideoWriter writer(file.string(), cv::CAP_FFMPEG,
                           cv::VideoWriter::fourcc('F', 'F', 'V', '1'), 10, cv::Size(320, 240));
    if (!writer.isOpened())
        return {};
    cv::Mat frame(240, 320, CV_8UC3);
    for (int i = 0; i < 30; ++i) {
        cv::randu(frame, 0, 256);
        writer.write(frame);
    }
    return file;
}

// Past a file size limit, as on a full disk, no copy is left half written under its name or
// as a temporary file; each photograph's line says why, and the run ends with status 3.
TEST(RedactBatchTest, AFullDiskLeavesNoCopyHalfWritten)
{
    ScratchDir dir;
    const fs::path in = dir.path() / "in";
    fs::create_directories(in);
    cv::Mat noise(300, 300, CV_8UC3);
    cv::randu(noise, 0, 256);
    ASSERT_TRUE(cv::imwrite((in / "noise.png").string(), noise));
    ASSERT_FALSE(NoiseClip(in / "clip.mkv").empty());
    const fs::path out = dir.path() / "out";
    const test::ProcessResult run = test::RunProcess(
        PLATELOCATE_BATCH_BINARY,
        // one frame analysed: the lines of noise are long, and standard output has the limit too
        {"--method", "edges", "--every", "30", "--redact", out.string(), in.string()}, dir.path(),
        [] {
            signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{64 * 1024, 64 * 1024};
            setrlimit(RLIMIT_FSIZE, &limit);
        });
    EXPECT_EQ(run.status, 3);
    const std::string copy = (out / "noise.png").string();
    EXPECT_NE(run.out.find("\"redact_error\":\"cannot write " + copy + ": File too large\""),
              std::string::npos)
        << run.out;
    EXPECT_EQ(run.err.rfind("platelocate-batch: 2 redacted copies could not be written; ", 0), 0u)
        << run.err;
    EXPECT_EQ(RegularFiles(out), std::vector<std::string>{});
}

} // namespace
} // namespace platelocate
