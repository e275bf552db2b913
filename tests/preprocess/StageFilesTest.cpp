/*
 * Checks how the smoothing and edge stages name, save, preview and report their results, without
 * touching the disk or opening a window. Each test hands a stage the callbacks of a MemoryIo, runs
 * it, and then reads the recorded names and the error stream. A stage derives its output name from
 * the name it is given, by replacing what follows the last underscore, so the naming rule is also
 * tested by itself.
 */
#include "preprocess/Preprocess.h"

#include <gtest/gtest.h>
#include <map>
#include <sstream>

namespace platelocate {
namespace {

// Files and windows kept in memory: what a stage saved, in order, and what it showed.
struct MemoryIo
{
    // Holds successful saves only; a refused one leaves no trace here or in the files.
    std::vector<std::string> saved;
    std::map<std::string, cv::Mat> files;
    std::vector<std::string> shown;
    bool failSaves = false;

    // The callbacks capture this object by pointer, so it must outlive the StageIo and stay in
    // place. In return a test sees what they recorded as soon as the stage returns.
    StageIo io()
    {
        StageIo result;
        result.save = [this](const std::string& name, const cv::Mat& image) {
            if (failSaves)
                return false;
            saved.push_back(name);
            // Copying a cv::Mat shares its pixels; the clone keeps the file as it was when saved,
            // whatever the stage does to its image later.
            files[name] = image.clone();
            return true;
        };
        result.loadAsStored = [this](const std::string& name) {
            const auto found = files.find(name);
            // An unknown name gives an empty Mat, as cv::imread does for a file it cannot read.
            return found == files.end() ? cv::Mat() : found->second.clone();
        };
        result.preview = [this](const std::string& title, const cv::Mat&) {
            shown.push_back(title);
        };
        return result;
    }
};

// Only the last underscore cuts, so earlier ones in the name or directory stay. Without any, the
// whole name is the base; a lone underscore leaves an empty one.
TEST(StageBaseNameTest, IsTheNameUpToItsLastUnderscore)
{
    const std::pair<const char*, const char*> cases[] = {
        {"car_HistogramEqualization.bmp", "car"},
        {"my_car_HistogramEqualization.bmp", "my_car"},
        {"./out_HistogramEqualization.bmp", "./out"},
        {"_car_HistogramEqualization.bmp", "_car"},
        {"dir_a/x.y/car_GaussianSmooth.bmp", "dir_a/x.y/car"},
        {"nounderscore", "nounderscore"},
        {"_", ""},
        {"", ""},
    };
    for (const auto& [name, base] : cases)
        EXPECT_EQ(StageBaseName(name), base) << name;
}

TEST(GaussianSmoothTest, WritesUnderTheBaseOfTheGivenName)
{
    MemoryIo memory;
    std::ostringstream err;
    const cv::Mat source(5, 6, CV_8UC3, cv::Scalar::all(100));
    GaussianSmooth(source, "my_car_HistogramEqualization.bmp", memory.io(), err);
    EXPECT_EQ(memory.saved, std::vector<std::string>{"my_car_GaussianSmooth.bmp"});
    // If the name were missing, the index would insert an empty Mat, whose type is CV_8UC1, and
    // the check would still fail.
    EXPECT_EQ(memory.files["my_car_GaussianSmooth.bmp"].type(), CV_8UC3);
    EXPECT_EQ(err.str(), "");
    EXPECT_TRUE(memory.shown.empty()); // the driver previews the file it loads back
}

TEST(GaussianSmoothTest, ReportsAFailedSave)
{
    MemoryIo memory;
    memory.failSaves = true;
    std::ostringstream err;
    GaussianSmooth(cv::Mat(3, 3, CV_8UC3, cv::Scalar::all(1)), "car_HistogramEqualization.bmp",
                   memory.io(), err);
    EXPECT_EQ(err.str(), "Save image error in GaussianSmooth.\n");
}

TEST(CannyTest, SavesThenPreviews)
{
    MemoryIo memory;
    std::ostringstream err;
    const cv::Mat gray(20, 20, CV_8UC1, cv::Scalar(0));
    Canny(gray, "./out_GaussianSmooth.bmp", 150, 300, true, memory.io(), err);
    EXPECT_EQ(memory.saved, std::vector<std::string>{"./out_Canny.bmp"});
    EXPECT_EQ(memory.shown, std::vector<std::string>{"Canny"});
    EXPECT_EQ(err.str(), "");

    // A second recorder keeps this run's saves and previews apart from those of the first.
    MemoryIo quiet;
    Canny(gray, "car_GaussianSmooth.bmp", 150, 300, false, quiet.io(), err);
    EXPECT_EQ(quiet.saved, std::vector<std::string>{"car_Canny.bmp"});
    EXPECT_TRUE(quiet.shown.empty());
}

TEST(CannyTest, AFailedSaveIsReportedAndNotPreviewed)
{
    MemoryIo memory;
    memory.failSaves = true;
    std::ostringstream err;
    Canny(cv::Mat(8, 8, CV_8UC1, cv::Scalar(0)), "car_GaussianSmooth.bmp", 150, 300, true,
          memory.io(), err);
    // The message names the output file, not the input the stage was given.
    EXPECT_EQ(err.str(), "Could not save image: car_Canny.bmp.\n");
    EXPECT_TRUE(memory.shown.empty());
}

} // namespace
} // namespace platelocate
