#include "preprocess/Preprocess.h"

#include <gtest/gtest.h>
#include <numeric>
#include <opencv2/imgproc.hpp>

namespace platelocate {
namespace {

// A three-channel image inside a larger one, so code that ignores the row step fails.
cv::Mat PaddedColour(int width, int height, cv::Mat& parent)
{
    parent = cv::Mat(height + 2, width + 5, CV_8UC3, cv::Scalar(7, 8, 9));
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
    EXPECT_EQ(std::accumulate(histogram.begin(), histogram.end(), 0), 6);
    EXPECT_EQ(parent.at<cv::Vec3b>(0, 0), cv::Vec3b(7, 8, 9)); // nothing outside the view
    EXPECT_EQ(parent.at<cv::Vec3b>(1, 5), cv::Vec3b(7, 8, 9));
}

// Rows wide enough for the vector path, with a tail, and every channel sum up to 765.
TEST(GrayingTest, VectorPathTruncatesLikeThePlainMean)
{
    cv::Mat parent;
    cv::Mat image = PaddedColour(101, 3, parent);
    cv::randu(image, 0, 256);
    image.at<cv::Vec3b>(2, 100) = {255, 255, 255};
    image.at<cv::Vec3b>(2, 0) = {255, 255, 254};
    GrayHistogram histogram{};
    cv::Mat gray;
    Graying(image, gray, histogram);
    for (int r = 0; r < image.rows; ++r)
        for (int c = 0; c < image.cols; ++c) {
            const cv::Vec3b p = image.at<cv::Vec3b>(r, c);
            ASSERT_EQ(gray.at<uchar>(r, c), (p[0] + p[1] + p[2]) / 3) << r << "," << c;
        }
    EXPECT_EQ(std::accumulate(histogram.begin(), histogram.end(), 0), 303);
}

// Equalizes a one-row gray image given as values and returns the new values.
std::vector<int> Equalize(const std::vector<int>& values)
{
    cv::Mat image(1, static_cast<int>(values.size()), CV_8UC3);
    for (std::size_t i = 0; i < values.size(); ++i)
        image.at<cv::Vec3b>(0, static_cast<int>(i)) = cv::Vec3b::all(static_cast<uchar>(values[i]));
    GrayHistogram histogram{};
    cv::Mat gray;
    Graying(image, gray, histogram);
    HistogramEqualization(histogram, gray);
    std::vector<int> result;
    for (int i = 0; i < gray.cols; ++i)
        result.push_back(gray.at<uchar>(0, i));
    return result;
}

struct EqualizationCase
{
    const char* name;
    std::vector<int> before, after;
    friend void PrintTo(const EqualizationCase& c, std::ostream* os) { *os << c.name; }
};

class HistogramEqualizationTest : public testing::TestWithParam<EqualizationCase>
{};

TEST_P(HistogramEqualizationTest, MapsThroughTheSinglePrecisionDistribution)
{
    EXPECT_EQ(Equalize(GetParam().before), GetParam().after);
}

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
    const cv::Mat expected = (cv::Mat_<uchar>(3, 4) << 143, 48, 0, 0, 48, 16, 0, 0, 0, 0, 0, 0);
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
    EXPECT_GT(edgeCount, 0);
}

TEST(ToThreeChannelsTest, ConvertsGrayAndBgraAndSixteenBits)
{
    cv::Mat gray(2, 2, CV_8UC1, cv::Scalar(77));
    ASSERT_TRUE(ToThreeChannels(gray));
    EXPECT_EQ(gray.type(), CV_8UC3);
    EXPECT_EQ(gray.at<cv::Vec3b>(1, 1), cv::Vec3b::all(77));

    cv::Mat bgra(1, 1, CV_8UC4, cv::Scalar(1, 2, 3, 4));
    ASSERT_TRUE(ToThreeChannels(bgra));
    EXPECT_EQ(bgra.at<cv::Vec3b>(0, 0), cv::Vec3b(1, 2, 3));

    cv::Mat deep(1, 4, CV_16UC3);
    deep.at<cv::Vec3w>(0, 0) = {65535, 0, 256};
    deep.at<cv::Vec3w>(0, 1) = {257, 513, 514};
    deep.at<cv::Vec3w>(0, 2) = {65534, 65278, 65277};
    deep.at<cv::Vec3w>(0, 3) = {128, 129, 1000};
    ASSERT_TRUE(ToThreeChannels(deep));
    ASSERT_EQ(deep.type(), CV_8UC3);
    EXPECT_EQ(deep.at<cv::Vec3b>(0, 0), cv::Vec3b(255, 0, 0));
    EXPECT_EQ(deep.at<cv::Vec3b>(0, 1), cv::Vec3b(1, 1, 2));
    EXPECT_EQ(deep.at<cv::Vec3b>(0, 2), cv::Vec3b(254, 254, 253));
    EXPECT_EQ(deep.at<cv::Vec3b>(0, 3), cv::Vec3b(0, 0, 3));

    cv::Mat deepGray(1, 1, CV_16UC1, cv::Scalar(65535));
    ASSERT_TRUE(ToThreeChannels(deepGray));
    EXPECT_EQ(deepGray.at<cv::Vec3b>(0, 0), cv::Vec3b::all(255));
}

TEST(ToThreeChannelsTest, RefusesOtherDepthsAndChannelCounts)
{
    for (const int type : {CV_32FC3, CV_8SC3, CV_8UC2, CV_64FC1}) {
        cv::Mat image(2, 2, type, cv::Scalar::all(1));
        EXPECT_FALSE(ToThreeChannels(image)) << type;
        EXPECT_EQ(image.type(), type);
    }
    cv::Mat empty;
    EXPECT_FALSE(ToThreeChannels(empty));
}

} // namespace
} // namespace platelocate
