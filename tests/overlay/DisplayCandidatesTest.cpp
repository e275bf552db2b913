#include "overlay/Overlay.h"

#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace platelocate::test {

namespace {

const cv::Vec3b RED(0, 0, 255);
const cv::Vec3b GROUND(10, 20, 30);

PlateCandidate Box(int left, int right, int bottom, int top, bool valid = true)
{
    PlateCandidate c;
    c.valid = valid;
    c.left = left;
    c.right = right;
    c.bottom = bottom;
    c.top = top;
    return c;
}

// '#' for pure red, '.' for `ground`, '?' for anything else; row 0 is the buffer's first row.
std::vector<std::string> Render(const cv::Mat& image, cv::Vec3b ground)
{
    std::vector<std::string> rows;
    for (int y = 0; y < image.rows; ++y) {
        std::string row;
        for (int x = 0; x < image.cols; ++x) {
            const cv::Vec3b p = image.at<cv::Vec3b>(y, x);
            row += p == RED ? '#' : p == ground ? '.' : '?';
        }
        rows.push_back(row);
    }
    return rows;
}

struct DrawCase
{
    const char* name;
    std::vector<PlateCandidate> candidates;
    std::vector<std::string> after; // 6 columns, 5 rows
    friend void PrintTo(const DrawCase& c, std::ostream* os) { *os << c.name; }
};

class DrawCandidatesTest : public testing::TestWithParam<DrawCase>
{};

TEST_P(DrawCandidatesTest, OutlinesExactlyTheValidBoxes)
{
    // a ROI, so drawing that takes the width for the row step lands in the wrong place
    cv::Mat whole(7, 9, CV_8UC3, cv::Scalar(GROUND[0], GROUND[1], GROUND[2]));
    cv::Mat image = whole(cv::Rect(1, 1, 6, 5));
    DrawCandidates(image, GetParam().candidates);
    EXPECT_EQ(Render(image, GROUND), GetParam().after);
    EXPECT_EQ(cv::countNonZero(whole.reshape(1) == 255), cv::countNonZero(image.reshape(1) == 255))
        << "nothing outside the view is drawn";
}

INSTANTIATE_TEST_SUITE_P(
    Boxes, DrawCandidatesTest,
    testing::Values(DrawCase{"RowsInMemoryOrder",
                             {Box(1, 4, 1, 3)},
                             {"......", ".####.", ".#..#.", ".####.", "......"}},
                    DrawCase{"LeftEqualsRight",
                             {Box(2, 2, 0, 2)},
                             {"..#...", "..#...", "..#...", "......", "......"}},
                    DrawCase{"BottomEqualsTop",
                             {Box(0, 3, 4, 4)},
                             {"......", "......", "......", "......", "####.."}},
                    DrawCase{"InvalidIsSkipped",
                             {Box(1, 4, 1, 3, false), Box(0, 0, 0, 0)},
                             {"#.....", "......", "......", "......", "......"}},
                    DrawCase{"OverlappingBoxes",
                             {Box(0, 2, 0, 2), Box(2, 5, 2, 4)},
                             {"###...", "#.#...", "######", "..#..#", "..####"}},
                    DrawCase{"PastLeftAndTop",
                             {Box(-1, 3, 1, 5)},
                             {"......", "####..", "...#..", "...#..", "...#.."}},
                    DrawCase{"PastRight",
                             {Box(2, 6, 0, 2)},
                             {"..####", "..#...", "..####", "......", "......"}},
                    DrawCase{"PastEverySide",
                             {Box(-1, 6, -1, 5)},
                             {"......", "......", "......", "......", "......"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Files in memory: a load gives back what was saved, changed as a lossy format would.
struct FakeFiles
{
    std::vector<std::string> events;
    std::map<std::string, cv::Mat> files;
    int failingSave = 0; // 1 for the first save, 2 for the second
    std::function<cv::Mat(const cv::Mat&)> stored = [](const cv::Mat& m) {
        return cv::Mat(m + cv::Scalar::all(5));
    };
    std::vector<cv::Mat> previews;

    StageIo Io()
    {
        StageIo io;
        io.save = [this](const std::string& name, const cv::Mat& image) {
            events.push_back("save " + name);
            if (++saves == failingSave)
                return false;
            files[name] = image.clone();
            return true;
        };
        io.loadAsStored = [this](const std::string& name) {
            events.push_back("load " + name);
            return files.count(name) != 0 ? stored(files[name]) : cv::Mat();
        };
        io.preview = [this](const std::string& title, const cv::Mat& image) {
            events.push_back("preview " + title);
            previews.push_back(image.clone());
        };
        return io;
    }

private:
    int saves = 0;
};

bool SamePixels(const cv::Mat& a, const cv::Mat& b)
{
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

const std::vector<std::string> ALL_STEPS = {"save x_display.jpg", "load x_display.jpg",
                                            "preview Display", "save x_display.jpg"};

class DisplayCandidatesTest : public testing::Test
{
protected:
    cv::Mat photo = cv::Mat(5, 6, CV_8UC3, cv::Scalar(GROUND[0], GROUND[1], GROUND[2]));
    std::vector<PlateCandidate> candidates = {Box(1, 4, 1, 3), Box(0, 5, 0, 4, false)};
    FakeFiles files;
    std::ostringstream err;
};

TEST_F(DisplayCandidatesTest, DrawsOnTheStoredCopyAndSavesItAgain)
{
    const cv::Mat original = photo.clone();
    DisplayCandidates(photo, "x_display.jpg", candidates, true, files.Io(), err);

    EXPECT_EQ(files.events, ALL_STEPS);
    ASSERT_EQ(files.previews.size(), 1u);
    EXPECT_EQ(Render(files.previews[0], GROUND + cv::Vec3b(5, 5, 5)),
              (std::vector<std::string>{"......", ".####.", ".#..#.", ".####.", "......"}));
    EXPECT_TRUE(SamePixels(files.files["x_display.jpg"], files.previews[0]));
    EXPECT_TRUE(SamePixels(photo, original));
    EXPECT_EQ(err.str(), "");
}

TEST_F(DisplayCandidatesTest, WithoutValidBoxesThePlainCopy)
{
    for (const std::vector<PlateCandidate>& list :
         {std::vector<PlateCandidate>{}, std::vector<PlateCandidate>{Box(1, 4, 1, 3, false)}}) {
        FakeFiles plain;
        DisplayCandidates(photo, "x_display.jpg", list, true, plain.Io(), err);
        ASSERT_EQ(plain.previews.size(), 1u);
        EXPECT_TRUE(SamePixels(plain.previews[0], photo + cv::Scalar(5, 5, 5)));
        EXPECT_EQ(plain.events, ALL_STEPS);
    }
    EXPECT_EQ(err.str(), "");
}

struct StoredCase
{
    const char* name;
    cv::Mat stored; // what the file reads back as, whatever was saved
    bool drawn;
    friend void PrintTo(const StoredCase& c, std::ostream* os) { *os << c.name; }
};

class StoredFormTest : public testing::TestWithParam<StoredCase>
{};

TEST_P(StoredFormTest, CopyIsBroughtToThreeChannels)
{
    const StoredCase& c = GetParam();
    FakeFiles files;
    files.stored = [&c](const cv::Mat&) { return c.stored.clone(); };
    std::ostringstream err;
    DisplayCandidates(cv::Mat(5, 6, CV_8UC3, cv::Scalar::all(40)), "x_display.jpg",
                      {Box(1, 4, 1, 3)}, true, files.Io(), err);
    if (c.drawn) {
        EXPECT_EQ(err.str(), "");
        ASSERT_EQ(files.previews.size(), 1u);
        EXPECT_EQ(Render(files.previews[0], cv::Vec3b(40, 40, 40)),
                  (std::vector<std::string>{"......", ".####.", ".#..#.", ".####.", "......"}));
    } else {
        EXPECT_EQ(err.str(), "x_display.jpg -> Load image error.\n");
        EXPECT_EQ(files.events,
                  (std::vector<std::string>{"save x_display.jpg", "load x_display.jpg"}));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Forms, StoredFormTest,
    testing::Values(StoredCase{"Gray", cv::Mat(5, 6, CV_8UC1, cv::Scalar(40)), true},
                    StoredCase{"WithAlpha", cv::Mat(5, 6, CV_8UC4, cv::Scalar::all(40)), true},
                    StoredCase{"SixteenBits", cv::Mat(5, 6, CV_16UC3, cv::Scalar::all(40 * 257)),
                               true},
                    StoredCase{"TwoChannels", cv::Mat(5, 6, CV_8UC2, cv::Scalar::all(40)), false},
                    StoredCase{"Unreadable", cv::Mat(), false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DisplayCandidatesTest, SaveFailuresAreReported)
{
    files.failingSave = 1;
    DisplayCandidates(photo, "x_display.jpg", candidates, true, files.Io(), err);
    EXPECT_EQ(err.str(), "Could not save image.\n");
    EXPECT_EQ(files.events, (std::vector<std::string>{"save x_display.jpg"}));

    FakeFiles second;
    second.failingSave = 2;
    std::ostringstream secondErr;
    DisplayCandidates(photo, "x_display.jpg", candidates, true, second.Io(), secondErr);
    EXPECT_EQ(secondErr.str(), "Could not save image.\n");
    EXPECT_EQ(second.events, ALL_STEPS);
}

TEST_F(DisplayCandidatesTest, PreviewOffStillSavesTheOverlay)
{
    DisplayCandidates(photo, "x_display.jpg", candidates, false, files.Io(), err);
    EXPECT_EQ(files.events, (std::vector<std::string>{"save x_display.jpg", "load x_display.jpg",
                                                      "save x_display.jpg"}));
    EXPECT_EQ(Render(files.files["x_display.jpg"], GROUND + cv::Vec3b(5, 5, 5))[1], ".####.");
}

} // namespace

} // namespace platelocate::test
