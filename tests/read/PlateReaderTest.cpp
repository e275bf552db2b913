/*
 * Tests PlateReader through its public calls: loading a model, choosing the default model path,
 * and reading a box of a photograph. The loading tests look for fragments of the error message.
 * The others are one parameterised suite whose SetUp opens either the tiny network or the model in
 * the checkout. As the texts of the tiny network mean nothing, the suite expects no particular
 * text: it compares readings with each other or checks their form. A new test of `read` has to
 * follow the same rule to pass on both models.
 */
#include "TestPaths.h"
#include "platelocate/reader.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <optional>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace platelocate {
namespace {

namespace fs = std::filesystem;

// A tiny untrained network with the reader's input, output and metadata (make_tiny_reader.py):
// its texts mean nothing, but they come from the real network code.
fs::path TinyReader()
{
    return test::SourceDir() / "tests" / "read" / "data" / "tiny_reader.onnx";
}

// A file that cannot be read gives an empty Mat here, not an exception. IMREAD_UNCHANGED keeps the
// channels and depth that the file has.
cv::Mat Sample()
{
    return cv::imread((test::SourceDir() / "examples" / "sample.jpg").string(),
                      cv::IMREAD_UNCHANGED);
}

const cv::Rect SAMPLE_PLATE(341, 442, 116, 26); // as the edge method finds it

class ScratchFile
{
public:
    // Needs a running test, since current_test_info() is null outside one.
    explicit ScratchFile(const std::string& bytes)
        : path_(fs::temp_directory_path() /
                ("platelocate-reader-" + std::to_string(::getpid()) + "-" +
                 testing::UnitTest::GetInstance()->current_test_info()->name() + ".onnx"))
    {
        // The temporary stream closes at the end of this statement, so the bytes are on disk
        // before a reader opens the path.
        std::ofstream(path_, std::ios::binary) << bytes;
    }
    ~ScratchFile() { fs::remove(path_); }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Returns the raw bytes of a file, or an empty string if it cannot be opened.
std::string Read(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    // istreambuf_iterator takes the bytes as they are, where istream_iterator would skip those
    // that look like white space.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Returns the message of the load failure, or an empty string if the model loads. An exception
// that is no std::runtime_error passes through and fails the calling test, so the type thrown is
// checked too.
std::string LoadError(const fs::path& model)
{
    try {
        const PlateReader reader(model.string());
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "";
}

TEST(PlateReader, RefusesAModelThatIsNoReaderWithOneLineNamingTheFile)
{
    const fs::path detector = test::SourceDir() / "tests" / "learned" / "data" / "tiny_plates.onnx";
    const std::string tiny = Read(TinyReader());
    const ScratchFile cut(tiny.substr(0, tiny.size() / 2));
    const ScratchFile text("this is not a network\n");
    const struct
    {
        fs::path model;
        // A fragment to be found in the message, which also holds the path.
        const char* reason;
    } cases[] = {
        {"/nonexistent/reader.onnx", "no such file"},
        {detector, "not a plate reader model: no \"input_width\" in its metadata"},
        {TinyReader().parent_path() / "broken_classes.onnx",
         "its output is 1 x 37 x 1 x 12 for a 1 x 3 x 16 x 48 input, want 1 x 30 x 1 x columns"},
        {cut.path(), "not an ONNX model"},
        {text.path(), "not an ONNX model"},
    };
    for (const auto& c : cases) {
        const std::string message = LoadError(c.model);
        // The empty string of a model that loaded would pass this check, but it fails the next
        // two, as it holds neither the path nor the reason.
        EXPECT_EQ(message.find('\n'), std::string::npos) << message;
        EXPECT_NE(message.find(c.model.string()), std::string::npos) << message;
        EXPECT_NE(message.find(c.reason), std::string::npos) << message;
    }
}

TEST(PlateReader, DefaultModelComesFromTheEnvironmentFirst)
{
    // The last argument, 1, replaces a value that the variable may already have.
    ASSERT_EQ(setenv("PLATELOCATE_READER_MODEL", "/nonexistent/reader.onnx", 1), 0);
    // The variable is taken as it stands: a path to no file is still returned, and the failure
    // comes when a reader is constructed from it.
    EXPECT_EQ(DefaultReaderModelPath(), "/nonexistent/reader.onnx");
    EXPECT_THROW(PlateReader{}, std::runtime_error);
    ASSERT_EQ(setenv("PLATELOCATE_READER_MODEL", TinyReader().c_str(), 1), 0);
    EXPECT_EQ(PlateReader().modelPath(), TinyReader().string());
    // The environment belongs to the whole process, so a value left here would reach tests that
    // run later.
    unsetenv("PLATELOCATE_READER_MODEL");
}

// The tests of `read` run on the tiny network and, when the checkout has it, on the real model.
class ReaderTest : public testing::TestWithParam<const char*>
{
protected:
    // A skip in SetUp keeps the test body from running, so reader() is not called on an empty
    // optional.
    void SetUp() override
    {
        // Compared as a std::string because == on two char pointers compares addresses. A
        // parameter other than "Tiny" selects the model of the checkout.
        const fs::path model = std::string(GetParam()) == "Tiny"
                                   ? TinyReader()
                                   : test::SourceDir() / "models" / "reader.onnx";
        if (!fs::exists(model))
            GTEST_SKIP() << "no " << model << " in this checkout";
        reader_.emplace(model.string());
    }
    const PlateReader& reader() const { return *reader_; }

private:
    // Optional because the model to open is known only once SetUp has seen the parameter.
    std::optional<PlateReader> reader_;
};

// Scores are compared exactly, with no tolerance: equal pixels must give equal bits. The
// four-iterator std::equal also returns false for lists of different lengths.
bool Same(const PlateText& a, const PlateText& b)
{
    const auto sameCandidate = [](const TextCandidate& x, const TextCandidate& y) {
        return x.text == y.text && x.score == y.score;
    };
    return a.text == b.text && a.score == b.score && a.pattern == b.pattern &&
           a.byPattern == b.byPattern &&
           std::equal(a.alternatives.begin(), a.alternatives.end(), b.alternatives.begin(),
                      b.alternatives.end(), sameCandidate);
}

// Checks what holds for a reading whatever the network says. An empty text passes, since all_of is
// true of no characters, while a score that is NaN fails both comparisons.
void ExpectWellFormed(const PlateText& reading, const std::string& name)
{
    EXPECT_TRUE(
        std::all_of(reading.text.begin(), reading.text.end(),
                    [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }))
        << name << ": " << reading.text;
    EXPECT_TRUE(reading.score >= 0 && reading.score <= 1) << name << ": " << reading.score;
    EXPECT_LE(reading.alternatives.size(), static_cast<std::size_t>(MAX_ALTERNATIVES)) << name;
    for (const TextCandidate& other : reading.alternatives) {
        EXPECT_NE(other.text, reading.text) << name;
        EXPECT_TRUE(other.score >= 0 && other.score <= 1) << name;
    }
}

TEST_P(ReaderTest, TakesEveryFormatOfTheDetectorAlike)
{
    const cv::Mat bgr = Sample();
    ASSERT_FALSE(bgr.empty());
    const PlateText expected = reader().read(bgr, SAMPLE_PLATE);
    ExpectWellFormed(expected, "BGR");
    cv::Mat bgra, wide16, framed;
    cv::cvtColor(bgr, bgra, cv::COLOR_BGR2BGRA);
    // 257 maps the 8-bit range exactly onto the 16-bit one: 255 x 257 = 65535, and 100 becomes
    // 25700.
    bgr.convertTo(wide16, CV_16U, 257);
    // a region of a larger picture: padded rows
    cv::copyMakeBorder(bgr, framed, 3, 3, 5, 5, cv::BORDER_CONSTANT, cv::Scalar::all(9));
    EXPECT_TRUE(Same(reader().read(bgra, SAMPLE_PLATE), expected));
    EXPECT_TRUE(Same(reader().read(wide16, SAMPLE_PLATE), expected));
    // The view starts behind the border, at column 5 and row 3, and holds the same pixels as
    // `bgr`. Its rows lie 10 pixels further apart than they are wide, so code that takes the
    // pixels as one continuous block would misread it.
    EXPECT_TRUE(
        Same(reader().read(framed(cv::Rect(5, 3, bgr.cols, bgr.rows)), SAMPLE_PLATE), expected));
    cv::Mat gray, grayBgr;
    cv::cvtColor(bgr, gray, cv::COLOR_BGR2GRAY);
    cv::cvtColor(gray, grayBgr, cv::COLOR_GRAY2BGR);
    // Gray has lost the colours, so it is compared with the same gray spread over three channels
    // and not with `expected`.
    EXPECT_TRUE(Same(reader().read(gray, SAMPLE_PLATE), reader().read(grayBgr, SAMPLE_PLATE)));
}

TEST_P(ReaderTest, ReadsBoxesOfAnySizeAndCutsThemToThePhotograph)
{
    const cv::Mat photo = Sample();
    const cv::Size size = photo.size();
    const cv::Rect boxes[] = {
        {0, 0, 1, 1}, // one pixel, in a corner
        {size.width - 1, size.height - 1, 1, 1},
        {0, 0, size.width, size.height}, // the whole photograph
        {0, 300, size.width, 2},         // a line
        {-50, -50, 120, 80},             // partly outside
        {700, 500, 1 << 30, 1 << 30},    // reaching far past the photograph
    };
    for (const cv::Rect& box : boxes) {
        std::ostringstream name;
        name << box;
        ExpectWellFormed(reader().read(photo, box, PlateRegion::Eu), name.str());
    }
    // The box spans -50 to 70 across and -50 to 30 down, which leaves 70 x 30 inside. Both calls
    // must agree exactly, so a margin taken from the uncut width of 120 could break this.
    EXPECT_TRUE(
        Same(reader().read(photo, {-50, -50, 120, 80}), reader().read(photo, {0, 0, 70, 30})));
    const cv::Mat tiny(1, 1, CV_8UC3, cv::Scalar(1, 2, 3));
    ExpectWellFormed(reader().read(tiny, {0, 0, 1, 1}), "1 x 1 photograph");
}

TEST_P(ReaderTest, RefusesWhatItCannotRead)
{
    const cv::Mat photo = Sample();
    // Covers an empty image, a wrong depth, a wrong channel count, boxes without area and boxes
    // that hold no pixel of the photograph. The box at -5 with size 5 ends at 0, which is
    // exclusive. In the last case x + width does not fit in an int, so a sum in int would overflow
    // before the box could be refused.
    const std::pair<cv::Mat, cv::Rect> cases[] = {
        {cv::Mat(), {0, 0, 1, 1}},
        {cv::Mat(10, 10, CV_32FC3), {0, 0, 5, 5}},
        {cv::Mat(10, 10, CV_8UC2), {0, 0, 5, 5}},
        {photo, {0, 0, 0, 5}},
        {photo, {10, 10, 5, -1}},
        {photo, {800, 0, 5, 5}}, // just right of the photograph
        {photo, {-5, -5, 5, 5}}, // just above and left of it
        {photo, {INT32_MAX, 0, INT32_MAX, 5}},
    };
    for (const auto& [image, box] : cases)
        EXPECT_THROW(reader().read(image, box), std::invalid_argument) << box;
}

TEST_P(ReaderTest, ThreadsSharingOneReaderReadAsOneThreadDoes)
{
    const cv::Mat photo = Sample();
    std::vector<cv::Rect> boxes;
    for (int k = 0; k < 8; ++k)
        boxes.emplace_back(300 + 10 * k, 400 + 5 * k, 120 + 7 * k, 30 + k);
    // The readings of a single thread, made before the others start, are the reference.
    std::vector<PlateText> alone;
    for (const cv::Rect& box : boxes)
        alone.push_back(reader().read(photo, box, PlateRegion::Br));
    // Sized before the threads start, so that every thread fills a vector of its own without a
    // lock and no vector moves meanwhile.
    std::vector<std::vector<PlateText>> together(4);
    std::vector<std::thread> threads;
    // `results` is a reference, so the lambda's capture refers to the element of `together` and
    // stays valid after the loop step ends.
    for (auto& results : together)
        threads.emplace_back([&] {
            for (int round = 0; round < 3; ++round)
                for (const cv::Rect& box : boxes)
                    results.push_back(reader().read(photo, box, PlateRegion::Br));
        });
    // The results may be looked at only after the joins, as the threads write to them until then.
    for (std::thread& t : threads)
        t.join();
    // Each thread stores 3 rounds of 8 boxes in order, so i % 8 finds the box: result 19 is box 3
    // of the third round.
    for (const auto& results : together)
        for (std::size_t i = 0; i < results.size(); ++i)
            EXPECT_TRUE(Same(results[i], alone[i % boxes.size()])) << i;
}

// The parameter also becomes the end of the test's name, where GoogleTest accepts only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Models, ReaderTest, testing::Values("Tiny", "Repository"),
                         [](const auto& info) { return std::string(info.param); });

} // namespace
} // namespace platelocate
