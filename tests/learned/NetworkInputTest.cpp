#include "learned/Learned.h"

#include <gtest/gtest.h>

namespace platelocate {
namespace {

TEST(RoundHalfEven, GoesToTheEvenNeighbourOnHalvesOnly)
{
    const double cases[][2] = {{0.5, 0},   {1.5, 2},   {2.5, 2},          {500.5, 500},
                               {-0.5, 0},  {-1.5, -2}, {2.4999, 2},       {2.5001, 3},
                               {7.0, 7.0}, {-2.6, -3}, {1e15 + 0.5, 1e15}};
    for (const auto& c : cases)
        EXPECT_EQ(RoundHalfEven(c[0]), c[1]) << c[0];
}

struct GeometryCase
{
    cv::Size photo, scaled, padded;
};

TEST(GeometryFor, LongerSideBecomes640AndBothArePaddedTo32)
{
    const GeometryCase cases[] = {
        {{800, 600}, {640, 480}, {640, 480}},   {{600, 800}, {480, 640}, {480, 640}},
        {{1001, 1280}, {500, 640}, {512, 640}}, // 500.5 rounds to even
        {{1003, 1280}, {502, 640}, {512, 640}}, // and 501.5 to 502
        {{100, 30}, {640, 192}, {640, 192}},    // small photographs are enlarged
        {{641, 100}, {640, 100}, {640, 128}},   {{1, 1}, {640, 640}, {640, 640}},
        {{1, 5000}, {1, 640}, {32, 640}}, // 0.128 rounds to 0, and a side is at least 1
        {{5000, 1}, {640, 1}, {640, 32}},       {{15000, 10000}, {640, 427}, {640, 448}},
    };
    for (const GeometryCase& c : cases) {
        const InputGeometry g = GeometryFor(c.photo);
        EXPECT_EQ(g.scaled, c.scaled) << c.photo;
        EXPECT_EQ(g.padded, c.padded) << c.photo;
        EXPECT_DOUBLE_EQ(g.scale, 640.0 / std::max(c.photo.width, c.photo.height)) << c.photo;
    }
}

TEST(MakeInputBlob, HoldsBgrPlanesOverPixelValueAndZeroPadding)
{
    // 3 x 2 photograph enlarged to 640 x 427 (one colour, so every interpolation keeps it)
    const cv::Mat photo(2, 3, CV_8UC3, cv::Scalar(51, 102, 255));
    const InputGeometry geometry = GeometryFor(photo.size());
    ASSERT_EQ(geometry.padded, cv::Size(640, 448));
    cv::Mat blob;
    MakeInputBlob(photo, geometry, blob);
    ASSERT_EQ(blob.dims, 4);
    EXPECT_EQ(blob.type(), CV_32F);
    EXPECT_EQ(std::vector<int>(blob.size.p, blob.size.p + 4), (std::vector<int>{1, 3, 448, 640}));
    const float expected[] = {0.2f, 0.4f, 1.0f};
    for (int c = 0; c < 3; ++c) {
        const cv::Mat plane(448, 640, CV_32F, blob.ptr<float>(0, c));
        EXPECT_NEAR(plane.at<float>(0, 0), expected[c], 1e-6);
        EXPECT_NEAR(plane.at<float>(426, 639), expected[c], 1e-6);
        EXPECT_EQ(cv::countNonZero(plane(cv::Rect(0, 427, 640, 21))), 0); // the padded rows
        EXPECT_EQ(cv::countNonZero(plane(cv::Rect(0, 0, 640, 427))), 640 * 427);
    }
}

TEST(MakeInputBlob, ShrinksByAreaAndPadsAtTheRight)
{
    // 1280 x 20 of vertical stripes, two columns each: each scaled pixel is their mean
    cv::Mat photo(20, 1280, CV_8UC3);
    for (int x = 0; x < photo.cols; ++x)
        photo.col(x).setTo(cv::Scalar::all(x % 2 ? 200 : 100));
    const InputGeometry geometry = GeometryFor(photo.size());
    ASSERT_EQ(geometry.scaled, cv::Size(640, 10));
    cv::Mat blob;
    MakeInputBlob(photo, geometry, blob);
    const cv::Mat blue(32, 640, CV_32F, blob.ptr<float>(0, 0));
    EXPECT_NEAR(blue.at<float>(5, 300), 150.0f / 255, 1e-6);
    EXPECT_EQ(cv::countNonZero(blue(cv::Rect(0, 10, 640, 22))), 0);
}

} // namespace
} // namespace platelocate
