/*
 * Compares the in-memory plate search with the real program and with itself. For each photograph
 * the program runs in a scratch directory, its output is sorted into count, group and plate lines,
 * and those must equal the text built from the LocateResult for the same pixels. The other tests
 * cover how the search treats pixel layouts, unsupported images, settings, a flat picture and
 * reused or per-thread scratches. Several of them lean on the sample photograph giving a plate.
 */
#include "RunProcess.h"
#include "TestPaths.h"
#include "pipeline/Pipeline.h"
#include "platelocate/platelocate.hpp"
#include "preprocess/Preprocess.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <sstream>
#include <thread>

namespace platelocate {
namespace {

namespace fs = std::filesystem;

fs::path SamplePhoto()
{
    return test::SourceDir() / "examples" / "sample.jpg";
}

// The sample and every photograph of the shared set, as absolute paths.
std::vector<std::string> Photographs()
{
    // The sample goes in first and unconditionally, so the parameterized suite has at least one
    // case even when there is no shared folder.
    std::vector<std::string> photos{SamplePhoto().string()};
    const fs::path dir = test::SharedPhotosDir();
    if (dir.empty())
        return photos;
    std::vector<std::string> shared;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        const std::string extension = entry.path().extension().string();
        if (entry.is_regular_file() && (extension == ".jpg" || extension == ".png"))
            shared.push_back(entry.path().string());
    }
    // Directory iteration has no defined order; sorting keeps the order of the test cases the same
    // from run to run.
    std::sort(shared.begin(), shared.end());
    photos.insert(photos.end(), shared.begin(), shared.end());
    return photos;
}

// What the program's standard output says about the plates.
struct ConsoleRun
{
    // Each kept line includes its newline. A line the program did not print stays empty here, so
    // the comparison with the expected text fails.
    std::string countLine;
    std::string groupLine;
    std::vector<std::string> plateLines;
};

ConsoleRun ReadConsole(const std::string& out)
{
    ConsoleRun run;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        // getline strips the newline; it is put back because the expected strings, PlateLine's
        // included, are compared with it.
        line += "\n";
        // rfind with position 0 can match only at the start, so this is a prefix test. Lines with
        // none of the three prefixes are ignored.
        if (line.rfind("count = ", 0) == 0)
            run.countLine = line;
        else if (line.rfind("total group: ", 0) == 0)
            run.groupLine = line;
        else if (line.rfind(" Group $", 0) == 0)
            run.plateLines.push_back(line);
    }
    return run;
}

class LocatePlatesPhotographTest : public testing::TestWithParam<std::string>
{};

// The in-memory stages give what the program prints, line for line, on the same file.
TEST_P(LocatePlatesPhotographTest, EqualsTheProgramsConsole)
{
    const fs::path photo = GetParam();
    // A run writes files beside its photograph: it reaches the photograph through a link.
    test::ScratchDir dir;
    // The link keeps the photograph's extension and is passed as a relative name, which resolves
    // because the program runs in the scratch directory.
    const std::string link = "photo" + photo.extension().string();
    fs::create_symlink(photo, dir.path() / link);
    const test::ProcessResult run = test::RunPlatelocate({link, "out.jpg"}, dir.path());
    ASSERT_EQ(run.status, 0) << run.err;
    const ConsoleRun console = ReadConsole(run.out);

    const cv::Mat stored = cv::imread(photo.string(), cv::IMREAD_UNCHANGED);
    const LocateResult result = LocatePlates(stored);
    ASSERT_TRUE(result.ok()) << result.error;
    EXPECT_EQ(result.width, stored.cols);
    EXPECT_EQ(result.height, stored.rows);
    EXPECT_EQ("count = " + std::to_string(result.componentCount) + "\n", console.countLine);
    EXPECT_EQ("total group: " + std::to_string(result.candidates.size()) + " \n",
              console.groupLine);
    std::vector<std::string> plateLines;
    for (const Plate& plate : result.plates)
        plateLines.push_back(PlateLine(plate));
    EXPECT_EQ(plateLines, console.plateLines);
    const bool notice = run.err.find("Could not find any license plate") != std::string::npos;
    // The notice follows the candidates that passed grouping, not the plates: one that passed and
    // was rejected later still counts as valid, so a run can end with no plates and no notice.
    EXPECT_EQ(result.validCandidateCount() == 0, notice);

    // Each candidate carries the verdict of the stage that judged it.
    std::size_t plateIndex = 0;
    // There are three outcomes: not valid, with a grouping reason; valid with no reason, which
    // must be the next plate; valid with a later stage's reason. Plates therefore keep the order
    // of their candidates, and plateIndex walks both lists together.
    for (const RoughCandidate& candidate : result.candidates) {
        if (!candidate.valid) {
            EXPECT_TRUE(RejectedByGrouping(candidate.rejection)) << candidate.group;
        } else if (candidate.rejection == RejectionReason::None) {
            ASSERT_LT(plateIndex, result.plates.size());
            EXPECT_EQ(result.plates[plateIndex++].group, candidate.group);
        } else {
            EXPECT_FALSE(RejectedByGrouping(candidate.rejection)) << candidate.group;
        }
    }
    // Catches plates left over that no accepted candidate accounts for.
    EXPECT_EQ(plateIndex, result.plates.size());
}

INSTANTIATE_TEST_SUITE_P(
    Photographs, LocatePlatesPhotographTest, testing::ValuesIn(Photographs()),
    [](const auto& info) {
        // GoogleTest wants unique names of letters, digits and underscores. The folder name
        // separates equal file names in different folders: examples/sample.jpg becomes
        // examples_sample.
        const fs::path path = info.param;
        std::string name = path.parent_path().filename().string() + "_" + path.stem().string();
        std::replace_if(
            name.begin(), name.end(),
            [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
        return name;
    });

TEST(LocatePlatesTest, SharedPhotographsAreBesideTheCheckout)
{
    if (test::SharedPhotosDir().empty())
        GTEST_SKIP() << "no ../shared/data/photos beside the checkout: only the sample is compared";
    // The list always holds the sample, so more than one entry means the shared folder supplied at
    // least one photograph.
    EXPECT_GT(Photographs().size(), 1u);
}

// The program reloads its smoothed bitmap as gray; the library smooths one channel instead.
// Both rest on a smoothed picture of three equal channels being any one of them.
TEST(LocatePlatesTest, OneSmoothedChannelIsTheReloadedBitmap)
{
    cv::Mat noise(37, 53, CV_8UC1);
    cv::randu(noise, 0, 256);
    cv::Mat threeChannels;
    cv::merge(std::vector<cv::Mat>{noise, noise, noise}, threeChannels);
    const cv::Mat smoothed = SmoothImage(threeChannels);

    test::ScratchDir dir;
    const std::string bitmap = (dir.path() / "smoothed.bmp").string();
    ASSERT_TRUE(cv::imwrite(bitmap, smoothed));
    const cv::Mat reloaded = cv::imread(bitmap, cv::IMREAD_GRAYSCALE);
    const cv::Mat oneChannel = SmoothImage(noise);
    // Comparing matrices of different sizes throws, so the sizes are settled first. The comparison
    // below gives a nonzero mask pixel wherever the two differ.
    ASSERT_EQ(reloaded.size(), oneChannel.size());
    EXPECT_EQ(cv::countNonZero(reloaded != oneChannel), 0);
}

// Every layout the program accepts reaches the stages as the same three channels.
TEST(LocatePlatesTest, StoredLayoutsGiveTheSamePlates)
{
    const cv::Mat bgr = cv::imread(SamplePhoto().string(), cv::IMREAD_UNCHANGED);
    const LocateResult expected = LocatePlates(bgr);
    ASSERT_EQ(expected.plates.size(), 1u);

    cv::Mat bgra, sixteen;
    cv::cvtColor(bgr, bgra, cv::COLOR_BGR2BGRA);
    // The factor 257 spreads 8 bits over the full 16: 255 becomes 65535, and any value v becomes v
    // * 256 + v, so its high byte is still v.
    bgr.convertTo(sixteen, CV_16U, 257.0);
    // The larger matrix has 20 more columns, so each row of the region is followed by border
    // pixels. Code that took the rows as contiguous would read the (1, 2, 3) border as picture.
    cv::Mat roi(bgr.rows + 10, bgr.cols + 20, CV_8UC3, cv::Scalar(1, 2, 3));
    bgr.copyTo(roi(cv::Rect(15, 5, bgr.cols, bgr.rows)));
    const cv::Mat padded = roi(cv::Rect(15, 5, bgr.cols, bgr.rows)); // rows wider than the picture
    for (const cv::Mat& photo : {bgra, sixteen, padded}) {
        const LocateResult result = LocatePlates(photo);
        ASSERT_TRUE(result.ok()) << result.error;
        ASSERT_EQ(result.plates.size(), 1u);
        EXPECT_EQ(PlateLine(result.plates[0]), PlateLine(expected.plates[0]));
    }
    // the caller's pixels stay as they were
    EXPECT_EQ(cv::countNonZero(padded.reshape(1) != bgr.reshape(1)), 0);

    // a gray photograph goes through the same conversion as the program's
    cv::Mat gray;
    cv::cvtColor(bgr, gray, cv::COLOR_BGR2GRAY);
    cv::Mat grayAsThree;
    cv::cvtColor(gray, grayAsThree, cv::COLOR_GRAY2BGR);
    const LocateResult fromGray = LocatePlates(gray);
    const LocateResult fromThree = LocatePlates(grayAsThree);
    ASSERT_EQ(fromGray.plates.size(), fromThree.plates.size());
    for (std::size_t i = 0; i < fromGray.plates.size(); ++i)
        EXPECT_EQ(PlateLine(fromGray.plates[i]), PlateLine(fromThree.plates[i]));
}

TEST(LocatePlatesTest, UnsupportedImagesGiveAnErrorAndNoPlates)
{
    // The last matrix has three dimensions. Its depth and channel count are of an accepted kind,
    // so only its shape can get it refused.
    const cv::Mat images[] = {cv::Mat(), cv::Mat(20, 20, CV_8UC2, cv::Scalar(0)),
                              cv::Mat(20, 20, CV_32FC3, cv::Scalar(0)),
                              cv::Mat(20, 20, CV_16SC1, cv::Scalar(0)),
                              cv::Mat(std::vector<int>{4, 4, 4}, CV_8UC3, cv::Scalar(0))};
    EXPECT_EQ(LocatePlates(images[2]).error,
              "unsupported image format: 3 channels of CV_32F, want 8 or 16 bits with 1, 3 or "
              "4 channels");
    for (const cv::Mat& image : images) {
        const LocateResult result = LocatePlates(image);
        EXPECT_FALSE(result.ok()) << image.type();
        EXPECT_TRUE(result.plates.empty());
        EXPECT_TRUE(result.candidates.empty());
    }
}

// Settings are checked against the table of ranges before any pixel is looked at.
TEST(LocatePlatesTest, SettingsOutsideTheirRangesGiveAnError)
{
    const cv::Mat photo(40, 60, CV_8UC3, cv::Scalar::all(90));
    struct Case
    {
        std::function<void(PipelineSettings&)> change;
        const char* error;
    };
    // The first two cases break a single range, the last two the order of a pair. NaN compares
    // false with everything, so a check asking only whether a value is below or above its limits
    // would let it through.
    const Case cases[] = {
        {[](PipelineSettings& s) { s.roughCannyLow = -1; },
         "roughCannyLow is outside 0 to 1000000"},
        {[](PipelineSettings& s) { s.charRatioMax2 = std::nan(""); },
         "charRatioMax2 is outside 0 to 1000"},
        {[](PipelineSettings& s) { s.fineCannyLow = s.fineCannyHigh + 1; },
         "fineCannyLow is above fineCannyHigh"},
        {[](PipelineSettings& s) { s.peerHeightRatioMin = 2; },
         "peerHeightRatioMin is above peerHeightRatioMax"},
    };
    for (const Case& c : cases) {
        // Fresh defaults for each case keep one change from leaking into the next error.
        PipelineSettings settings;
        c.change(settings);
        const LocateResult result = LocatePlates(photo, settings);
        EXPECT_EQ(result.error, c.error);
        EXPECT_TRUE(result.candidates.empty());
    }
    PipelineSettings equal;
    equal.roughCannyLow = equal.roughCannyHigh; // a minimum may equal its maximum
    EXPECT_TRUE(LocatePlates(photo, equal).ok());
}

TEST(LocatePlatesTest, FlatPictureHasNoCandidate)
{
    const LocateResult result = LocatePlates(cv::Mat(240, 320, CV_8UC3, cv::Scalar(90, 100, 110)));
    // Finding nothing is a successful result, distinct from an error.
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.componentCount, 0);
    EXPECT_TRUE(result.candidates.empty());
    EXPECT_TRUE(result.plates.empty());
}

// A scratch reused from a larger photograph to a smaller one, and scratches of several threads
// at once, give what a fresh scratch gives.
TEST(LocatePlatesTest, ScratchesAreReusableAndPerThread)
{
    const cv::Mat sample = cv::imread(SamplePhoto().string(), cv::IMREAD_UNCHANGED);
    // The rectangle needs a sample of at least 600 by 550 pixels, or OpenCV throws. The clone
    // gives the crop storage of its own.
    const cv::Mat crop = sample(cv::Rect(200, 300, 400, 250)).clone();
    // at(0) throws when there is no plate, where operator[] would be undefined.
    const std::string sampleLine = PlateLine(LocatePlates(sample).plates.at(0));
    const LocateResult cropFresh = LocatePlates(crop);

    LocateScratch scratch;
    const PipelineSettings settings;
    // The large picture has to go first: only then could leftovers in the scratch affect the
    // smaller crop.
    ASSERT_EQ(PlateLine(LocatePlates(sample, settings, scratch).plates.at(0)), sampleLine);
    const LocateResult cropReused = LocatePlates(crop, settings, scratch);
    ASSERT_EQ(cropReused.plates.size(), cropFresh.plates.size());
    for (std::size_t i = 0; i < cropFresh.plates.size(); ++i)
        EXPECT_EQ(PlateLine(cropReused.plates[i]), PlateLine(cropFresh.plates[i]));

    // Sized before the threads start and never resized, so each thread's reference to its own
    // string stays valid.
    std::vector<std::string> lines(4);
    std::vector<std::thread> threads;
    for (std::string& line : lines)
        threads.emplace_back([&] {
            // Threads share the photograph and settings for reading only; the scratch is working
            // memory, so each thread owns one and reuses it over three rounds.
            LocateScratch own;
            for (int round = 0; round < 3; ++round)
                line = PlateLine(LocatePlates(sample, settings, own).plates.at(0));
        });
    // Joining comes before the lines are read, and destroying a std::thread that is still joinable
    // would terminate the process.
    for (std::thread& thread : threads)
        thread.join();
    for (const std::string& line : lines)
        EXPECT_EQ(line, sampleLine);
}

} // namespace
} // namespace platelocate
