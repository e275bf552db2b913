#include "read/Read.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

namespace platelocate {
namespace {

ReaderContract Contract(int width, int height, double marginX, double marginY, int channels = 3)
{
    ReaderContract contract;
    contract.inputWidth = width;
    contract.inputHeight = height;
    contract.inputChannels = channels;
    contract.marginX = marginX;
    contract.marginY = marginY;
    contract.pixelScale = 1;
    return contract;
}

// A photograph whose every pixel differs from its neighbours: B = x, G = y, R = x + y.
cv::Mat Ramp(int width, int height)
{
    cv::Mat photo(height, width, CV_8UC3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            photo.at<cv::Vec3b>(y, x) =
                cv::Vec3b(static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y),
                          static_cast<std::uint8_t>(x + y));
    return photo;
}

bool Equal(const cv::Mat& a, const cv::Mat& b)
{
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

TEST(CropPlate, ABoxOfTheInputsSizeWithoutMarginsIsItsPixels)
{
    const cv::Mat photo = Ramp(60, 40);
    const cv::Rect box(10, 5, 24, 8);
    const cv::Mat crop = CropPlate(photo, box, Contract(24, 8, 0, 0));
    EXPECT_TRUE(Equal(crop, photo(box)));
}

TEST(CropPlate, MarginsWidenTheBoxAndScaleItToTheInput)
{
    // 20 x 10 widened by a quarter of its width on the left and right and half its height above
    // and below: 30 x 20 pixels from (5, 0), scaled to 20 x 16 as cv::resize scales them (whose
    // fixed-point weights differ from the warp's by at most one level)
    const cv::Mat photo = Ramp(60, 40);
    const cv::Mat crop = CropPlate(photo, {10, 5, 20, 10}, Contract(20, 16, 0.25, 0.5));
    cv::Mat expected;
    cv::resize(photo(cv::Rect(5, 0, 30, 20)), expected, {20, 16}, 0, 0, cv::INTER_LINEAR);
    ASSERT_EQ(crop.size(), expected.size());
    EXPECT_LE(cv::norm(crop, expected, cv::NORM_INF), 1);
}

TEST(CropPlate, OutsideThePhotographTheBorderRepeats)
{
    const cv::Mat photo = Ramp(60, 40);
    // the box touches the top left corner; its margins reach 4 pixels past it on each side
    const cv::Mat crop = CropPlate(photo, {0, 0, 8, 8}, Contract(16, 16, 0.5, 0.5));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(crop.at<cv::Vec3b>(y, x), photo.at<cv::Vec3b>(0, 0)) << x << "," << y;
    EXPECT_EQ(crop.at<cv::Vec3b>(4, 9), photo.at<cv::Vec3b>(0, 5));
}

TEST(CropPlate, AOnePixelBoxInAOnePixelPhotographFillsTheInput)
{
    const cv::Mat photo(1, 1, CV_8UC3, cv::Scalar(10, 20, 30));
    const cv::Mat crop = CropPlate(photo, {0, 0, 1, 1}, Contract(32, 8, 0.2, 0.2));
    EXPECT_TRUE(Equal(crop, cv::Mat(8, 32, CV_8UC3, cv::Scalar(10, 20, 30))));
}

TEST(CropPlate, ALargeBoxIsShrunkByPixelAreaSoThatFineDetailAverages)
{
    // one-pixel stripes: bilinear sampling alone would see only black or only white
    cv::Mat photo(400, 1600, CV_8UC3, cv::Scalar::all(0));
    for (int x = 0; x < photo.cols; x += 2)
        photo.col(x).setTo(cv::Scalar::all(255));
    const cv::Mat crop = CropPlate(photo, {0, 0, 1600, 400}, Contract(32, 8, 0, 0));
    cv::Mat gray;
    cv::cvtColor(crop, gray, cv::COLOR_BGR2GRAY);
    double low = 0, high = 0;
    cv::minMaxLoc(gray, &low, &high);
    EXPECT_GE(low, 126);
    EXPECT_LE(high, 129);
}

TEST(CropPlate, ShrinksOnlyTheDirectionThatIsLarge)
{
    // a long thin box: 50 times the input's width, a third of its height
    cv::Mat photo(20, 1600, CV_8UC3, cv::Scalar::all(0));
    for (int x = 0; x < photo.cols; x += 2)
        photo.col(x).setTo(cv::Scalar::all(255));
    const cv::Mat crop = CropPlate(photo, {0, 4, 1600, 4}, Contract(32, 12, 0, 0));
    double low = 0, high = 0;
    cv::minMaxLoc(crop.reshape(1), &low, &high);
    EXPECT_GE(low, 126);
    EXPECT_LE(high, 129);
}

TEST(CropPlate, TheWindowsPixelsAloneGiveTheSameCrop)
{
    const cv::Mat photo = Ramp(200, 120);
    const struct
    {
        cv::Rect box;
        ReaderContract contract;
    } cases[] = {
        {{50, 40, 30, 9}, Contract(40, 16, 0.15, 0.3)},    // enlarged
        {{0, 100, 200, 20}, Contract(40, 10, 0.15, 0.3)},  // shrunk, at the edges
        {{199, 119, 1, 1}, Contract(40, 10, 2, 2)},        // the last pixel, wide margins
        {{10, 10, 150, 90}, Contract(24, 8, 0.1, 0.1, 1)}, // shrunk, gray
    };
    for (const auto& c : cases) {
        const cv::Rect window = CropWindow(c.box, photo.size(), c.contract);
        EXPECT_EQ(window & cv::Rect(0, 0, photo.cols, photo.rows), window) << c.box;
        const cv::Mat whole = CropPlate(photo, c.box, c.contract);
        const cv::Mat part = CropPlate(photo(window).clone(), c.box - window.tl(), c.contract);
        EXPECT_TRUE(Equal(whole, part)) << c.box;
        EXPECT_EQ(whole.channels(), c.contract.inputChannels);
    }
}

TEST(MakeReaderBlob, GivesPlanesInTheCropsChannelOrderScaledAndShifted)
{
    ReaderContract contract = Contract(3, 2, 0, 0);
    contract.pixelScale = 0.5;
    contract.pixelOffset = -1;
    cv::Mat crop(2, 3, CV_8UC3, cv::Scalar(2, 4, 6));
    crop.at<cv::Vec3b>(1, 2) = cv::Vec3b(10, 20, 30);
    const cv::Mat blob = MakeReaderBlob(crop, contract);
    ASSERT_EQ(blob.dims, 4);
    EXPECT_EQ(std::vector<int>(blob.size.p, blob.size.p + 4), (std::vector<int>{1, 3, 2, 3}));
    const auto at = [&](int channel, int y, int x) {
        const int index[] = {0, channel, y, x};
        return blob.at<float>(index);
    };
    EXPECT_EQ(at(0, 0, 0), 0.0f); // 2 * 0.5 - 1
    EXPECT_EQ(at(1, 0, 0), 1.0f);
    EXPECT_EQ(at(2, 0, 0), 2.0f);
    EXPECT_EQ(at(0, 1, 2), 4.0f);
    EXPECT_EQ(at(2, 1, 2), 14.0f);
}

} // namespace
} // namespace platelocate
