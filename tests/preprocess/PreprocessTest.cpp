/*
 * Checks the image steps pixel by pixel: gray conversion with its histogram, equalization,
 * smoothing, edge detection and the conversion of a photograph to 8-bit BGR. The tests build small
 * images in memory and compare the results with values worked out beforehand or with a plain
 * scalar formula. Equalization is tested through Graying, because it needs both the gray image and
 * the histogram that Graying fills, in that order. The colour images for the Graying tests are
 * views into a larger image, which also lets a test look for writes outside the view.
 */
#include "preprocess/Preprocess.h"

#include <gtest/gtest.h>
#include <iterator>
#include <numeric>
#include <opencv2/imgproc.hpp>

namespace platelocate {
namespace {

// A three-channel image inside a larger one, so code that ignores the row step fails.
cv::Mat PaddedColour(int width, int height, cv::Mat& parent)
{
    // The view gets one spare row above and below, two spare columns on its left and three on its
    // right. For a width of 3 a row holds 9 bytes of pixels but the step is 8 * 3 = 24 bytes.
    parent = cv::Mat(height + 2, width + 5, CV_8UC3, cv::Scalar(7, 8, 9));
    // The view shares the parent's pixels, so a stray write past its edge shows up in the parent.
    return parent(cv::Rect(2, 1, width, height));
}

TEST(GrayingTest, TakesThePlainMeanAndCountsIt)
{
    cv::Mat parent;
    cv::Mat image = PaddedColour(3, 2, parent);
    image.at<cv::Vec3b>(0, 0) = {255, 255, 254}; // 764 / 3 truncates to 254
    image.at<cv::Vec3b>(0, 1) = {255, 255, 255};
    image.at<cv::Vec3b>(0, 2) = {0, 0, 1};
    image.at<cv::Vec3b>(1, 0) = {10, 20, 90}; // the mean, not a luminance weighting
    image.at<cv::Vec3b>(1, 1) = {40, 40, 40};
    image.at<cv::Vec3b>(1, 2) = {40, 40, 40};
    // The braces zero every bin, so the counts expected below come from this image alone.
    GrayHistogram histogram{};
    cv::Mat gray;
    Graying(image, gray, histogram);

    const int expected[2][3] = {{254, 255, 0}, {40, 40, 40}};
    ASSERT_EQ(gray.type(), CV_8UC1);
    ASSERT_EQ(gray.size(), image.size());
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(gray.at<uchar>(r, c), expected[r][c]) << r << "," << c;
    EXPECT_EQ(histogram[254], 1);
    EXPECT_EQ(histogram[255], 1);
    EXPECT_EQ(histogram[0], 1);
    EXPECT_EQ(histogram[40], 3);
    // 3 x 2 pixels give 6 counts: none is missed or counted twice, and no padding pixel is
    // counted.
    EXPECT_EQ(std::accumulate(histogram.begin(), histogram.end(), 0), 6);
    EXPECT_EQ(parent.at<cv::Vec3b>(0, 0), cv::Vec3b(7, 8, 9)); // nothing outside the view
    // The view covers columns 2 to 4 of the parent, so column 5 is the first pixel past the end of
    // its first row.
    EXPECT_EQ(parent.at<cv::Vec3b>(1, 5), cv::Vec3b(7, 8, 9));
}

// Rows wide enough for the vector path, with a tail, and every channel sum up to 765.
TEST(GrayingTest, VectorPathTruncatesLikeThePlainMean)
{
    cv::Mat parent;
    cv::Mat image = PaddedColour(101, 3, parent);
    // The upper bound is exclusive, so bytes from 0 to 255 occur.
    cv::randu(image, 0, 256);
    // The extremes are set after the random fill, which would overwrite them. Column 100 is the
    // last of 101 (6 * 16 + 5), so the sum of 765 falls in the tail, while 764 at column 0 starts
    // a row.
    image.at<cv::Vec3b>(2, 100) = {255, 255, 255};
    image.at<cv::Vec3b>(2, 0) = {255, 255, 254};
    GrayHistogram histogram{};
    cv::Mat gray;
    Graying(image, gray, histogram);
    for (int r = 0; r < image.rows; ++r)
        for (int c = 0; c < image.cols; ++c) {
            const cv::Vec3b p = image.at<cv::Vec3b>(r, c);
            // The bytes are promoted to int before they are added, so a sum of 765 does not wrap.
            ASSERT_EQ(gray.at<uchar>(r, c), (p[0] + p[1] + p[2]) / 3) << r << "," << c;
        }
    EXPECT_EQ(std::accumulate(histogram.begin(), histogram.end(), 0), 303);
}

// Equalizes a one-row gray image given as values and returns the new values.
std::vector<int> Equalize(const std::vector<int>& values)
{
    cv::Mat image(1, static_cast<int>(values.size()), CV_8UC3);
    // Three equal channels have their own value as mean (3v / 3 = v), so Graying passes the given
    // values on unchanged.
    for (std::size_t i = 0; i < values.size(); ++i)
        image.at<cv::Vec3b>(0, static_cast<int>(i)) = cv::Vec3b::all(static_cast<uchar>(values[i]));
    GrayHistogram histogram{};
    cv::Mat gray;
    Graying(image, gray, histogram);
    // Remaps the gray image in place, using the counts that Graying has just made of the same
    // pixels.
    HistogramEqualization(histogram, gray);
    std::vector<int> result;
    for (int i = 0; i < gray.cols; ++i)
        result.push_back(gray.at<uchar>(0, i));
    return result;
}

// One row of the table below: the gray values put in and those expected back, position by
// position.
struct EqualizationCase
{
    const char* name;
    std::vector<int> before, after;
    // googletest finds this by argument-dependent lookup and prints the name instead of the raw
    // bytes of the struct.
    friend void PrintTo(const EqualizationCase& c, std::ostream* os) { *os << c.name; }
};

class HistogramEqualizationTest : public testing::TestWithParam<EqualizationCase>
{};

TEST_P(HistogramEqualizationTest, MapsThroughTheSinglePrecisionDistribution)
{
    EXPECT_EQ(Equalize(GetParam().before), GetParam().after);
}

// Each expected value is 255 times the share of pixels at or below the gray level, truncated: in
// HalfAndHalf 255 * 2/4 = 127.5 gives 127. In the last case one pixel of 12 gives 21.25, so 21,
// while the eighth level is 170 on paper and comes out as 169 through the same rounding of the
// sum. The case names become part of the test names, so they must be unique and hold no spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, HistogramEqualizationTest,
    testing::Values(EqualizationCase{"ConstantGray", {90, 90, 90, 90}, {255, 255, 255, 255}},
                    EqualizationCase{"ConstantBlack", {0, 0, 0}, {255, 255, 255}},
                    // no minimum is taken off: the darker half lands on 127, not 0
                    EqualizationCase{"HalfAndHalf", {20, 20, 200, 200}, {127, 127, 255, 255}},
                    // the running single-precision sum ends just below 1 for this mix, so the
                    // brightest value present maps to 254
                    EqualizationCase{"BrightestCanEndAt254",
                                     {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 9, 9},
                                     {21, 42, 63, 85, 106, 127, 148, 169, 191, 254, 254, 254}}),
    [](const auto& info) { return std::string(info.param.name); });

// The kernel is 1/4, 1/2, 1/4 each way; the replicated border gives the corner 9/16 of its own
// value, where the library's default border would give it 1/4.
TEST(SmoothImageTest, UsesReplicatedBorders)
{
    cv::Mat source = cv::Mat::zeros(3, 4, CV_8UC1);
    source.at<uchar>(0, 0) = 255;
    const cv::Mat smoothed = SmoothImage(source);
    // The corner keeps 3/4 of its value in each direction and passes 1/4 to its neighbour: 255 *
    // 9/16 = 143.4, 255 * 3/16 = 47.8 and 255 * 1/16 = 15.9, each rounded to the nearest.
    const cv::Mat expected = (cv::Mat_<uchar>(3, 4) << 143, 48, 0, 0, 48, 16, 0, 0, 0, 0, 0, 0);
    // The infinity norm is the largest difference of any pixel, so zero means that the images are
    // equal.
    EXPECT_EQ(cv::norm(smoothed, expected, cv::NORM_INF), 0.0) << smoothed;
}

TEST(EdgeImageTest, HoldsOnlyZeroAnd255)
{
    cv::Mat gray(40, 40, CV_8UC1, cv::Scalar(30));
    cv::rectangle(gray, cv::Rect(10, 10, 20, 15), cv::Scalar(220), cv::FILLED);
    const cv::Mat edges = EdgeImage(gray, 150, 300);
    ASSERT_EQ(edges.type(), CV_8UC1);
    int edgeCount = 0;
    for (int r = 0; r < edges.rows; ++r)
        for (int c = 0; c < edges.cols; ++c) {
            const int v = edges.at<uchar>(r, c);
            EXPECT_TRUE(v == 0 || v == 255);
            edgeCount += v == 255;
        }
    // An all-black result would pass the loop above, so at least one edge pixel is required.
    EXPECT_GT(edgeCount, 0);
}

TEST(ToEightBitBgrTest, BringsEveryTakenFormatToBgr)
{
    const cv::Vec3b bgr(10, 20, 30);
    struct Case
    {
        const char* name;
        cv::Mat photo;
        cv::Vec3b expected;
    };
    cv::Mat big(6, 8, CV_8UC3, cv::Scalar(1, 2, 3));
    // The pixels around the region differ from those in it, so reading past a row's end would give
    // a wrong colour.
    big(cv::Rect(2, 1, 3, 4)).setTo(cv::Scalar(bgr[0], bgr[1], bgr[2]));
    // Gray is copied to all three channels and alpha is dropped without scaling the colours, even
    // when it is 0. The 16-bit values are multiples of 257: 2570, 5140 and 7710 become 10, 20 and
    // 30.
    const Case cases[] = {
        {"Bgr", cv::Mat(2, 3, CV_8UC3, cv::Scalar(10, 20, 30)), bgr},
        {"Gray", cv::Mat(2, 3, CV_8UC1, cv::Scalar(77)), {77, 77, 77}},
        {"Bgra", cv::Mat(2, 3, CV_8UC4, cv::Scalar(10, 20, 30, 0)), bgr},
        {"SixteenBitGray", cv::Mat(2, 3, CV_16UC1, cv::Scalar(20 * 257)), {20, 20, 20}},
        {"SixteenBitBgra", cv::Mat(2, 3, CV_16UC4, cv::Scalar(2570, 5140, 7710, 9)), bgr},
        {"RegionOfABiggerImage", big(cv::Rect(2, 1, 3, 4)), bgr},
    };
    for (const Case& c : cases) {
        cv::Mat out;
        ASSERT_TRUE(ToEightBitBgr(c.photo, out)) << c.name;
        ASSERT_EQ(out.type(), CV_8UC3) << c.name;
        ASSERT_EQ(out.size(), c.photo.size()) << c.name;
        for (int r = 0; r < out.rows; ++r)
            for (int col = 0; col < out.cols; ++col)
                EXPECT_EQ(out.at<cv::Vec3b>(r, col), c.expected) << c.name;
    }
}

// 16 bits are rounded to the nearest of value / 257, never truncated: 257 k + 128 lies below
// the half and stays k, 257 k + 129 lies above it and becomes k + 1, whatever the channels.
TEST(ToEightBitBgrTest, RoundsSixteenBitsToTheNearestValue)
{
    // The values surround the points where the result changes: 385 = 257 + 128 stays 1 and 386
    // becomes 2; 32767 = 127 * 257 + 128 stays 127 and 32768 becomes 128. As 257 is odd, no value
    // lies exactly halfway.
    const std::uint16_t values[] = {0,     128,   129,   257,   385,   386,  32767,
                                    32768, 32896, 65277, 65406, 65407, 65535};
    // Paired with the values above by index, so both arrays must keep the same length.
    const std::uint8_t rounded[] = {0, 0, 1, 1, 1, 2, 127, 128, 128, 254, 254, 255, 255};
    constexpr int count = static_cast<int>(std::size(values));
    for (const int channels : {1, 3, 4}) {
        cv::Mat deep(1, count, CV_16UC(channels));
        for (int i = 0; i < count; ++i)
            for (int c = 0; c < channels; ++c)
                deep.ptr<std::uint16_t>(0)[i * channels + c] = values[i];
        cv::Mat out;
        ASSERT_TRUE(ToEightBitBgr(deep, out)) << channels;
        ASSERT_EQ(out.type(), CV_8UC3);
        for (int i = 0; i < count; ++i)
            EXPECT_EQ(out.at<cv::Vec3b>(0, i), cv::Vec3b::all(rounded[i]))
                << values[i] << " in " << channels << " channels";
    }
    // in place, as the program converts its photograph
    cv::Mat photo(1, 1, CV_16UC3, cv::Scalar(129, 386, 65407));
    // Input and output are the same Mat although its depth changes, so the result must not depend
    // on a separate destination.
    ASSERT_TRUE(ToEightBitBgr(photo, photo));
    EXPECT_EQ(photo.at<cv::Vec3b>(0, 0), cv::Vec3b(1, 2, 255));
}

TEST(ToEightBitBgrTest, RefusesOtherImagesAndLeavesTheOutputAlone)
{
    // In order: no data at all, no rows, float depth, two channels, signed bytes, double depth,
    // and an array of three dimensions.
    const cv::Mat refused[] = {cv::Mat(),
                               cv::Mat(0, 5, CV_8UC3),
                               cv::Mat(4, 4, CV_32FC3),
                               cv::Mat(4, 4, CV_8UC2),
                               cv::Mat(4, 4, CV_8SC3),
                               cv::Mat(4, 4, CV_64FC1),
                               cv::Mat(std::vector<int>{2, 3, 4}, CV_8UC1)};
    for (const cv::Mat& photo : refused) {
        // The 5 is a marker: it survives only if a refused call neither reallocates nor writes the
        // output.
        cv::Mat out(1, 1, CV_8UC1, cv::Scalar(5));
        EXPECT_FALSE(ToEightBitBgr(photo, out)) << cv::typeToString(photo.type());
        EXPECT_EQ(out.at<std::uint8_t>(0, 0), 5);
    }
}

} // namespace
} // namespace platelocate
