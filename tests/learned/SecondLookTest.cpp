#include "learned/Learned.h"

#include <array>
#include <gtest/gtest.h>

namespace platelocate {
namespace {

// The numbers are this test's own: a 64 x 32 window showing a box 32 pixels wide, two looks.
ModelContract LookContract()
{
    ModelContract c{640, 320, 32, 8, 3, 0.4, 50, 0.05f, 0.45f};
    c.lookCount = 2;
    c.lookLow = 0.4;
    c.lookHigh = 0.8;
    c.lookWidth = 64;
    c.lookHeight = 32;
    c.lookPlateWidth = 32;
    c.lookMinZoom = 1;
    c.lookMaxZoom = 4;
    c.lookMatchIou = 0.5;
    return c;
}

ScoredBox Box(double x0, double y0, double x1, double y1, float score)
{
    ScoredBox box;
    box.x0 = x0;
    box.y0 = y0;
    box.x1 = x1;
    box.y1 = y1;
    box.score = score;
    return box;
}

TEST(LookWindowFor, ShowsTheBoxAtThePlateWidthWithinTheZooms)
{
    struct Case
    {
        double x0, x1, scale, zoom, originX;
    } cases[] = {
        {10, 26, 1, 2, 2},       // 16 wide: zoom 2, the window 32 photograph pixels across
        {10, 12, 1, 4, 3},       // 2 wide: at most 4 times the first look's scale
        {0, 64, 1, 1, 0},        // 64 wide: at least the first look's scale
        {0, 64, 0.25, 0.5, -32}, // its limits follow that scale
        {0, 8, 0.25, 1, -28},
    };
    for (const Case& c : cases) {
        const LookWindow window =
            LookWindowFor(Box(c.x0, 20, c.x1, 28, 0.5f), c.scale, LookContract());
        EXPECT_DOUBLE_EQ(window.zoom, c.zoom) << c.x0 << " " << c.x1 << " " << c.scale;
        EXPECT_DOUBLE_EQ(window.origin.x, c.originX) << c.x0 << " " << c.x1 << " " << c.scale;
        EXPECT_DOUBLE_EQ(window.origin.y, 24 - 16 / c.zoom);
    }
}

// One value of a 1 x 3 x H x W blob.
float Pixel(const cv::Mat& blob, int channel, int row, int col)
{
    const int at[] = {0, channel, row, col};
    return blob.at<float>(at);
}

TEST(MakeLookBlob, TakesTheWindowBlackOutsideThePhotograph)
{
    cv::Mat photo(40, 80, CV_8UC3);
    for (int y = 0; y < photo.rows; ++y)
        for (int x = 0; x < photo.cols; ++x)
            photo.at<cv::Vec3b>(y, x) = {static_cast<uchar>(x), static_cast<uchar>(y), 200};
    const ModelContract contract = LookContract();
    cv::Mat blob;
    // at zoom 1 the window is the photograph shifted: (30, 20) to (94, 52), half outside
    MakeLookBlob(photo, {1, {30, 20}}, contract, blob);
    ASSERT_EQ(blob.size[2], 32);
    ASSERT_EQ(blob.size[3], 64);
    for (int v = 0; v < 32; ++v)
        for (int u = 0; u < 64; ++u) {
            const bool inside = 30 + u < 80 && 20 + v < 40;
            const float want[] = {inside ? (30 + u) / 255.0f : 0, inside ? (20 + v) / 255.0f : 0,
                                  inside ? 200 / 255.0f : 0};
            for (int c = 0; c < 3; ++c)
                ASSERT_FLOAT_EQ(Pixel(blob, c, v, u), want[c]) << u << " " << v << " " << c;
        }
    // at zoom 2 window pixel u sees photograph point (u + 0.5) / 2 - 0.5: pixel 1 a quarter of
    // the way from column 0 to 1, pixel 3 a quarter of the way from 1 to 2
    cv::Mat ramp(8, 16, CV_8UC3);
    for (int x = 0; x < ramp.cols; ++x)
        ramp.col(x).setTo(cv::Scalar::all(8 * x));
    MakeLookBlob(ramp, {2, {0, 0}}, contract, blob);
    EXPECT_FLOAT_EQ(Pixel(blob, 0, 5, 1) * 255, 2);
    EXPECT_FLOAT_EQ(Pixel(blob, 0, 5, 3) * 255, 10);
}

// A 5 x 4 x 8 output (the window's 32 x 64 input pixels at stride 8) with one peak per cell
// given: row, column, score, dx, dy, width, height.
cv::Mat WindowOutput(std::initializer_list<std::array<float, 7>> cells)
{
    const int dims[] = {OUTPUT_CHANNELS, 4, 8};
    cv::Mat output(3, dims, CV_32F, cv::Scalar(0));
    for (const auto& cell : cells)
        for (int channel = 0; channel < OUTPUT_CHANNELS; ++channel)
            output.at<float>(channel, static_cast<int>(cell[0]), static_cast<int>(cell[1])) =
                cell[2 + channel];
    return output;
}

TEST(SecondLook, ReplacesTheBandsBoxesByTheirWindowsBest)
{
    const ModelContract contract = LookContract();
    const cv::Mat photo(200, 300, CV_8UC3, cv::Scalar::all(128));
    // best first, as DecodeFloatPlates gives them
    const std::vector<ScoredBox> first = {
        Box(10, 10, 42, 26, 0.9f),     // above the band: kept as it is, not looked at
        Box(200, 100, 232, 116, 0.5f), // its window finds nothing that overlaps it: 0.25, gone
        Box(100, 50, 132, 66, 0.42f),  // below the minimum score, raised by its window to 0.61
        Box(20, 150, 52, 166, 0.41f),  // in the band, but the two looks are spent
        Box(250, 10, 282, 26, 0.3f),   // below the band and the minimum score
    };
    int calls = 0;
    const RunNetwork run = [&](const cv::Mat& blob) {
        EXPECT_EQ(blob.size[2], 32);
        EXPECT_EQ(blob.size[3], 64);
        ++calls;
        // the window of (100, 50, 132, 66) starts at (84, 42): the box is at (16, 8, 48, 24),
        // the cell (2, 4) gives (18, 8, 50, 24), IoU 0.88; the better (0, 0) overlaps nothing
        if (calls == 2)
            return WindowOutput({{2, 4, 0.8f, 0.25f, 0, 32, 16}, {0, 0, 0.95f, 0.5f, 0.5f, 4, 4}});
        return WindowOutput({{0, 0, 0.9f, 0.5f, 0.5f, 4, 4}});
    };
    const std::vector<ScoredBox> found = SecondLook(first, run, photo, 1.0, 0.4f, contract);
    EXPECT_EQ(calls, 2);
    ASSERT_EQ(found.size(), 3u);
    EXPECT_FLOAT_EQ(found[0].score, 0.9f);
    EXPECT_DOUBLE_EQ(found[0].x0, 10);
    EXPECT_FLOAT_EQ(found[1].score, 0.61f);
    EXPECT_DOUBLE_EQ(found[1].x0, 102);
    EXPECT_DOUBLE_EQ(found[1].x1, 134);
    EXPECT_DOUBLE_EQ(found[1].y0, 50);
    EXPECT_DOUBLE_EQ(found[1].y1, 66);
    EXPECT_FLOAT_EQ(found[2].score, 0.41f);
    EXPECT_DOUBLE_EQ(found[2].x0, 20);
}

} // namespace
} // namespace platelocate
