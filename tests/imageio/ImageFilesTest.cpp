/*
 * Checks that loading and saving report failure through an empty image or false, without an
 * exception reaching the caller, and that a saved colour picture loads with three channels or as
 * gray.
 */
#include "RunProcess.h"
#include "imageio/ImageIo.h"

#include <gtest/gtest.h>

namespace platelocate {
namespace {

TEST(ImageFilesTest, FailuresGiveEmptyImagesAndFalse)
{
    test::ScratchDir dir;
    EXPECT_TRUE(LoadAsStored((dir.path() / "missing.png").string()).empty());
    EXPECT_TRUE(LoadAsGray(dir.path().string()).empty());
    const cv::Mat image(2, 2, CV_8UC3, cv::Scalar::all(3));
    EXPECT_FALSE(SaveImage((dir.path() / "no" / "such" / "dir.bmp").string(), image));
    EXPECT_FALSE(SaveImage((dir.path() / "unknown.extension").string(), image)); // throws inside
    // Asserted because both loads below need this file.
    ASSERT_TRUE(SaveImage((dir.path() / "ok.bmp").string(), image));
    EXPECT_EQ(LoadAsStored((dir.path() / "ok.bmp").string()).type(), CV_8UC3);
    EXPECT_EQ(LoadAsGray((dir.path() / "ok.bmp").string()).type(), CV_8UC1);
}

} // namespace
} // namespace platelocate
