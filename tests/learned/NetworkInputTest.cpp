/*
 * Checks the way from a photograph to the network's input: the rounding rule, the scaled and
 * padded sizes that GeometryFor derives with it from a contract, and the float blob that
 * MakeInputBlob fills for that geometry. The blob tests take their geometry from GeometryFor, so a
 * fault there shows in them too.
 */
#include "learned/Learned.h"

#include <gtest/gtest.h>

namespace platelocate {
namespace {

// A contract as a model file carries it (the numbers are this test's own).
ModelContract Contract(int maxSide, int minSide, int multiple)
{
    // Filled by position, so the values must keep the order of ModelContract's members. Only the
    // first three vary in these tests.
    return {maxSide, minSide, multiple, 8, 3, 0.4, 50, 0.05f, 0.45f};
}

// 2.5 to 3 rules out rounding halves to even, and -1.5 to -1 rules out std::round, which goes away
// from zero. The last case is exact in a double but far beyond a 32-bit int.
TEST(RoundHalfUp, TakesHalvesUpAsTheTrainingSideDoes)
{
    // the same table as train/tests/test_decode.py
    const double cases[][2] = {{0.5, 1},
                               {1.5, 2},
                               {2.5, 3},
                               {500.5, 501},
                               {-0.5, 0},
                               {-1.5, -1},
                               {2.4999, 2},
                               {2.5001, 3},
                               {7.0, 7.0},
                               {-2.6, -3},
                               {1e15 + 0.5, 1e15 + 1}};
    for (const auto& c : cases)
        EXPECT_EQ(RoundHalfUp(c[0]), c[1]) << c[0];
}

// Cases that leave out the last three numbers get the limits 640 and 320 and the multiple 32.
struct GeometryCase
{
    cv::Size photo, scaled, padded;
    int maxSide = 640, minSide = 320, multiple = 32;
};

TEST(GeometryFor, ScalesIntoTheContractsSidesAndPadsToItsMultiple)
{
    // For 1001 x 1280 the scale is 640 / 1280 = 0.5, the width 500.5 becomes 501, and padding
    // takes it to 16 * 32 = 512.
    const GeometryCase cases[] = {
        {{800, 600}, {640, 480}, {640, 480}},
        {{600, 800}, {480, 640}, {480, 640}},
        {{1001, 1280}, {501, 640}, {512, 640}}, // 500.5 rounds up
        {{1003, 1280}, {502, 640}, {512, 640}}, // and 501.5 too
        {{400, 200}, {400, 200}, {416, 224}},   // between the limits: kept
        {{640, 100}, {640, 100}, {640, 128}},
        {{641, 100}, {640, 100}, {640, 128}},
        {{320, 7}, {320, 7}, {320, 32}},
        {{319, 7}, {320, 7}, {320, 32}},
        {{100, 30}, {320, 96}, {320, 96}}, // small photographs are enlarged
        {{1, 1}, {320, 320}, {320, 320}},
        {{1, 5000}, {1, 640}, {32, 640}}, // 0.128 rounds to 0, and a side is at least 1
        {{5000, 1}, {640, 1}, {640, 32}},
        {{15000, 10000}, {640, 427}, {640, 448}},
        {{1920, 1080}, {960, 540}, {960, 544}, 960, 640, 32},
        {{1920, 1080}, {960, 540}, {960, 576}, 960, 640, 64},
        {{600, 400}, {600, 400}, {608, 416}, 960, 1, 32}, // a contract that never enlarges
    };
    for (const GeometryCase& c : cases) {
        const InputGeometry g = GeometryFor(c.photo, Contract(c.maxSide, c.minSide, c.multiple));
        EXPECT_EQ(g.scaled, c.scaled) << c.photo;
        EXPECT_EQ(g.padded, c.padded) << c.photo;
        const int longer = std::max(c.photo.width, c.photo.height);
        // Only the longer side is held against the limits. The scale stays the exact ratio,
        // whatever rounding does to the sides: 0.128 for 1 x 5000, although the width remains 1.
        const double scale = longer > c.maxSide   ? double(c.maxSide) / longer
                             : longer < c.minSide ? double(c.minSide) / longer
                                                  : 1.0;
        EXPECT_DOUBLE_EQ(g.scale, scale) << c.photo;
    }
}

TEST(MakeInputBlob, HoldsBgrPlanesOverPixelValueAndZeroPadding)
{
    // 3 x 2 photograph, kept as it is and padded to 32 x 32
    cv::Mat photo(2, 3, CV_8UC3, cv::Scalar(51, 102, 255));
    photo.at<cv::Vec3b>(1, 2) = {255, 0, 51};
    const InputGeometry geometry = GeometryFor(photo.size(), Contract(640, 1, 32));
    // The planes below are laid over the blob as 32 x 32, so another size must stop the test here.
    ASSERT_EQ(geometry.padded, cv::Size(32, 32));
    cv::Mat blob;
    MakeInputBlob(photo, geometry, blob);
    ASSERT_EQ(blob.dims, 4);
    EXPECT_EQ(blob.type(), CV_32F);
    EXPECT_EQ(std::vector<int>(blob.size.p, blob.size.p + 4), (std::vector<int>{1, 3, 32, 32}));
    const float first[] = {0.2f, 0.4f, 1.0f}, last[] = {1.0f, 0.0f, 0.2f};
    for (int c = 0; c < 3; ++c) {
        // A view of the blob's own memory, not a copy. The channels differ in value, so swapped
        // planes would show: 51, 102 and 255 over 255 are 0.2, 0.4 and 1.
        const cv::Mat plane(32, 32, CV_32F, blob.ptr<float>(0, c));
        EXPECT_NEAR(plane.at<float>(0, 0), first[c], 1e-6);
        EXPECT_NEAR(plane.at<float>(1, 2), last[c], 1e-6);
        EXPECT_EQ(cv::countNonZero(plane(cv::Rect(0, 2, 32, 30))), 0); // the padded rows
        EXPECT_EQ(cv::countNonZero(plane(cv::Rect(3, 0, 29, 2))), 0);  // and columns
    }
}

TEST(MakeInputBlob, ShrinksByAreaAndPadsAtTheRight)
{
    // 1280 x 20 of vertical stripes, two columns each: each scaled pixel is their mean
    cv::Mat photo(20, 1280, CV_8UC3);
    for (int x = 0; x < photo.cols; ++x)
        photo.col(x).setTo(cv::Scalar::all(x % 2 ? 200 : 100));
    const InputGeometry geometry = GeometryFor(photo.size(), Contract(640, 320, 32));
    ASSERT_EQ(geometry.scaled, cv::Size(640, 10));
    cv::Mat blob;
    MakeInputBlob(photo, geometry, blob);
    const cv::Mat blue(32, 640, CV_32F, blob.ptr<float>(0, 0));
    // Pixel 300 covers columns 600 and 601, with the mean (100 + 200) / 2 = 150; picking a single
    // column would give 100 or 200.
    EXPECT_NEAR(blue.at<float>(5, 300), 150.0f / 255, 1e-6);
    // The 10 scaled rows are padded to 32, which leaves 22 rows of zeros below them.
    EXPECT_EQ(cv::countNonZero(blue(cv::Rect(0, 10, 640, 22))), 0);
}

} // namespace
} // namespace platelocate
