#include "BatchFixtures.h"
#include "batch/Batch.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

namespace platelocate {
namespace {

namespace fs = std::filesystem;

constexpr double FPS = 10;

struct ScratchDir
{
    fs::path path = fs::temp_directory_path() /
                    ("platelocate-video-" + std::to_string(::getpid()) + "-" +
                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    ScratchDir() { fs::create_directories(path); }
    ~ScratchDir() { fs::remove_all(path); }
};

// Frames 0-2 the sample photograph, 3-5 a blank picture of the same size, 6-9 the sample.
fs::path WriteClip(const fs::path& file, int fourcc)
{
    const cv::Mat sample = cv::imread(test::SamplePhoto().string(), cv::IMREAD_COLOR);
    const cv::Mat blank(sample.size(), CV_8UC3, cv::Scalar(128, 128, 128));
    cv::VideoWriter writer(file.string(), fourcc, FPS, sample.size());
    if (!writer.isOpened())
        return {};
    for (int i = 0; i < 10; ++i)
        writer.write(i >= 3 && i < 6 ? blank : sample);
    writer.release();
    return file;
}

fs::path MjpegClip(const fs::path& dir)
{
    return WriteClip(dir / "clip.avi", cv::VideoWriter::fourcc('M', 'J', 'P', 'G'));
}

struct Read
{
    std::vector<std::int64_t> indexes;
    std::vector<double> times;
    std::string error;
    VideoReader::Step last = VideoReader::Step::End;
};

Read ReadAll(const fs::path& file, const VideoSelection& selection)
{
    Read read;
    VideoReader reader;
    if (!reader.Open(file.string(), selection, read.error)) {
        read.last = VideoReader::Step::Failed;
        return read;
    }
    VideoFrame frame;
    while ((read.last = reader.Next(frame, read.error)) == VideoReader::Step::Frame) {
        read.indexes.push_back(frame.index);
        read.times.push_back(frame.timeMs);
        EXPECT_FALSE(frame.image.empty());
    }
    return read;
}

TEST(VideoTest, KnowsVideoNames)
{
    for (const char* name : {"a.mp4", "b.AVI", "c.mkv", "d.Mov", "e.webm", "f.mpg", "g.ts"})
        EXPECT_TRUE(IsVideoFileName(name)) << name;
    for (const char* name : {"a.jpg", "mp4", ".mp4", "clip.mp4.txt", "a.m4"})
        EXPECT_FALSE(IsVideoFileName(name)) << name;
}

struct SelectionCase
{
    const char* name;
    VideoSelection selection;
    std::vector<std::int64_t> indexes;
};

TEST(VideoTest, SelectsFramesByStepStartAndDuration)
{
    ScratchDir dir;
    const fs::path clip = MjpegClip(dir.path);
    ASSERT_FALSE(clip.empty());
    const SelectionCase cases[] = {
        {"all", {}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"every third", {3, 0, -1}, {0, 3, 6, 9}},
        {"from 0.45 s", {1, 0.45, -1}, {5, 6, 7, 8, 9}},
        {"0.2 s from 0.3 s", {1, 0.3, 0.2}, {3, 4}},
        {"every second of a part", {2, 0.2, 0.5}, {2, 4, 6}},
        {"past the end", {1, 5, -1}, {}},
    };
    for (const SelectionCase& c : cases) {
        const Read read = ReadAll(clip, c.selection);
        EXPECT_EQ(read.indexes, c.indexes) << c.name;
        EXPECT_EQ(read.last, VideoReader::Step::End) << c.name << ": " << read.error;
        for (std::size_t i = 0; i < read.indexes.size(); ++i)
            EXPECT_NEAR(read.times[i], read.indexes[i] * 1000.0 / FPS, 1.0) << c.name;
        VideoReader reader;
        std::string error;
        ASSERT_TRUE(reader.Open(clip.string(), c.selection, error));
        EXPECT_EQ(reader.SelectedFrameCount(), static_cast<std::int64_t>(c.indexes.size()))
            << c.name;
    }
}

TEST(VideoTest, TimesFromTheFrameRateWhenTheContainerGivesNone)
{
    ScratchDir dir;
    const fs::path clip =
        WriteClip(dir.path / "clip.mp4", cv::VideoWriter::fourcc('m', 'p', '4', 'v'));
    if (clip.empty())
        GTEST_SKIP() << "no MPEG-4 writer in this build of the image library";
    const Read read = ReadAll(clip, {});
    ASSERT_EQ(read.indexes.size(), 10u) << read.error;
    for (std::size_t i = 0; i < read.indexes.size(); ++i)
        EXPECT_NEAR(read.times[i], i * 100.0, 1.0);
}

TEST(VideoTest, TruncatedAndMissingVideosFail)
{
    ScratchDir dir;
    const fs::path clip = MjpegClip(dir.path);
    ASSERT_FALSE(clip.empty());
    const fs::path cut = dir.path / "cut.avi";
    fs::copy_file(clip, cut);
    fs::resize_file(cut, fs::file_size(clip) / 2);

    const Read truncated = ReadAll(cut, {});
    EXPECT_EQ(truncated.last, VideoReader::Step::Failed);
    EXPECT_LT(truncated.indexes.size(), 10u);
    EXPECT_NE(truncated.error.find("truncated"), std::string::npos) << truncated.error;

    const Read missing = ReadAll(dir.path / "none.avi", {});
    EXPECT_EQ(missing.last, VideoReader::Step::Failed);
    EXPECT_EQ(missing.error, "cannot open the video");

    test::WriteText(dir.path / "text.avi", "not a video\n");
    EXPECT_EQ(ReadAll(dir.path / "text.avi", {}).last, VideoReader::Step::Failed);
}

} // namespace
} // namespace platelocate
