/*
 * Calls RunPipeline inside the test process and records what a user would see and what reaches the
 * disk. RunRecorded passes in callbacks for windows and saving plus two string streams, then
 * returns everything as one RecordedRun. The fixture moves the process into a scratch directory
 * first, so relative names in the arguments and in the driver's own files resolve there. The order
 * of the recorded entries is part of what is checked.
 */
#include "RunProcess.h"
#include "TestPaths.h"
#include "pipeline/Pipeline.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <sstream>

namespace platelocate {
namespace {

namespace fs = std::filesystem;

// Runs the driver in memory of the windows: every preview title and message box is recorded,
// every file the driver saves is recorded in order and written to disk as usual.
struct RecordedRun
{
    // Holds preview titles and message boxes in one list, with boxes marked by "box ", so their
    // order relative to each other is kept.
    std::vector<std::string> windows;
    std::vector<std::string> saves;
    std::string out;
    std::string err;
    // Stays -1 until RunPipeline returns.
    int status = -1;
};

// The first element of args is the program's name, as in argv, so the photograph is the second.
// With withDisplay false neither window callback is set.
RecordedRun RunRecorded(const std::vector<std::string>& args,
                        const PreviewFlags& previews = PreviewFlags{}, bool withDisplay = true)
{
    RecordedRun run;
    Desktop desktop;
    if (withDisplay) {
        // The callbacks hold run by reference; they are used only during RunPipeline, while run is
        // still alive.
        desktop.showImage = [&run](const std::string& title, const cv::Mat& image) {
            EXPECT_FALSE(image.empty());
            run.windows.push_back(title);
        };
        desktop.messageBox = [&run](const std::string& caption, const std::string& text) {
            run.windows.push_back("box " + caption + ": " + text);
        };
    }
    ImageStore files = DiskFiles();
    // The name is recorded before the save is tried, so a failed save would be listed too. The
    // result of SaveImage is passed on, which lets the driver react to it as usual.
    files.save = [&run](const std::string& name, const cv::Mat& image) {
        run.saves.push_back(name);
        return SaveImage(name, image);
    };
    std::ostringstream out;
    std::ostringstream err;
    run.status = RunPipeline(args, PipelineSettings{}, previews, desktop, out, err, files);
    run.out = out.str();
    run.err = err.str();
    return run;
}

class DriverTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // Has to be read before the change of directory. The current directory belongs to the
        // whole process, so these tests cannot share a process with others running at the same
        // time.
        previous_ = fs::current_path();
        fs::current_path(dir_.path()); // the fine edge file goes to the current directory
    }
    // Runs before dir_ is destroyed, so the process is no longer inside the scratch directory by
    // then.
    void TearDown() override { fs::current_path(previous_); }

    test::ScratchDir dir_;
    fs::path previous_;
};

TEST_F(DriverTest, NoPlateShowsTheStagesThenTheMessageBox)
{
    ASSERT_TRUE(cv::imwrite("flat.png", cv::Mat(120, 160, CV_8UC1, cv::Scalar(40))));
    const RecordedRun run = RunRecorded({"platelocate", "flat.png", "out.jpg"}, PreviewFlags{});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(
        run.windows,
        (std::vector<std::string>{
            "Original image", "Graying", "out_HistogramEqualization.bmp", "out_GaussianSmooth.bmp",
            "Canny", "box Attention: Could not find any license plate, please try other method."}));
    // Listed in the order of saving, not sorted: smoothing comes before the edges.
    EXPECT_EQ(run.saves,
              (std::vector<std::string>{"out_Graying.bmp", "out_HistogramEqualization.bmp",
                                        "out_GaussianSmooth.bmp", "out_Canny.bmp"}));
    // a gray file is converted for the stages, but its own channel count is printed
    EXPECT_EQ(run.out, "Original image size: 160 x 120, \nThe origin: TopLeft,\nChannels = 1.\n"
                       "count = 0\ntotal group: 0 \n");
    EXPECT_EQ(run.err, "");
}

TEST_F(DriverTest, FlagsOffShowNoWindowButTheMessageBoxStays)
{
    ASSERT_TRUE(cv::imwrite("flat.png", cv::Mat(50, 60, CV_8UC4, cv::Scalar(1, 2, 3, 4))));
    PreviewFlags quiet;
    // All eight flags are cleared, which leaves the message box as the only recorded window.
    quiet.showOriginal = quiet.showGraying = quiet.showEqualization = quiet.showSmoothing =
        quiet.showCanny = quiet.showRoughLocation = quiet.showDisplay =
            quiet.showAccurateExtraction = false;
    const RecordedRun run = RunRecorded({"platelocate", "flat.png", "out"}, quiet);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.windows,
              (std::vector<std::string>{
                  "box Attention: Could not find any license plate, please try other method."}));
}

TEST_F(DriverTest, WithoutADisplayTheNoticeGoesToStandardError)
{
    ASSERT_TRUE(cv::imwrite("flat.png", cv::Mat(50, 60, CV_8UC3, cv::Scalar::all(0))));
    const RecordedRun run = RunRecorded({"platelocate", "flat.png", "out"}, PreviewFlags{}, false);
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.windows.empty());
    // The same sentence as in the message box, without the caption and with a line end.
    EXPECT_EQ(run.err, "Could not find any license plate, please try other method.\n");
}

TEST_F(DriverTest, CompleteRunShowsAndWritesEveryStageInOrder)
{
    fs::copy_file(test::SourceDir() / "examples" / "sample.jpg", "car.jpg");
    const RecordedRun run = RunRecorded({"platelocate", "car.jpg", "out.jpg"}, PreviewFlags{});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, test::SAMPLE_OUTPUT);
    EXPECT_EQ(run.err, "");
    // "Display" comes twice: once after the rough location and once after the refined edges.
    EXPECT_EQ(run.windows, (std::vector<std::string>{
                               "Original image", "Graying", "out_HistogramEqualization.bmp",
                               "out_GaussianSmooth.bmp", "Canny", "rough location", "Display",
                               "Accurate Extraction", "Display"}));
    // The overlay's name is saved twice in a row before the fine edge file and twice again at the
    // end. All four go to one file, so the last one is what remains on disk.
    EXPECT_EQ(run.saves, (std::vector<std::string>{
                             "out_Graying.bmp", "out_HistogramEqualization.bmp",
                             "out_GaussianSmooth.bmp", "out_Canny.bmp", "out_RoughLocation.bmp",
                             "car_display.jpg", "car_display.jpg", "temp_Binary.jpg",
                             "car_AccurateExtraction.jpg", "car_display.jpg", "car_display.jpg"}));
}

} // namespace
} // namespace platelocate
