/*
 * Checks that a view over a sub-rectangle of a larger matrix reads and writes the parent's own
 * pixels, and that loading and saving report failure as an empty image or false instead of letting
 * an exception out.
 */
#include "RunProcess.h"
#include "pipeline/Pipeline.h"

#include <gtest/gtest.h>

namespace platelocate {
namespace {

TEST(ViewOfTest, FollowsTheRowStepOfARegion)
{
    cv::Mat parent(6, 10, CV_8UC1, cv::Scalar(0));
    cv::Mat region = parent(cv::Rect(3, 2, 4, 3));
    const GrayView view = ViewOf(region);
    EXPECT_EQ(view.width, 4);
    EXPECT_EQ(view.height, 3);
    EXPECT_EQ(view.step, 10);
    // The view takes column then row, while cv::Mat::at takes row then column. With the region
    // starting at column 3, row 2, view (1, 2) is parent column 4, row 4.
    view.at(1, 2) = 9;
    EXPECT_EQ(parent.at<uchar>(4, 4), 9);
    EXPECT_EQ(view.get(4, 0), 0); // outside the region reads as background
    view.set(-1, 0, 5);
    EXPECT_EQ(parent.at<uchar>(2, 2), 0); // and writes there are dropped
}

TEST(ImageFilesTest, FailuresGiveEmptyImagesAndFalse)
{
    test::ScratchDir dir;
    EXPECT_TRUE(LoadAsStored((dir.path() / "missing.png").string()).empty());
    EXPECT_TRUE(LoadAsGray(dir.path().string()).empty());
    const cv::Mat image(2, 2, CV_8UC3, cv::Scalar::all(3));
    EXPECT_FALSE(SaveImage((dir.path() / "no" / "such" / "dir.bmp").string(), image));
    EXPECT_FALSE(SaveImage((dir.path() / "unknown.extension").string(), image)); // throws inside
    ASSERT_TRUE(SaveImage((dir.path() / "ok.bmp").string(), image));
    EXPECT_EQ(LoadAsStored((dir.path() / "ok.bmp").string()).type(), CV_8UC3);
    EXPECT_EQ(LoadAsGray((dir.path() / "ok.bmp").string()).type(), CV_8UC1);
}

} // namespace
} // namespace platelocate
