#include "batch/Video.h"

#include "BatchFixtures.h"
#include "TestPaths.h"
#include "VideoClips.h"
#include "batch/Inputs.h"
#include "batch/Outputs.h"
#include "batch/Report.h"
#include "batch/Run.h"
#include "results/Json.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>
#include <regex>
#include <sstream>

namespace platelocate {
namespace {

namespace fs = std::filesystem;

constexpr double FPS = 10;

// Frames 0-2 the sample photograph, 3-5 a blank picture of the same size, 6-9 the sample.
fs::path WriteClip(const fs::path& file, int fourcc)
{
    const cv::Mat sample = cv::imread(test::SamplePhoto().string(), cv::IMREAD_COLOR);
    const cv::Mat blank(sample.size(), CV_8UC3, cv::Scalar(128, 128, 128));
    cv::VideoWriter writer(file.string(), cv::CAP_FFMPEG, fourcc, FPS, sample.size());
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

// The first half of an MJPEG clip: its container still declares ten frames.
fs::path TruncatedClip(const fs::path& dir)
{
    const fs::path clip = MjpegClip(dir);
    if (clip.empty())
        return {};
    const fs::path cut = dir / "cut.avi";
    fs::copy_file(clip, cut);
    fs::resize_file(cut, fs::file_size(clip) / 2);
    return cut;
}

// Without loss, so each frame of the sample is the sample itself to the edge method.
fs::path LosslessClip(const fs::path& dir)
{
    return WriteClip(dir / "clip.mkv", cv::VideoWriter::fourcc('F', 'F', 'V', '1'));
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
    const char* error = ""; // the video's error after its frames, if any
};

TEST(VideoTest, SelectsFramesByStepStartAndDuration)
{
    test::ScratchDir dir;
    const fs::path clip = MjpegClip(dir.path());
    ASSERT_FALSE(clip.empty());
    const SelectionCase cases[] = {
        {"all", {}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"every third", {3, 0, -1}, {0, 3, 6, 9}},
        {"from 0.45 s", {1, 0.45, -1}, {5, 6, 7, 8, 9}},
        {"0.2 s from 0.3 s", {1, 0.3, 0.2}, {3, 4}},
        {"every second of a part", {2, 0.2, 0.5}, {2, 4, 6}},
        {"past the end", {1, 5, -1}, {}, "no frame from 5 s on: the last frame is at 0.9 s"},
        {"far past the end",
         {1, 1e300, -1},
         {},
         "no frame from 1e+300 s on: the last frame is at 0.9 s"},
        {"between two frames", {1, 0.42, 0.05}, {}, "no frame from 0.42 s to 0.47 s"},
    };
    for (const SelectionCase& c : cases) {
        const Read read = ReadAll(clip, c.selection);
        EXPECT_EQ(read.indexes, c.indexes) << c.name;
        EXPECT_EQ(read.error, c.error) << c.name;
        EXPECT_EQ(read.last, *c.error ? VideoReader::Step::Failed : VideoReader::Step::End)
            << c.name;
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
    test::ScratchDir dir;
    const fs::path clip =
        WriteClip(dir.path() / "clip.mp4", cv::VideoWriter::fourcc('m', 'p', '4', 'v'));
    if (clip.empty())
        GTEST_SKIP() << "no MPEG-4 writer in this build of the image library";
    const Read read = ReadAll(clip, {});
    ASSERT_EQ(read.indexes.size(), 10u) << read.error;
    for (std::size_t i = 0; i < read.indexes.size(); ++i)
        EXPECT_NEAR(read.times[i], i * 100.0, 1.0);
}

TEST(VideoTest, TruncatedAndMissingVideosFail)
{
    test::ScratchDir dir;
    const fs::path cut = TruncatedClip(dir.path());
    ASSERT_FALSE(cut.empty());

    const Read truncated = ReadAll(cut, {});
    EXPECT_EQ(truncated.last, VideoReader::Step::Failed);
    EXPECT_LT(truncated.indexes.size(), 10u);
    EXPECT_NE(truncated.error.find("truncated"), std::string::npos) << truncated.error;

    const Read missing = ReadAll(dir.path() / "none.avi", {});
    EXPECT_EQ(missing.last, VideoReader::Step::Failed);
    EXPECT_EQ(missing.error, "no such file");

    test::WriteText(dir.path() / "text.avi", "not a video\n");
    EXPECT_EQ(ReadAll(dir.path() / "text.avi", {}).last, VideoReader::Step::Failed);
}

// The frames of each line, and whether it holds a plate, in the order of the lines.
struct LineFrames
{
    std::vector<std::string> files;
    std::vector<long> frames; // -1 for a photograph
    std::vector<bool> plates;
};

LineFrames FramesOf(const std::string& out)
{
    LineFrames lines;
    for (const std::string& line : test::Lines(out)) {
        const std::size_t start = line.find("\"file\":\"") + 8;
        lines.files.push_back(line.substr(start, line.find('"', start) - start));
        lines.frames.push_back(line.find("\"frame\":") == std::string::npos
                                   ? -1
                                   : static_cast<long>(test::NumberAfter(line, "frame")));
        lines.plates.push_back(line.find("\"plates\":[{") != std::string::npos);
    }
    return lines;
}

TEST(VideoBatchTest, OneLinePerFrameInOrderBesidePhotographs)
{
    test::ScratchDir dir;
    const fs::path clip = LosslessClip(dir.path());
    ASSERT_FALSE(clip.empty());
    test::CopySample(dir.path() / "car.jpg");
    const test::ProcessResult run =
        test::RunBatchHere({"-j3", clip.string(), (dir.path() / "car.jpg").string()});
    EXPECT_EQ(run.status, 0) << run.err;
    const LineFrames lines = FramesOf(run.out);
    EXPECT_EQ(lines.frames, (std::vector<long>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, -1}));
    // the plate of the sample on its frames, nothing on the blank ones
    EXPECT_EQ(lines.plates, (std::vector<bool>{1, 1, 1, 0, 0, 0, 1, 1, 1, 1, 1}));
    const std::vector<std::string> text = test::Lines(run.out);
    EXPECT_NEAR(test::NumberAfter(text[7], "time_ms"), 700, 1);
    EXPECT_EQ(test::KeysOf(text[0]).at(1), "frame");
    EXPECT_EQ(test::KeysOf(text[0]).at(2), "time_ms");

    const LineFrames part = FramesOf(
        test::RunBatchHere({"--every", "2", "--start", "0.2", "--duration", "0.5", clip.string()})
            .out);
    EXPECT_EQ(part.frames, (std::vector<long>{2, 4, 6}));
}

// Each analysed frame is read; the plate seen in consecutive frames is also read once by their
// vote, in a line written where its track ends: before the first frame without it, or at the
// video's end.
TEST(VideoBatchTest, ReadingReadsEveryAnalysedFrameAndVotesOverConsecutiveOnes)
{
    test::ScratchDir dir;
    const fs::path clip = LosslessClip(dir.path());
    ASSERT_FALSE(clip.empty());
    const fs::path reader = test::SourceDir() / "tests" / "read" / "data" / "tiny_reader.onnx";
    const test::ProcessResult run =
        test::RunBatchHere({"-j3", "--read", "--reader-model", reader.string(), clip.string()});
    EXPECT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> lines = test::Lines(run.out);
    ASSERT_EQ(lines.size(), 12u) << run.out;
    // the lossless frames of the sample are alike: so are their plates' readings
    const std::regex text("\"text\":\"[A-Z0-9]*\",\"text_score\":[0-9.]+");
    std::smatch first;
    ASSERT_TRUE(std::regex_search(lines[0], first, text)) << lines[0];
    for (int line : {1, 2, 7, 10}) {
        std::smatch found;
        ASSERT_TRUE(std::regex_search(lines[line], found, text)) << lines[line];
        EXPECT_EQ(found.str(), first.str()) << line;
    }
    EXPECT_EQ(lines[5].find("\"text\""), std::string::npos); // frame 4, without a plate
    const std::string track = "\"track\":{\"first_frame\":";
    const std::string voted = first.str().substr(0, first.str().find(",\"text_score\""));
    for (const auto& [line, frames] : std::vector<std::pair<int, std::string>>{
             {3, "0,\"last_frame\":2,\"frames\":3,"}, {11, "6,\"last_frame\":9,\"frames\":4,"}}) {
        EXPECT_EQ(lines[line].rfind("{\"file\":", 0), 0u) << lines[line];
        EXPECT_NE(lines[line].find(track + frames), std::string::npos) << lines[line];
        EXPECT_NE(lines[line].find(voted), std::string::npos) << lines[line];
    }
    EXPECT_NE(lines[4].find("\"frame\":3,"), std::string::npos) << lines[4];
}

// On a terminal each video's bar carries the video's name, so the bars of several tell which
// is which; the photographs' bar carries none.
TEST(VideoBatchTest, ProgressBarsNameTheirVideos)
{
    test::ScratchDir dir;
    const fs::path lossless = LosslessClip(dir.path());
    const fs::path mjpeg = MjpegClip(dir.path());
    ASSERT_FALSE(lossless.empty() || mjpeg.empty());
    const test::ProcessResult run = test::RunBatchHere(
        {lossless.string(), mjpeg.string(), test::SamplePhoto().string()}, "", true);
    EXPECT_EQ(run.status, 0) << run.err;
    for (const fs::path& clip : {lossless, mjpeg})
        EXPECT_NE(run.err.find("\r\033[K" + clip.string() +
                               ": [==============================] "
                               "10/10  "),
                  std::string::npos)
            << run.err;
    EXPECT_NE(run.err.find("\r\033[K[==============================] 1/1  "), std::string::npos)
        << run.err;
}

TEST(VideoBatchTest, TheLearnedMethodFindsThePlateThroughALossyCodec)
{
    const fs::path model = test::SourceDir() / "models" / "plates.onnx";
    if (!fs::exists(model))
        GTEST_SKIP() << "no models/plates.onnx in this checkout";
    test::ScratchDir dir;
    const fs::path clip = MjpegClip(dir.path());
    ASSERT_FALSE(clip.empty());
    const test::ProcessResult run = test::RunBatchHere(
        {"-j3", "--method", "learned", "--model", model.string(), clip.string()});
    EXPECT_EQ(run.status, 0) << run.err;
    const LineFrames lines = FramesOf(run.out);
    EXPECT_EQ(lines.frames, (std::vector<long>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(lines.plates, (std::vector<bool>{1, 1, 1, 0, 0, 0, 1, 1, 1, 1}));
    EXPECT_NE(run.out.find("\"time_ms\":0.0,\"method\":\"learned\""), std::string::npos);
}

// An output that takes every frame gets them all in frame order with their pixels, the ones
// --every skips without an outcome, an analysed one after its line. The frames in flight are
// held to the memory budget: one at a time here, and one that could never fit ends the video.
TEST(VideoBatchTest, AnOutputTakesEveryFrameInOrderWithinTheBudget)
{
    struct EveryFrame final : RunOutput
    {
        std::vector<std::string> seen;
        bool TakesEveryFrame() const override { return true; }
        bool Write(const PhotoOutcome& outcome, std::string&) override
        {
            seen.push_back(outcome.error.empty() ? "line " + std::to_string(outcome.frame)
                                                 : outcome.error);
            return true;
        }
        bool WriteFrame(const VideoFrame& frame, const PhotoOutcome* analysed,
                        std::string&) override
        {
            seen.push_back(std::string(analysed ? "analysed " : "skipped ") +
                           std::to_string(frame.index) + (frame.image.empty() ? " empty" : ""));
            return true;
        }
    };
    test::ScratchDir dir;
    const fs::path clip = LosslessClip(dir.path());
    ASSERT_FALSE(clip.empty());
    const auto run = [&](const std::string& budget, EveryFrame& output) {
        std::istringstream in;
        std::ostringstream out, err;
        const int status =
            RunBatch({"-j4", "--every", "3", "--memory-budget", budget, clip.string()}, in, out,
                     err, Terminal{}, {&output});
        return std::make_pair(status, FramesOf(out.str()).frames);
    };
    EveryFrame every;
    EXPECT_EQ(run("8M", every), std::make_pair(0, std::vector<long>{0, 3, 6, 9}));
    EXPECT_EQ(every.seen, (std::vector<std::string>{
                              "line 0", "analysed 0", "skipped 1", "skipped 2", "line 3",
                              "analysed 3", "skipped 4", "skipped 5", "line 6", "analysed 6",
                              "skipped 7", "skipped 8", "line 9", "analysed 9"}));
    EveryFrame tooSmall;
    EXPECT_EQ(run("1M", tooSmall).first, BATCH_PHOTO_FAILED);
    EXPECT_EQ(tooSmall.seen, (std::vector<std::string>{"frame 0 needs about 8 MB of memory, more "
                                                       "than the memory budget of 1 MB"}));
}

TEST(VideoBatchTest, FoldersAndForcedSourcesAreReadAsVideos)
{
    test::ScratchDir dir;
    fs::create_directories(dir.path() / "in");
    ASSERT_FALSE(MjpegClip(dir.path() / "in").empty());
    fs::copy_file(dir.path() / "in" / "clip.avi", dir.path() / "recording.bin");
    const test::ProcessResult run =
        test::RunBatchHere({"--every", "5", (dir.path() / "in").string(), "--video",
                            (dir.path() / "recording.bin").string()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(FramesOf(run.out).frames, (std::vector<long>{0, 5, 0, 5}));
}

TEST(VideoBatchTest, BrokenVideosGiveErrorLinesAndTheRunGoesOn)
{
    test::ScratchDir dir;
    const fs::path cut = TruncatedClip(dir.path());
    ASSERT_FALSE(cut.empty());
    test::CopySample(dir.path() / "car.jpg");
    const test::ProcessResult run = test::RunBatchHere(
        {cut.string(), (dir.path() / "missing.mp4").string(), (dir.path() / "car.jpg").string()});
    EXPECT_EQ(run.status, 1);
    const std::vector<std::string> lines = test::Lines(run.out);
    ASSERT_GE(lines.size(), 3u);
    const std::string& truncated = lines[lines.size() - 3];
    EXPECT_NE(truncated.find("\"frame\":"), std::string::npos) << truncated;
    EXPECT_NE(truncated.find("truncated"), std::string::npos) << truncated;
    EXPECT_EQ(lines[lines.size() - 2],
              "{\"file\":" + JsonString((dir.path() / "missing.mp4").string()) +
                  ",\"error\":\"no such file\"}");
    EXPECT_NE(lines.back().find("\"plates\":[{"), std::string::npos);
}

// However many frames have plates, the strip shows at most 20, spread over all of them: the
// first, one near the end, and no gap wider than a tenth of them.
TEST(FrameStripTest, SpreadsItsFramesOverTheVideo)
{
    for (const std::int64_t offered : {0, 1, 7, 20, 21, 39, 40, 41, 81, 1000, 123457}) {
        FrameStrip strip;
        for (std::int64_t frame = 0; frame < offered; ++frame)
            strip.Offer({frame, frame * 40.0, {}});
        const std::vector<const StripFrame*> frames = strip.Frames();
        ASSERT_EQ(frames.size(), static_cast<std::size_t>(std::min<std::int64_t>(offered, 20)))
            << offered;
        if (frames.empty())
            continue;
        EXPECT_EQ(frames.front()->frame, 0) << offered;
        EXPECT_GE(frames.back()->frame, offered - 1 - offered / 10) << offered;
        for (std::size_t i = 1; i < frames.size(); ++i) {
            EXPECT_GT(frames[i]->frame, frames[i - 1]->frame) << offered;
            EXPECT_LE(frames[i]->frame - frames[i - 1]->frame,
                      std::max<std::int64_t>(1, offered / 10))
                << offered;
        }
    }
}

// The frames with plates are listed as stretches with their times, the first hundred of them.
TEST(VideoSectionTest, StretchesOfFramesWithTheirTimes)
{
    const auto frame = [](std::int64_t index, bool plates) {
        PhotoOutcome outcome;
        outcome.isFrame = true;
        outcome.frame = index;
        outcome.timeMs = index * 500.0;
        if (plates)
            outcome.result.plates.emplace_back();
        return outcome;
    };
    VideoSummary video;
    video.source = "gate.mp4";
    for (const auto& [index, plates] : std::vector<std::pair<std::int64_t, bool>>{
             {0, true}, {3, true}, {6, false}, {9, true}, {12, false}, {7200, true}, {7203, true}})
        video.Add(frame(index, plates));
    EXPECT_NE(VideoSection(video).find("<p>7 frames located, plates on 5 of them: frames 0-3 "
                                       "(0:00.0 to 0:01.5), 9 (0:04.5), 7200-7203 (1:00:00.0 to "
                                       "1:00:01.5).</p>"),
              std::string::npos)
        << VideoSection(video);

    VideoSummary flicker;
    for (std::int64_t index = 0; index < 500; ++index)
        flicker.Add(frame(index, index % 2 == 0));
    const std::string html = VideoSection(flicker);
    EXPECT_NE(html.find(", 198 (1:39.0), and 150 more stretches (the JSON lines list them).</p>"),
              std::string::npos)
        << html;
    EXPECT_EQ(VideoTime(59999), "1:00.0");
    EXPECT_EQ(VideoTime(-1), "0:00.0");
}

TEST(VideoBatchTest, TruthAndReportSkipFramesAndListTheVideo)
{
    test::ScratchDir dir;
    const fs::path clip = LosslessClip(dir.path());
    ASSERT_FALSE(clip.empty());
    const fs::path summary = dir.path() / "summary.json";
    const fs::path report = dir.path() / "report.html";
    const test::ProcessResult run = test::RunBatchHere(
        {"--summary-json", summary.string(), "--report", report.string(), clip.string()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.find("\"truth\""), std::string::npos);
    std::ifstream summaryIn(summary);
    const std::string json((std::istreambuf_iterator<char>(summaryIn)), {});
    EXPECT_EQ(test::NumberAfter(json, "photographs"), 0);
    EXPECT_EQ(test::NumberAfter(json, "video_frames"), 10);
    EXPECT_EQ(test::NumberAfter(json, "video_frames_with_plates"), 7);
    std::ifstream reportIn(report);
    const std::string html((std::istreambuf_iterator<char>(reportIn)), {});
    EXPECT_NE(html.find("<h2>Videos (1)</h2>"), std::string::npos);
    EXPECT_NE(html.find("frames 0-2 (0:00.0 to 0:00.2), 6-9 (0:00.6 to 0:00.9)."),
              std::string::npos);
    EXPECT_NE(html.find("<figcaption>frame 9, 0:00.9</figcaption>"), std::string::npos);
    EXPECT_NE(html.find("<td id=\"video-frames-with-plates\">7</td>"), std::string::npos);
    std::size_t pictures = 0;
    for (std::size_t at = html.find("class=\"thumb frame\""); at != std::string::npos;
         at = html.find("class=\"thumb frame\"", at + 1))
        ++pictures;
    EXPECT_EQ(pictures, 7u);
}

// Six flat frames; `damaged` of them are no JPEG at all.
fs::path FlatClip(const fs::path& dir, const std::vector<int>& damaged = {})
{
    std::vector<test::Bytes> frames(6, test::FlatJpeg(320, 240, false));
    for (const int frame : damaged)
        frames[static_cast<std::size_t>(frame)] = test::Bytes(500, 0x55);
    test::WriteMjpegAvi(dir / "flat.avi", frames, 320, 240, 10);
    return dir / "flat.avi";
}

// The six flat frames cut after the third: the container still declares six.
fs::path CutClip(const fs::path& dir)
{
    const fs::path clip = FlatClip(dir);
    const std::string bytes = test::ReadFile(clip);
    std::size_t chunk = 0;
    for (int frame = 0; frame <= 3; ++frame)
        chunk = bytes.find("00dc", chunk + 1);
    fs::resize_file(clip, chunk);
    return clip;
}

// Two frames of 12288 x 12288, 151 megapixels, in a file of under 2 MB.
fs::path HugeFramesClip(const fs::path& dir)
{
    const test::Bytes frame = test::FlatJpeg(12288, 12288, false);
    test::WriteMjpegAvi(dir / "huge.avi", {frame, frame}, 12288, 12288, 10);
    return dir / "huge.avi";
}

// A small MPEG-4 file whose tables declare 30 million frames: the library's index of them
// alone would take gigabytes.
fs::path ManySamplesClip(const fs::path& dir)
{
    const fs::path clip = WriteClip(dir / "many.mp4", cv::VideoWriter::fourcc('m', 'p', '4', 'v'));
    if (!clip.empty())
        test::DeclareSamples(clip, 30'000'000);
    return clip;
}

// A playlist named like a video, whose one segment is another video, by its absolute path.
fs::path PlaylistClip(const fs::path& dir)
{
    const fs::path segment =
        WriteClip(dir / "other.ts", cv::VideoWriter::fourcc('m', 'p', 'g', '2'));
    if (segment.empty())
        return {};
    test::WriteText(dir / "upload.mp4", "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\n" +
                                            fs::absolute(segment).string() + "\n#EXT-X-ENDLIST\n");
    return dir / "upload.mp4";
}

struct HostileCase
{
    const char* name;
    std::function<fs::path(const fs::path&)> make;
    std::vector<std::string> options;
    std::vector<long> frames; // the frames analysed before the error line, if any
    long errorFrame;          // the error line's frame; -1 for a line without one
    const char* error;        // what the error says; "" when the video ends well
    const char* notice;       // on standard error
    friend void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }
};

class HostileVideoTest : public testing::TestWithParam<HostileCase>
{};

// Each video gives its frames and its own error line; the photograph after it is still located.
TEST_P(HostileVideoTest, FailsAsItsOwnLineAndTheRunGoesOn)
{
    const HostileCase& c = GetParam();
    test::ScratchDir dir;
    const fs::path clip = c.make(dir.path());
    if (clip.empty())
        GTEST_SKIP() << "the image library cannot write this clip's codec";
    test::CopySample(dir.path() / "car.jpg");
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"--video", clip.string(), (dir.path() / "car.jpg").string()});
    const test::ProcessResult run = test::RunBatchHere(args);
    const std::vector<std::string> lines = test::Lines(run.out);
    ASSERT_GE(lines.size(), 1u) << run.err;
    EXPECT_NE(lines.back().find("\"file\":" + JsonString((dir.path() / "car.jpg").string()) +
                                ",\"width\":800"),
              std::string::npos)
        << lines.back();
    const LineFrames frames = FramesOf(run.out);
    std::vector<long> analysed;
    std::string error;
    long errorFrame = -1;
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        if (const std::size_t at = lines[i].find("\"error\":\""); at != std::string::npos) {
            EXPECT_TRUE(error.empty()) << "a second error line: " << lines[i];
            error = lines[i].substr(at + 9, lines[i].size() - at - 11);
            errorFrame = frames.frames[i];
        } else {
            analysed.push_back(frames.frames[i]);
        }
    }
    EXPECT_EQ(analysed, c.frames);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(errorFrame, *c.error ? c.errorFrame : -1);
    EXPECT_EQ(run.status, *c.error ? 1 : 0);
    EXPECT_NE(run.err.find(c.notice), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    Videos, HostileVideoTest,
    testing::Values(
        HostileCase{"DamagedFramesAreSkipped",
                    [](const fs::path& dir) {
                        return FlatClip(dir, {2, 4});
                    },
                    {},
                    {0, 1, 3, 5},
                    -1,
                    "",
                    "flat.avi: 2 damaged frames skipped (frames 2, 4)\n"},
        HostileCase{"DamagedFramesKeepTheirPlaceAmongEveryNth",
                    [](const fs::path& dir) { return FlatClip(dir, {2}); },
                    {"--every", "2"},
                    {0, 4},
                    -1,
                    "",
                    "flat.avi: 1 damaged frame skipped (frame 2)\n"},
        HostileCase{"TruncatedAfterThreeFrames",
                    CutClip,
                    {},
                    {0, 1, 2},
                    3,
                    "the video ends at frame 3 of 6 (truncated or damaged)",
                    ""},
        HostileCase{"StartPastTheEnd",
                    [](const fs::path& dir) { return FlatClip(dir); },
                    {"--start", "5"},
                    {},
                    6,
                    "no frame from 5 s on: the last frame is at 0.5 s",
                    ""},
        HostileCase{"NoFrameAtAll",
                    [](const fs::path& dir) {
                        test::WriteMjpegAvi(dir / "empty.avi", {}, 320, 240, 10);
                        return dir / "empty.avi";
                    },
                    {},
                    {},
                    0,
                    "the video has no frame",
                    ""},
        HostileCase{"FramesLargerThanPhotographs",
                    HugeFramesClip,
                    {},
                    {},
                    -1,
                    "frames too large: 12288 x 12288 pixels, at most 150000000",
                    ""},
        HostileCase{"MillionsOfFramesDeclared",
                    ManySamplesClip,
                    {},
                    {},
                    0,
                    "the video ends at frame 0 of 30000000 (truncated or damaged)",
                    ""},
        HostileCase{
            "PlaylistNamedLikeAVideo", PlaylistClip, {}, {}, -1, "cannot open the video", ""}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace platelocate

namespace platelocate {
namespace {

// Frames 0-1 with full chroma, 2-3 with chroma halved both ways: the image library's scaler,
// set up for the first frames, reads past the planes of the others. Decoded in the batch's own
// process this crashed it every time; in the decoder's process whether the reads fault depends
// on where its buffers lie (a decoder killed mid-way is tested in live_video_test.sh).
TEST(VideoBatchTest, AChangeOfSamplingPartWayLeavesTheRunGoing)
{
    test::ScratchDir dir;
    const test::Bytes full = test::FlatJpeg(1280, 720, true);
    const test::Bytes half = test::FlatJpeg(1280, 720, false);
    test::WriteMjpegAvi(dir.path() / "change.avi", {full, full, half, half}, 1280, 720, 10);
    test::CopySample(dir.path() / "car.jpg");
    const test::ProcessResult run = test::RunBatchHere(
        {(dir.path() / "change.avi").string(), (dir.path() / "car.jpg").string()});
    const std::vector<std::string> lines = test::Lines(run.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("\"plates\":[{"), std::string::npos) << lines.back();
    const std::vector<long> frames = FramesOf(run.out).frames;
    if (run.status == 0) {
        EXPECT_EQ(frames, (std::vector<long>{0, 1, 2, 3, -1}));
        return;
    }
    // the decoder dies decoding frame 2, while frame 1 may still be on its way: the video ends
    // at the first frame that did not come, with the frames before it
    ASSERT_GE(lines.size(), 3u) << run.out;
    const long end = frames[frames.size() - 2];
    ASSERT_TRUE(end == 1 || end == 2) << run.out;
    std::vector<long> expected;
    for (long frame = 0; frame <= end; ++frame)
        expected.push_back(frame);
    expected.push_back(-1);
    EXPECT_EQ(frames, expected);
    const std::string& error = lines[lines.size() - 2];
    EXPECT_NE(error.find("\"error\":\"the video decoder crashed"), std::string::npos) << error;
    EXPECT_NE(error.find("at frame " + std::to_string(end) + "\""), std::string::npos) << error;
}

} // namespace
} // namespace platelocate

namespace platelocate {
namespace {

// The photograph's line, as a frame: "frame" and "time_ms" after "file".
std::string AsFrame(const std::string& photoLine, long frame, const std::string& source)
{
    const std::size_t fields = photoLine.find(",\"width\"");
    return "{\"file\":" + JsonString(source) + ",\"frame\":" + std::to_string(frame) +
           ",\"time_ms\":0.0" + test::WithoutTime(photoLine).substr(fields);
}

// A photograph given as a video, and numbered image files, are read as the photographs they
// are: the same pixels, the same checks, the same lines (with the frame's fields).
TEST(VideoSourcesTest, PhotographsAndNumberedFilesAreReadAsPhotographs)
{
    test::ScratchDir dir;
    const fs::path car = dir.path() / "car.jpg";
    test::CopySample(car);
    const std::string photoLine = test::Lines(test::RunBatchHere({car.string()}).out).at(0);

    test::ProcessResult run = test::RunBatchHere({"--video", car.string()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(test::WithoutTime(run.out), AsFrame(photoLine, 0, car.string()) + "\n");

    test::WriteHugePngHeader(dir.path() / "huge.png");
    run = test::RunBatchHere({"--video", (dir.path() / "huge.png").string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "{\"file\":" + JsonString((dir.path() / "huge.png").string()) +
                           ",\"error\":\"image too large: 20000 x 20000 pixels, at most "
                           "150000000\"}\n");

    // 001 to 004, the third damaged; then a sequence whose second file is too large
    fs::create_directories(dir.path() / "seq");
    for (const char* name : {"001.jpg", "002.jpg", "004.jpg"})
        test::CopySample(dir.path() / "seq" / name);
    test::WriteText(dir.path() / "seq" / "003.jpg", "not a picture\n");
    test::CopySample(dir.path() / "seq" / "0.png");
    test::WriteHugePngHeader(dir.path() / "seq" / "1.png");
    const std::string numbered = (dir.path() / "seq" / "%03d.jpg").string();
    const std::string large = (dir.path() / "seq" / "%d.png").string();
    run = test::RunBatchHere({"--video", numbered, "--video", large});
    EXPECT_EQ(run.status, 1);
    const std::string pngLine =
        test::Lines(test::RunBatchHere({(dir.path() / "seq" / "0.png").string()}).out).at(0);
    EXPECT_EQ(test::Lines(test::WithoutTime(run.out)),
              (std::vector<std::string>{
                  AsFrame(photoLine, 0, numbered), AsFrame(photoLine, 1, numbered),
                  AsFrame(photoLine, 3, numbered), AsFrame(pngLine, 0, large),
                  "{\"file\":" + JsonString(large) +
                      ",\"frame\":1,\"time_ms\":0.0,\"error\":\"image too large: 20000 x 20000 "
                      "pixels, at most 150000000\"}"}));
    EXPECT_NE(run.err.find("%03d.jpg: 1 damaged frame skipped (frame 2)\n"), std::string::npos)
        << run.err;
}

// A GStreamer pipeline of three test frames that also writes them to `written`.
std::string WritingPipeline(const std::string& written)
{
    return "videotestsrc num-buffers=3 ! video/x-raw,width=320,height=240 ! tee name=t ! queue ! "
           "filesink location=" +
           written + " t. ! queue ! videoconvert ! appsink";
}

// A name that names no file is a pipeline only with the "gstreamer:" prefix and a stream only
// with a network scheme: never one of the video library's other protocols, which read files.
TEST(VideoSourcesTest, NamesOfNoFileOpenNothing)
{
    test::ScratchDir dir;
    const fs::path clip = LosslessClip(dir.path());
    ASSERT_FALSE(clip.empty());
    const std::string written = (dir.path() / "written").string();
    for (const std::string& source : {WritingPipeline(written), "file:" + clip.string(),
                                      "concat:" + clip.string() + "|" + clip.string(),
                                      "subfile,,start,0,end,0,,:" + clip.string()}) {
        const test::ProcessResult run = test::RunBatchHere({"--video", source});
        EXPECT_EQ(run.out, "{\"file\":" + JsonString(source) + ",\"error\":\"no such file\"}\n");
        EXPECT_EQ(run.status, 1);
    }
    EXPECT_FALSE(fs::exists(written));
}

// Asked for by its prefix, a pipeline runs as written, files and all.
TEST(VideoSourcesTest, APipelineAskedForRuns)
{
    test::ScratchDir dir;
    const std::string written = (dir.path() / "written").string();
    const std::string source = "gstreamer:" + WritingPipeline(written);
    const test::ProcessResult run = test::RunBatchHere({"--video", source});
    if (run.out.find("cannot open the video") != std::string::npos)
        GTEST_SKIP() << "GStreamer's base plugins (gstreamer1.0-plugins-base) are not installed";
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(FramesOf(run.out).frames, (std::vector<long>{0, 1, 2}));
    EXPECT_TRUE(fs::exists(written) && fs::file_size(written) > 0);
}

} // namespace
} // namespace platelocate
