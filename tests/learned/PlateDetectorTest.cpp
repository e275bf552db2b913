/*
 * Tests PlateDetector from the outside: which models it refuses, what boxes it returns, and
 * whether it holds up to sharing between threads, moving and loading from memory. Bad model files
 * are made in a ScratchDir that lives for one test, and the constructor's message is searched for
 * the expected reason. DetectorTest loads its model in SetUp, and the test bodies reach it through
 * detector(). Results are judged by two helpers: ExpectWellFormed checks limits that hold whatever
 * the network says, and Same checks that two runs agree exactly. No expected box is written down,
 * because the tiny network's boxes have no meaning.
 */
#include "TestPaths.h"
#include "learned/Learned.h"
#include "platelocate/detector.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <optional>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace platelocate {
namespace {

namespace fs = std::filesystem;

// A tiny untrained network with the model's input and output (make_tiny_model.py): its boxes
// mean nothing, but they come from the real network code on the real photograph sizes.
fs::path TinyModel()
{
    return test::SourceDir() / "tests" / "learned" / "data" / "tiny_plates.onnx";
}

cv::Mat Sample()
{
    // IMREAD_UNCHANGED keeps the file's own depth and channels and ignores any EXIF rotation. A
    // file that is missing gives an empty image and no exception, which is why the format test
    // asserts that it got one.
    return cv::imread((test::SourceDir() / "examples" / "sample.jpg").string(),
                      cv::IMREAD_UNCHANGED);
}

// A folder of its own for one test, removed afterwards.
class ScratchDir
{
public:
    ScratchDir()
    {
        // current_test_info() is null while no test is running, so a ScratchDir has to be made
        // inside a test, not as a global.
        std::string test = testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(test.begin(), test.end(), '/', '_'); // "Name/Case" of a parameterised test
        // The process id keeps test programs that run at the same time apart, and the test's name
        // keeps the tests of one program apart. The case Empty gets a folder ending in
        // GivesOneLineNamingTheFile_Empty; with its slash it would be a folder within a folder.
        path_ = fs::temp_directory_path() /
                ("platelocate-detector-" + std::to_string(::getpid()) + "-" + test);
        // Process ids are reused, so a run that was killed may have left a folder of this very
        // name.
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    // A file without permissions, such as locked.onnx, does not stop this: POSIX asks for write
    // access to the folder, not to the file that is deleted.
    ~ScratchDir() { fs::remove_all(path_); }
    fs::path operator/(const std::string& name) const { return path_ / name; }

private:
    fs::path path_;
};

void Write(const fs::path& path, const std::string& bytes)
{
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before its path reaches the detector.
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string Read(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    // Stream buffer iterators skip no whitespace, so the bytes come back exactly. A file that
    // cannot be opened gives an empty string.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One model the constructor must refuse. The path that make returns must appear in the message,
// together with the words of reason.
struct BadModelCase
{
    const char* name;
    const char* reason; // part of the message
    // A plain function pointer: the lambdas of the table can capture nothing and get the test's
    // folder as their argument.
    fs::path (*make)(const ScratchDir& dir);
    bool needsPermissions = false; // root reads any file
    // GoogleTest finds this overload by the argument's type and prints the case's name instead of
    // the bytes of the struct.
    friend void PrintTo(const BadModelCase& c, std::ostream* os) { *os << c.name; }
};

class BadModelTest : public testing::TestWithParam<BadModelCase>
{};

TEST_P(BadModelTest, GivesOneLineNamingTheFile)
{
    // The effective user counts, since the kernel checks that one's rights when a file is opened.
    if (GetParam().needsPermissions && ::geteuid() == 0)
        GTEST_SKIP() << "root reads a file without permissions";
    const ScratchDir dir;
    const fs::path model = GetParam().make(dir);
    try {
        // Construction alone must fail, before any photograph is given. An exception that is not a
        // runtime_error passes the handler below and GoogleTest reports it as a failure.
        const PlateDetector detector(model.string());
        FAIL() << "loaded " << model;
    } catch (const std::runtime_error& error) {
        const std::string message = error.what();
        EXPECT_EQ(message.find('\n'), std::string::npos) << message;
        EXPECT_NE(message.find(model.string()), std::string::npos) << message;
        EXPECT_NE(message.find(GetParam().reason), std::string::npos) << message;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, BadModelTest,
    testing::Values(BadModelCase{"Missing", "no such file",
                                 [](const ScratchDir& d) { return d / "none.onnx"; }},
                    BadModelCase{"Empty", "empty",
                                 [](const ScratchDir& d) {
                                     Write(d / "empty.onnx", "");
                                     return d / "empty.onnx";
                                 }},
                    BadModelCase{"Text", "not an ONNX model",
                                 [](const ScratchDir& d) {
                                     Write(d / "text.onnx", "this is not a network\n");
                                     return d / "text.onnx";
                                 }},
                    BadModelCase{"TruncatedOnnx", "not an ONNX model",
                                 [](const ScratchDir& d) {
                                     // The first half of a real model begins like a good file, so
                                     // a look at its opening bytes would not be enough to refuse
                                     // it.
                                     const std::string bytes = Read(TinyModel());
                                     Write(d / "cut.onnx", bytes.substr(0, bytes.size() / 2));
                                     return d / "cut.onnx";
                                 }},
                    // a metadata entry appended to the file's message repeats one it has
                    BadModelCase{"ContractGivenTwice", "gives peak_window twice",
                                 [](const ScratchDir& d) {
                                     // Protobuf puts a tag and a length before each string: 0x0b
                                     // is the 11 characters of peak_window and 0x01 the single
                                     // character 3, so the entry has 2 + 11 + 2 + 1 = 16 bytes.
                                     // The 3 is a literal of its own because a hex escape swallows
                                     // every hex digit after it, which would turn the length and
                                     // the 3 into one character.
                                     const std::string entry =
                                         std::string("\x0a\x0bpeak_window") + "\x12\x01" + "3";
                                     // Protobuf accepts further entries of a repeated field at the
                                     // end of a message, so the rest of the model stays readable.
                                     // One char holds the length only below 128; a longer entry
                                     // would need a length of several bytes.
                                     Write(d / "twice.onnx",
                                           Read(TinyModel()) + "\x72" + char(entry.size()) + entry);
                                     return d / "twice.onnx";
                                 }},
                    BadModelCase{"OutputOfAnotherShape", "its output is 1 x 4 x 4 x 4",
                                 [](const ScratchDir&) {
                                     return TinyModel().parent_path() / "four_channels.onnx";
                                 }},
                    // a thousand bytes that pass the 32 x 32 probe and would take gigabytes on
                    // a photograph
                    BadModelCase{"GreedyNetwork",
                                 "MB of working memory for a 640 x 640 input, more than 256 MB",
                                 [](const ScratchDir&) {
                                     return TinyModel().parent_path() / "greedy.onnx";
                                 }},
                    BadModelCase{"Directory", "directory",
                                 [](const ScratchDir& d) {
                                     fs::create_directory(d / "folder.onnx");
                                     return d / "folder.onnx";
                                 }},
                    BadModelCase{"Pipe", "not a regular file",
                                 [](const ScratchDir& d) {
                                     // Opening a pipe for reading waits until somebody writes to
                                     // it, so a loader that opened the path before looking at its
                                     // type would hang here.
                                     EXPECT_EQ(::mkfifo((d / "pipe.onnx").c_str(), 0600), 0);
                                     return d / "pipe.onnx";
                                 }},
                    BadModelCase{"Unreadable", "Permission denied",
                                 [](const ScratchDir& d) {
                                     fs::copy_file(TinyModel(), d / "locked.onnx");
                                     fs::permissions(d / "locked.onnx", fs::perms::none);
                                     return d / "locked.onnx";
                                 },
                                 true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PlateDetector, DefaultModelComesFromTheEnvironmentFirst)
{
    const ScratchDir dir;
    const fs::path missing = dir / "elsewhere.onnx";
    // The final 1 replaces a value that the surrounding environment may already have set.
    ASSERT_EQ(setenv("PLATELOCATE_MODEL", missing.c_str(), 1), 0);
    EXPECT_EQ(DefaultModelPath(), missing.string());
    // The missing file must be an error: the detector may not quietly fall back to some other
    // model when the variable names a bad one.
    EXPECT_THROW(PlateDetector{}, std::runtime_error);
    ASSERT_EQ(setenv("PLATELOCATE_MODEL", TinyModel().c_str(), 1), 0);
    EXPECT_EQ(PlateDetector().modelPath(), TinyModel().string());
    // The environment belongs to the whole process, so a variable left behind would reach the
    // tests that run later.
    unsetenv("PLATELOCATE_MODEL");
}

// The tests of `detect` run on the tiny network and, when the checkout has it, on the real model
// (whose layers may treat odd input sizes differently).
class DetectorTest : public testing::TestWithParam<const char*>
{
protected:
    // Skipping in SetUp also keeps the test's body from running, so detector() can dereference the
    // optional without a check.
    void SetUp() override
    {
        const fs::path model = std::string(GetParam()) == "Tiny"
                                   ? TinyModel()
                                   : test::SourceDir() / "models" / "plates.onnx";
        if (!fs::exists(model))
            GTEST_SKIP() << "no " << model << " in this checkout";
        detector_.emplace(model.string());
    }
    const PlateDetector& detector() const { return *detector_; }

private:
    // Optional because GoogleTest default-constructs the fixture, and which model to load is
    // decided only in SetUp.
    std::optional<PlateDetector> detector_;
};

// Every box inside the photograph, scores in [minScore, 1], best first, at most 50.
void ExpectWellFormed(const std::vector<DetectedPlate>& plates, cv::Size photo, float minScore,
                      const std::string& name)
{
    EXPECT_LE(plates.size(), 50u) << name;
    for (std::size_t i = 0; i < plates.size(); ++i) {
        const DetectedPlate& p = plates[i];
        // A box is inside exactly when cutting it to the photograph leaves it unchanged. In a
        // photograph 100 pixels wide, a box at x 90 with width 20 is cut to width 10 and fails.
        EXPECT_TRUE(p.box.width >= 1 && p.box.height >= 1 &&
                    (p.box & cv::Rect({0, 0}, photo)) == p.box)
            << name << ": " << p.box << " in " << photo;
        // Stated as what must hold, so that a NaN score fails too: every comparison with NaN is
        // false.
        EXPECT_TRUE(p.score >= minScore && p.score <= 1) << name << ": " << p.score;
        if (i > 0) {
            EXPECT_LE(p.score, plates[i - 1].score) << name;
        }
    }
}

bool Same(const std::vector<DetectedPlate>& a, const std::vector<DetectedPlate>& b)
{
    // With both ends given, lists of different lengths are unequal and neither is read past its
    // end. Scores are compared without a tolerance, so the two runs must agree to the last bit.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const DetectedPlate& x, const DetectedPlate& y) {
                          return x.box == y.box && x.score == y.score;
                      });
}

TEST_P(DetectorTest, TakesEveryFormatAndSizeOfTheEdgeMethod)
{
    const cv::Mat bgr = Sample();
    ASSERT_FALSE(bgr.empty());
    cv::Mat gray, bgra, wide16, framed;
    cv::cvtColor(bgr, gray, cv::COLOR_BGR2GRAY);
    cv::cvtColor(bgr, bgra, cv::COLOR_BGR2BGRA);
    // 257 maps 0 to 255 onto the full 0 to 65535 and puts the same value in both bytes: 200
    // becomes 51400, or 0xC8C8. Dividing by 257 or keeping the high byte both give back 200, so no
    // rounding can excuse a difference.
    bgr.convertTo(wide16, CV_16U, 257);
    // The border widths are in the order top, bottom, left, right, so the photograph starts at
    // column 11 and row 7 of the frame. The border is pure red in BGR: code that took the rows of
    // the region below as contiguous would read red pixels and change the boxes.
    cv::copyMakeBorder(bgr, framed, 7, 9, 11, 13, cv::BORDER_CONSTANT, cv::Scalar(0, 0, 255));
    // Gray has lost the colours, so it cannot be held against the reference; its partner is the
    // same gray repeated in three channels.
    cv::Mat grayAsBgr;
    cv::cvtColor(gray, grayAsBgr, cv::COLOR_GRAY2BGR);
    const cv::Mat region = framed(cv::Rect(11, 7, bgr.cols, bgr.rows)); // not contiguous
    cv::Mat noise(37, 23, CV_8UC3);
    // The upper bound of randu is exclusive, so 256 allows the value 255.
    cv::randu(noise, 0, 256);

    const float minScore = 0.05f; // low, so that the tiny network gives many boxes
    const std::vector<DetectedPlate> reference = detector().detect(bgr, minScore);
    EXPECT_FALSE(reference.empty());
    ExpectWellFormed(reference, bgr.size(), minScore, "bgr");
    // the same pixels in another format give the same plates
    EXPECT_TRUE(Same(detector().detect(bgra, minScore), reference)) << "bgra";
    EXPECT_TRUE(Same(detector().detect(wide16, minScore), reference)) << "16 bits";
    EXPECT_TRUE(Same(detector().detect(region, minScore), reference)) << "region";
    EXPECT_TRUE(Same(detector().detect(gray, minScore), detector().detect(grayAsBgr, minScore)))
        << "gray";

    struct Odd
    {
        const char* name;
        cv::Mat photo;
    };
    // The names give width x height, while cv::Mat takes rows first: "1x5000" is 5000 rows of one
    // pixel. Such shapes strain the scaling to the network's input and back, where a side may
    // shrink to less than a pixel.
    const Odd odd[] = {
        {"1x1", cv::Mat(1, 1, CV_8UC3, cv::Scalar(200, 100, 50))},
        {"1x5000", cv::Mat(5000, 1, CV_8UC1, cv::Scalar(90))},
        {"5000x1", cv::Mat(1, 5000, CV_16UC4, cv::Scalar(9000, 30000, 60000, 1))},
        {"2x2 gray 16 bits", cv::Mat(2, 2, CV_16UC1, cv::Scalar(65535))},
        {"noise 23x37", noise},
        {"6000x4000", cv::Mat(4000, 6000, CV_8UC3, cv::Scalar(30, 60, 90))},
    };
    // A minimum of 0 drops no box for its score, so weak boxes have their positions checked as
    // well.
    for (const Odd& o : odd)
        ExpectWellFormed(detector().detect(o.photo, 0.0f), o.photo.size(), 0.0f, o.name);
}

TEST_P(DetectorTest, RefusesOtherImagesAndScores)
{
    // Each entry breaks the rule in its own way: no data, no rows, a depth other than 8 or 16 bits
    // unsigned, two channels, or three dimensions.
    const cv::Mat refused[] = {cv::Mat(),
                               cv::Mat(0, 4, CV_8UC3),
                               cv::Mat(8, 8, CV_32FC3, cv::Scalar(0.5)),
                               cv::Mat(8, 8, CV_8UC2, cv::Scalar(1)),
                               cv::Mat(8, 8, CV_16SC1, cv::Scalar(1)),
                               cv::Mat(8, 8, CV_64FC4, cv::Scalar(1)),
                               cv::Mat(std::vector<int>{4, 4, 3}, CV_8UC1, cv::Scalar(1))};
    for (const cv::Mat& photo : refused)
        EXPECT_THROW((void)detector().detect(photo), std::invalid_argument)
            << cv::typeToString(photo.type());
    const cv::Mat photo(8, 8, CV_8UC3, cv::Scalar(1, 2, 3));
    // NaN is neither below 0 nor above 1, so a check for those two alone would let it through.
    for (const float score : {-0.01f, 1.01f, std::numeric_limits<float>::quiet_NaN()})
        EXPECT_THROW((void)detector().detect(photo, score), std::invalid_argument) << score;
    // The upper end of the range is itself allowed.
    EXPECT_NO_THROW((void)detector().detect(photo, 1.0f));
}

TEST_P(DetectorTest, ThreadsShareOneDetector)
{
    // photographs of different sizes, so that each network is reshaped between calls
    std::vector<cv::Mat> photos{Sample()};
    for (const cv::Size size : {cv::Size(333, 777), cv::Size(1280, 720), cv::Size(97, 64)}) {
        cv::Mat photo;
        cv::resize(photos[0], photo, size);
        photos.push_back(photo);
    }
    // Worked out on one thread before the others start, so any later difference comes from sharing
    // the detector.
    std::vector<std::vector<DetectedPlate>> expected;
    for (const cv::Mat& photo : photos)
        expected.push_back(detector().detect(photo, 0.05f));

    constexpr int THREADS = 4, ROUNDS = 6;
    // One counter per thread: each thread writes only its own element, so no lock is needed, and
    // the counters are read after every thread has been joined.
    std::vector<int> mismatches(THREADS, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < ROUNDS; ++round) {
                // The offset t gives the four threads different photographs in the same round:
                // with four photographs, thread 1 takes 1, 2, 3, 0, 1, 2.
                const std::size_t i = (t + round) % photos.size();
                if (!Same(detector().detect(photos[i], 0.05f), expected[i]))
                    ++mismatches[t];
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < THREADS; ++t)
        EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

INSTANTIATE_TEST_SUITE_P(Models, DetectorTest, testing::Values("Tiny", "Committed"),
                         [](const auto& info) { return std::string(info.param); });

// A model held in memory is the model of its file; bytes that are no model give the file's
// errors under the name they were given.
TEST(PlateDetector, BytesInMemoryAreTheirFilesModel)
{
    const std::string file = Read(TinyModel());
    const PlateDetector fromBytes(std::vector<std::uint8_t>(file.begin(), file.end()), "tiny");
    EXPECT_EQ(fromBytes.modelPath(), "tiny");
    EXPECT_TRUE(Same(fromBytes.detect(Sample(), 0.05f),
                     PlateDetector(TinyModel().string()).detect(Sample(), 0.05f)));
    const std::pair<std::string, const char*> refused[] = {
        {"", "cannot load the model tiny: it is empty"},
        {"this is not a network", "cannot load the model tiny: not an ONNX model"},
        {file.substr(0, file.size() / 2), "cannot load the model tiny: not an ONNX model"}};
    for (const auto& [bytes, message] : refused) {
        try {
            const PlateDetector detector(std::vector<std::uint8_t>(bytes.begin(), bytes.end()),
                                         "tiny");
            // Unlike FAIL, this does not leave the test, so the remaining inputs are still tried.
            ADD_FAILURE() << "loaded " << bytes.size() << " bytes";
        } catch (const std::runtime_error& error) {
            // rfind with position 0 can match only at the start, so this asks whether the error
            // begins with the message; more text may follow it.
            EXPECT_EQ(std::string(error.what()).rfind(message, 0), 0u) << error.what();
        }
    }
}

TEST(PlateDetector, MovesKeepTheModel)
{
    PlateDetector first(TinyModel().string());
    PlateDetector moved = std::move(first);
    EXPECT_EQ(moved.modelPath(), TinyModel().string());
    EXPECT_NO_THROW((void)moved.detect(Sample()));
    // what is left behind refuses to be used, with one line
    EXPECT_THROW((void)first.modelPath(), std::logic_error);
    EXPECT_THROW((void)first.detect(Sample()), std::logic_error);
    PlateDetector assigned(TinyModel().string());
    // The target already holds a model, so this covers replacing one, which the move construction
    // above does not.
    assigned = std::move(moved);
    EXPECT_THROW((void)moved.detect(Sample()), std::logic_error);
    EXPECT_EQ(assigned.modelPath(), TinyModel().string());
}

} // namespace
} // namespace platelocate
