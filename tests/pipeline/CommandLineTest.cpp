/*
 * Runs the platelocate program as a separate process in a scratch directory and compares its exit
 * status, both output streams and the files it leaves with exact expectations. Two parameterized
 * suites cover photographs that cannot be used and stage files that cannot be saved; single tests
 * cover the usage text, the naming of stage files and complete runs. Inputs are prepared before
 * the process starts, and directory listings are taken after it has ended. The expected listings
 * are written in sorted order, and they name directories as well as files.
 */
#include "RunProcess.h"
#include "TestPaths.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace platelocate {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::RunPlatelocate;
using test::ScratchDir;

// Matches the image made by WriteFlatPhoto; the two must change together.
const std::string PROPERTIES_640x480 =
    "Original image size: 640 x 480, \nThe origin: TopLeft,\nChannels = 3.\n";

// A photograph with nothing plate-like in it: flat gray has no edges at all.
void WriteFlatPhoto(const fs::path& name)
{
    // cv::Mat takes rows before columns, so this is 640 wide and 480 high. A failed ASSERT leaves
    // only this helper: the test is marked as failed, but its caller goes on.
    ASSERT_TRUE(cv::imwrite(name.string(), cv::Mat(480, 640, CV_8UC3, cv::Scalar(90, 100, 110))));
}

TEST(CommandLineTest, WrongArgumentCountPrintsOnlyTheUsage)
{
    // Two arguments are the accepted count, so none, one and three lie on both sides of it.
    const std::vector<std::vector<std::string>> argumentLists = {
        {}, {"car.jpg"}, {"car.jpg", "out.jpg", "extra"}};
    for (const auto& args : argumentLists) {
        ScratchDir dir;
        const test::ProcessResult result = RunPlatelocate(args, dir.path());
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        // The usage line names the program by the path in PLATELOCATE_BINARY, so it changes with
        // the place of the build.
        EXPECT_EQ(result.err, std::string("Usage: ") + PLATELOCATE_BINARY + " oldfile newfile\n");
        EXPECT_TRUE(dir.entries().empty());
    }
}

struct LoadFailureCase
{
    const char* name;
    const char* oldFile;
    // Puts the bad photograph in place; it gets the scratch directory because the test process
    // does not change its own current directory.
    std::function<void(const fs::path& dir)> prepare;
    const char* message;
    friend void PrintTo(const LoadFailureCase& c, std::ostream* os) { *os << c.name; }
};

class LoadFailureTest : public testing::TestWithParam<LoadFailureCase>
{};

// A photograph that cannot be used ends the run at once, and nothing is written.
TEST_P(LoadFailureTest, EndsWithTheMessageAndWritesNothing)
{
    const LoadFailureCase& c = GetParam();
    ScratchDir dir;
    c.prepare(dir.path());
    // Listed after prepare, so the prepared file or directory is in both lists and only what the
    // run adds or removes makes them differ.
    const std::vector<std::string> before = dir.entries();
    const test::ProcessResult result = RunPlatelocate({c.oldFile, "out.jpg"}, dir.path());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.message);
    EXPECT_EQ(dir.entries(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Photographs, LoadFailureTest,
    testing::Values(LoadFailureCase{"Missing", "missing.jpg", [](const fs::path&) {},
                                    "missing.jpg -> Load image error.\n"},
                    LoadFailureCase{"TextFile", "notes.jpg",
                                    [](const fs::path& d) {
                                        // The temporary stream is destroyed at the end of this
                                        // statement, so the text is flushed and the file closed
                                        // before the run reads it.
                                        std::ofstream(d / "notes.jpg") << "not a picture\n";
                                    },
                                    "notes.jpg -> Load image error.\n"},
                    LoadFailureCase{
                        "Directory", "folder.jpg",
                        [](const fs::path& d) { fs::create_directory(d / "folder.jpg"); },
                        "folder.jpg -> Load image error.\n"},
                    LoadFailureCase{"FloatingPointPixels", "float.tiff",
                                    [](const fs::path& d) {
                                        // A readable TIFF with 32-bit float channels: it loads, so
                                        // the message is about the format and not about loading.
                                        cv::imwrite((d / "float.tiff").string(),
                                                    cv::Mat(4, 4, CV_32FC3, cv::Scalar::all(0.5)));
                                    },
                                    "float.tiff -> Unsupported image format.\n"},
                    // the second argument's stage file would be the photograph itself
                    LoadFailureCase{"OutputIsThePhotograph", "out_Graying.bmp",
                                    [](const fs::path& d) {
                                        cv::imwrite((d / "out_Graying.bmp").string(),
                                                    cv::Mat(8, 8, CV_8UC3, cv::Scalar::all(9)));
                                    },
                                    "out_Graying.bmp -> Output would overwrite the photograph.\n"},
                    LoadFailureCase{"FineEdgeFileIsThePhotograph", "temp_Binary.jpg",
                                    [](const fs::path& d) {
                                        // This name does not depend on the second argument: the
                                        // run is given out.jpg, yet the fine edge file is still
                                        // called temp_Binary.jpg.
                                        cv::imwrite((d / "temp_Binary.jpg").string(),
                                                    cv::Mat(8, 8, CV_8UC3, cv::Scalar::all(9)));
                                    },
                                    "temp_Binary.jpg -> Output would overwrite the photograph.\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CommandLineTest, OverwriteIsFoundThroughAnotherNameOfTheSameFile)
{
    ScratchDir dir;
    fs::create_directory(dir.path() / "sub");
    WriteFlatPhoto(dir.path() / "photo.bmp");
    // The hard link gives the photograph a second name, the one the edge stage would write for
    // sub/x.jpg. The two paths differ as text, so comparing names would not find the clash; only
    // the identity of the file does.
    fs::create_hard_link(dir.path() / "photo.bmp", dir.path() / "sub" / "x_Canny.bmp");
    const std::string bytes = ReadFile(dir.path() / "photo.bmp");
    const test::ProcessResult result = RunPlatelocate({"photo.bmp", "sub/x.jpg"}, dir.path());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "sub/x_Canny.bmp -> Output would overwrite the photograph.\n");
    // Writing through either name would change the same bytes, so the photograph's content shows
    // whether the link was written to.
    EXPECT_EQ(ReadFile(dir.path() / "photo.bmp"), bytes);
    // The listing covers the top level only, so the link inside sub does not appear in it.
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"photo.bmp", "sub"}));
}

struct SaveFailureCase
{
    const char* name;
    bool sample; // the sample photograph as photo.jpg, or a flat photo.png without plates
    const char* newFile;
    // A directory cannot be opened as a file for writing, so the save fails whatever rights the
    // test runs with.
    std::vector<std::string> blocked; // directories standing where stage files go
    int status;
    const char* out; // after the photograph's properties
    const char* err;
    // Must be in sorted order and include the blocking directories, since they are still there
    // after the run.
    std::vector<std::string> files; // what the directory holds afterwards
    friend void PrintTo(const SaveFailureCase& c, std::ostream* os) { *os << c.name; }
};

class SaveFailureTest : public testing::TestWithParam<SaveFailureCase>
{};

// Prepares the photograph first, then the blocking directories, then runs. The case decides which
// photograph is used, because the later stages are reached only when candidates are found: the
// flat one ends before rough location.
TEST_P(SaveFailureTest, ReportsTheStageAndStopsWhereTheDriverDoes)
{
    const SaveFailureCase& c = GetParam();
    ScratchDir dir;
    const std::string photo = c.sample ? "photo.jpg" : "photo.png";
    if (c.sample)
        fs::copy_file(test::SourceDir() / "examples" / "sample.jpg", dir.path() / photo);
    else
        WriteFlatPhoto(dir.path() / photo);
    // Kept to show at the end that a failed save has not touched the photograph.
    const std::string bytes = ReadFile(dir.path() / photo);
    for (const std::string& blocked : c.blocked)
        fs::create_directory(dir.path() / blocked);
    const test::ProcessResult result = RunPlatelocate({photo, c.newFile}, dir.path());
    EXPECT_EQ(result.status, c.status);
    const std::string properties =
        c.sample ? "Original image size: 800 x 600, \nThe origin: TopLeft,\nChannels = 3.\n"
                 : PROPERTIES_640x480;
    // The properties are printed before the first stage file is saved, so they are expected even
    // when Graying fails.
    EXPECT_EQ(result.out, properties + c.out);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(dir.entries(), c.files);
    EXPECT_EQ(ReadFile(dir.path() / photo), bytes);
}

const std::vector<std::string> FIVE_STAGE_FILES = {
    "out_Canny.bmp", "out_GaussianSmooth.bmp", "out_Graying.bmp", "out_HistogramEqualization.bmp",
    "out_RoughLocation.bmp"};

// Puts the five names in front without sorting, so the others must be sorted and come after "out_"
// themselves, as "photo.jpg" and "temp_Binary.jpg" do.
std::vector<std::string> WithFiveStageFiles(std::vector<std::string> others)
{
    others.insert(others.begin(), FIVE_STAGE_FILES.begin(), FIVE_STAGE_FILES.end());
    return others;
}

// Output of a sample run that never gets to the refined result: the counts appear, but no line for
// the group.
const char* const SAMPLE_COUNTS = "count = 6\ntotal group: 1 \n";
const char* const SAMPLE_PLATE =
    "count = 6\ntotal group: 1 \n"
    " Group $1 - 6: Left = 341, Right = 456, Top = 467, Bottom = 442\t 4.600\n";

// The cases follow the order of the stages. Graying fails because nodir does not exist, so nothing
// needs blocking; the others block one name or more. A failed Canny save ends with 255, where the
// earlier stages and the rough location end with 1. A failed fine edge file or overlay leaves the
// status at 0, and the run goes on to its later output. In the last case the overlay fails before
// and after the refined edges, which gives three messages in that order.
INSTANTIATE_TEST_SUITE_P(
    StageFiles, SaveFailureTest,
    testing::Values(
        SaveFailureCase{"Graying",
                        false,
                        "nodir/out.jpg",
                        {},
                        1,
                        "",
                        "Save image error in Graying.\n",
                        {"photo.png"}},
        SaveFailureCase{"HistogramEqualization",
                        false,
                        "out.jpg",
                        {"out_HistogramEqualization.bmp"},
                        1,
                        "",
                        "Save image error in HistogramEqualization.\n",
                        {"out_Graying.bmp", "out_HistogramEqualization.bmp", "photo.png"}},
        SaveFailureCase{
            "GaussianSmooth",
            false,
            "out.jpg",
            {"out_GaussianSmooth.bmp"},
            1,
            "",
            "Save image error in GaussianSmooth.\nLoad image error in GaussianSmooth.\n",
            {"out_GaussianSmooth.bmp", "out_Graying.bmp", "out_HistogramEqualization.bmp",
             "photo.png"}},
        SaveFailureCase{"Canny",
                        false,
                        "out.jpg",
                        {"out_Canny.bmp"},
                        255,
                        "",
                        "Could not save image: out_Canny.bmp.\nLoad image error.\n",
                        {"out_Canny.bmp", "out_GaussianSmooth.bmp", "out_Graying.bmp",
                         "out_HistogramEqualization.bmp", "photo.png"}},
        SaveFailureCase{"RoughLocationEndsTheRun",
                        true,
                        "out",
                        {"out_RoughLocation.bmp"},
                        1,
                        SAMPLE_COUNTS,
                        "Could not save image.\n",
                        WithFiveStageFiles({"photo.jpg"})},
        // refinement is skipped; the second overlay draws the rough candidate again
        SaveFailureCase{"FineEdgesLeaveTheRoughCandidates",
                        true,
                        "out",
                        {"temp_Binary.jpg"},
                        0,
                        SAMPLE_COUNTS,
                        "Could not save image: temp_Binary.jpg.\n",
                        WithFiveStageFiles({"photo.jpg", "photo_display.jpg", "temp_Binary.jpg"})},
        SaveFailureCase{"OverlaysAndRefinedEdgesDoNotStopTheRun",
                        true,
                        "out",
                        {"photo_display.jpg", "photo_AccurateExtraction.jpg"},
                        0,
                        SAMPLE_PLATE,
                        "Could not save image.\n"
                        "Could not save image: photo_AccurateExtraction.jpg.\n"
                        "Could not save image.\n",
                        WithFiveStageFiles({"photo.jpg", "photo_AccurateExtraction.jpg",
                                            "photo_display.jpg", "temp_Binary.jpg"})}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CommandLineTest, NoPlateWritesTheFourStageFilesAndTellsTheUser)
{
    ScratchDir dir;
    WriteFlatPhoto(dir.path() / "flat.jpg");
    // The second argument is cut at its first dot, so out.any.ext gives names starting with
    // "out_".
    const test::ProcessResult result = RunPlatelocate({"flat.jpg", "out.any.ext"}, dir.path());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, PROPERTIES_640x480 + "count = 0\ntotal group: 0 \n");
    EXPECT_EQ(result.err, "Could not find any license plate, please try other method.\n");
    // Without a candidate the run stops after the edge stage: there is no rough location file, no
    // overlay and no fine edge file.
    EXPECT_EQ(dir.entries(),
              (std::vector<std::string>{"flat.jpg", "out_Canny.bmp", "out_GaussianSmooth.bmp",
                                        "out_Graying.bmp", "out_HistogramEqualization.bmp"}));
}

// Names the driver hands to the smoothing and edge stages come back under the same names,
// whatever "_" or "." they hold.
TEST(CommandLineTest, StageFilesFollowTheSecondArgumentIntoItsDirectory)
{
    // The second value is the expected path without its suffix, relative to the work directory. In
    // "dir.d/car.x.jpg" the dot of the directory stays and the name is cut to "car".
    const std::pair<const char*, const char*> cases[] = {
        {"my_car.jpg", "my_car"},
        {"./out.jpg", "out"},
        {"dir.d/car.x.jpg", "dir.d/car"},
        {"../up/with space é.jpg", "../up/with space é"},
    };
    for (const auto& [newFile, stem] : cases) {
        ScratchDir dir;
        // The target directories have to exist beforehand, since a stage file in a missing
        // directory fails to save.
        fs::create_directories(dir.path() / "work" / "dir.d");
        fs::create_directories(dir.path() / "up");
        WriteFlatPhoto(dir.path() / "work" / "flat.png");
        // The run starts in work, so "../up" leads to the sibling directory inside the same
        // scratch directory.
        const test::ProcessResult result =
            RunPlatelocate({"flat.png", newFile}, dir.path() / "work");
        EXPECT_EQ(result.status, 0) << newFile << "\n" << result.err;
        // A flat photograph yields exactly these four stage files, so their presence covers the
        // whole run.
        for (const char* suffix :
             {"_Graying.bmp", "_HistogramEqualization.bmp", "_GaussianSmooth.bmp", "_Canny.bmp"})
            EXPECT_TRUE(fs::is_regular_file(dir.path() / "work" / (std::string(stem) + suffix)))
                << newFile << " " << suffix;
    }
}

TEST(CommandLineTest, SamplePhotographGivesItsPlate)
{
    ScratchDir dir;
    fs::copy_file(test::SourceDir() / "examples" / "sample.jpg", dir.path() / "sample.jpg");
    const std::string bytes = ReadFile(dir.path() / "sample.jpg");
    const test::ProcessResult result = RunPlatelocate({"sample.jpg", "out.jpg"}, dir.path());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, test::SAMPLE_OUTPUT);
    // Three sources of names meet here: "out" comes from the second argument, "sample" from the
    // photograph, and temp_Binary.jpg is fixed.
    EXPECT_EQ(dir.entries(),
              (std::vector<std::string>{
                  "out_Canny.bmp", "out_GaussianSmooth.bmp", "out_Graying.bmp",
                  "out_HistogramEqualization.bmp", "out_RoughLocation.bmp", "sample.jpg",
                  "sample_AccurateExtraction.jpg", "sample_display.jpg", "temp_Binary.jpg"}));
    EXPECT_EQ(ReadFile(dir.path() / "sample.jpg"), bytes);

    // The final overlay outlines the refined plate in red: along its top and bottom rows the
    // red channel stands far above the others (the JPEG save dims and blurs the line).
    const cv::Mat overlay = cv::imread((dir.path() / "sample_display.jpg").string());
    // Has to stop the test on failure, because the pixel access below relies on rows up to 467 and
    // columns up to 452 being there.
    ASSERT_EQ(overlay.size(), cv::Size(800, 600));
    // These are the Bottom and Top values of the plate; Bottom is the smaller row number, so it
    // lies higher in the picture.
    for (const int row : {442, 467}) {
        int red = 0;
        // Starts and ends 4 columns inside Left = 341 and Right = 456, away from the corners. That
        // leaves 108 pixels in a row, of which at least 96 must count as red.
        for (int x = 345; x <= 452; ++x) {
            const cv::Vec3b pixel = overlay.at<cv::Vec3b>(row, x);
            // Channel 2 is red. The bytes are widened to int before 60 is added, so a bright green
            // or blue value cannot wrap round, and the comparison adds 0 or 1.
            red += pixel[2] > pixel[1] + 60 && pixel[2] > pixel[0] + 60;
        }
        EXPECT_GT(red, 95) << "row " << row;
    }
}

} // namespace
} // namespace platelocate
