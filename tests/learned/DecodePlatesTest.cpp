#include "learned/Learned.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace platelocate {
namespace {

// One output cell: its score, centre offset and box size in input pixels.
struct Cell
{
    int row, col;
    float score, dx, dy, width, height;
};

// A 5 x rows x cols output, zero but for the given cells.
cv::Mat Output(int rows, int cols, const std::vector<Cell>& cells)
{
    const int dims[] = {OUTPUT_CHANNELS, rows, cols};
    cv::Mat output(3, dims, CV_32F, cv::Scalar(0));
    for (const Cell& cell : cells) {
        const float values[] = {cell.score, cell.dx, cell.dy, cell.width, cell.height};
        for (int channel = 0; channel < OUTPUT_CHANNELS; ++channel)
            output.at<float>(channel, cell.row, cell.col) = values[channel];
    }
    return output;
}

// The contract these cases decode with (the numbers are this test's own).
const ModelContract CONTRACT{640, 320, 32, 8, 3, 0.4, 50, 0.05f, 0.45f};

struct Found
{
    cv::Rect box;
    float score;
    bool operator==(const Found&) const = default;
    friend void PrintTo(const Found& f, std::ostream* os) { *os << f.box << " " << f.score; }
};

struct DecodeCase
{
    const char* name;
    std::vector<Cell> cells; // on an 8 x 8 grid (64 x 64 input pixels)
    double scale;
    cv::Size photo;
    float minScore;
    std::vector<Found> expected; // in the order returned
    friend void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }
};

class DecodePlatesTest : public testing::TestWithParam<DecodeCase>
{};

TEST_P(DecodePlatesTest, GivesTheBoxesOfTheContract)
{
    const DecodeCase& c = GetParam();
    std::vector<Found> found;
    for (const ScoredBox& box :
         DecodePlates(Output(8, 8, c.cells), c.scale, c.photo, c.minScore, CONTRACT))
        found.push_back({box.box, box.score});
    EXPECT_EQ(found, c.expected);
}

const cv::Size P64{64, 64};

INSTANTIATE_TEST_SUITE_P(
    Cells, DecodePlatesTest,
    testing::Values(
        // centre (2 + 0.5) * 8 = 20, (3 + 0.25) * 8 = 26: box 20 +- 8, 26 +- 4
        DecodeCase{
            "OnePeak", {{3, 2, 0.9f, 0.5f, 0.25f, 16, 8}}, 1, P64, 0.5f, {{{12, 22, 16, 8}, 0.9f}}},
        DecodeCase{"ScaleMapsBackToThePhotograph",
                   {{3, 2, 0.9f, 0.5f, 0.25f, 16, 8}},
                   0.5,
                   {200, 100},
                   0.5f,
                   {{{24, 44, 32, 16}, 0.9f}}},
        DecodeCase{"MinScoreIsInclusive",
                   {{1, 1, 0.5f, 0.5f, 0.5f, 4, 4}, {5, 5, 0.49f, 0.5f, 0.5f, 4, 4}},
                   1,
                   P64,
                   0.5f,
                   {{{10, 10, 4, 4}, 0.5f}}},
        DecodeCase{"HigherNeighbourHidesACell",
                   {{2, 2, 0.8f, 0.5f, 0.5f, 4, 4}, {3, 3, 0.9f, 0.5f, 0.5f, 4, 4}},
                   1,
                   P64,
                   0.1f,
                   {{{26, 26, 4, 4}, 0.9f}}},
        DecodeCase{"EqualNeighboursAreBothPeaksInRowMajorOrder",
                   {{2, 3, 0.7f, 0.5f, 0.5f, 4, 4}, {2, 2, 0.7f, 0.5f, 0.5f, 4, 4}},
                   1,
                   P64,
                   0.1f,
                   {{{18, 18, 4, 4}, 0.7f}, {{26, 18, 4, 4}, 0.7f}}},
        // [6, 26] and [14, 34] across, the same rows: IoU 0.43
        DecodeCase{"BetterScoreWinsTheOverlap",
                   {{1, 1, 0.6f, 1.0f, 0.5f, 20, 20}, {1, 3, 0.8f, 0.0f, 0.5f, 20, 20}},
                   1,
                   P64,
                   0.1f,
                   {{{14, 2, 20, 20}, 0.8f}}},
        // equal scores, overlapping: the cell in the earlier row stays, then the one in the
        // earlier column (the whole photograph against a part of it, so either box shows)
        DecodeCase{"TiesGoToTheEarlierRow",
                   {{3, 1, 0.7f, 1.0f, 0.0f, 60, 60}, {1, 5, 0.7f, 0.0f, 1.0f, 100, 100}},
                   1,
                   P64,
                   0.1f,
                   {{{0, 0, 64, 64}, 0.7f}}},
        DecodeCase{"TiesGoToTheEarlierColumn",
                   {{3, 5, 0.7f, 0.5f, 0.5f, 100, 100}, {3, 2, 0.7f, 0.5f, 0.5f, 60, 60}},
                   1,
                   P64,
                   0.1f,
                   {{{0, 0, 50, 58}, 0.7f}}},
        // 16 x 10 inside 40 x 10: IoU exactly 0.4 stays, 18 wide (IoU 0.41) goes
        DecodeCase{"OverlapOfExactly04IsKept",
                   {{3, 2, 0.9f, 0.5f, 0.5f, 40, 10}, {3, 4, 0.8f, 0.0f, 0.5f, 16, 10}},
                   1,
                   P64,
                   0.1f,
                   {{{0, 23, 40, 10}, 0.9f}, {{24, 23, 16, 10}, 0.8f}}},
        DecodeCase{"OverlapAbove04IsDropped",
                   {{3, 2, 0.9f, 0.5f, 0.5f, 40, 10}, {3, 4, 0.8f, 0.0f, 0.5f, 18, 10}},
                   1,
                   P64,
                   0.1f,
                   {{{0, 23, 40, 10}, 0.9f}}},
        // the float box is clipped before the overlap test: [-16, 24] becomes [0, 24]
        DecodeCase{"ClippedAtTheTopLeft",
                   {{0, 0, 0.9f, 0.5f, 0.5f, 40, 40}},
                   1,
                   P64,
                   0.1f,
                   {{{0, 0, 24, 24}, 0.9f}}},
        DecodeCase{"ClippedAtTheBottomRight",
                   {{7, 7, 0.9f, 0.5f, 0.5f, 40, 40}},
                   1,
                   {62, 61},
                   0.1f,
                   {{{40, 40, 22, 21}, 0.9f}}},
        // a peak in the padding below a 64 x 40 photograph lies wholly outside it
        DecodeCase{"OutsideThePhotographIsDropped",
                   {{6, 3, 0.9f, 0.5f, 0.5f, 8, 8}},
                   1,
                   {64, 40},
                   0.1f,
                   {}},
        // halves go up: x 24.5 and 27.5 to 25 and 28, y 25.5 and 30.5 to 26 and 31
        DecodeCase{"RoundsHalfUp",
                   {{3, 3, 0.9f, 0.25f, 0.5f, 3, 5}},
                   1,
                   P64,
                   0.1f,
                   {{{25, 26, 3, 5}, 0.9f}}},
        // 0.2 wide in the middle, and 0.3 wide against the right side: one pixel inside
        DecodeCase{"SliversBecomeOnePixel",
                   {{2, 2, 0.9f, 0.5f, 0.5f, 0.2f, 4}, {2, 7, 0.8f, 0.9875f, 0.5f, 0.6f, 4}},
                   1,
                   {64, 64},
                   0.1f,
                   {{{20, 18, 1, 4}, 0.9f}, {{63, 18, 1, 4}, 0.8f}}},
        // the 64 input pixels are one photograph pixel: three boxes apart as floats all round
        // to that pixel, which is given once
        DecodeCase{"BoxesThatRoundToOnePixelAreOne",
                   {{0, 0, 0.9f, 0.5f, 0.5f, 4, 4},
                    {3, 3, 0.8f, 0.5f, 0.5f, 4, 4},
                    {6, 6, 0.7f, 0.5f, 0.5f, 4, 4}},
                   64,
                   {1, 1},
                   0.1f,
                   {{{0, 0, 1, 1}, 0.9f}}},
        // on two pixels the left and the right one do not overlap: both stay
        DecodeCase{"NeighbouringPixelsBothStay",
                   {{0, 0, 0.9f, 0.5f, 0.5f, 4, 4}, {0, 6, 0.8f, 0.5f, 0.5f, 4, 4}},
                   32,
                   {2, 1},
                   0.1f,
                   {{{0, 0, 1, 1}, 0.9f}, {{1, 0, 1, 1}, 0.8f}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DecodePlates, KeepsTheFiftyBestOfManySeparatePeaks)
{
    // 64 peaks on every other cell of a 16 x 16 grid, each score unique, boxes apart
    std::vector<Cell> cells;
    for (int i = 0; i < 64; ++i)
        cells.push_back({2 * (i / 8), 2 * (i % 8), 0.2f + 0.01f * i, 0.5f, 0.5f, 4, 4});
    const int dims[] = {OUTPUT_CHANNELS, 16, 16};
    cv::Mat output(3, dims, CV_32F, cv::Scalar(0));
    for (const Cell& cell : cells) {
        output.at<float>(0, cell.row, cell.col) = cell.score;
        output.at<float>(1, cell.row, cell.col) = cell.dx;
        output.at<float>(2, cell.row, cell.col) = cell.dy;
        output.at<float>(3, cell.row, cell.col) = cell.width;
        output.at<float>(4, cell.row, cell.col) = cell.height;
    }
    const std::vector<ScoredBox> boxes = DecodePlates(output, 1, {128, 128}, 0.1f, CONTRACT);
    ASSERT_EQ(boxes.size(), 50u);
    for (std::size_t i = 0; i < boxes.size(); ++i)
        EXPECT_FLOAT_EQ(boxes[i].score, 0.2f + 0.01f * (63 - static_cast<int>(i)));
}

TEST(DecodePlates, NonFiniteOutputsGiveNoBox)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const cv::Mat output = Output(8, 8,
                                  {{1, 1, nan, 0.5f, 0.5f, 4, 4},
                                   {1, 5, 0.9f, nan, 0.5f, 4, 4},
                                   {5, 1, 0.9f, 0.5f, 0.5f, nan, 4},
                                   {5, 5, 0.9f, inf, 0.5f, inf, 4}});
    EXPECT_TRUE(DecodePlates(output, 1, P64, 0.1f, CONTRACT).empty());
}

TEST(DecodePlates, InfiniteSizeFillsThePhotograph)
{
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<ScoredBox> boxes = DecodePlates(
        Output(8, 8, {{4, 4, 0.9f, 0.5f, 0.5f, inf, inf}}), 1, {50, 40}, 0.1f, CONTRACT);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].box, cv::Rect(0, 0, 50, 40));
}

TEST(DecodePlates, FollowsTheContractsStrideWindowOverlapAndLimit)
{
    // Two cells two apart: one window of 5 holds both, one of 3 does not. At stride 16 the
    // centres are (2.5 * 16, 2.5 * 16) = (40, 40) and (4.5 * 16, 2.5 * 16) = (72, 40).
    const cv::Mat output =
        Output(8, 8, {{2, 2, 0.9f, 0.5f, 0.5f, 40, 10}, {2, 4, 0.8f, 0.5f, 0.5f, 40, 10}});
    ModelContract contract = CONTRACT;
    contract.outputStride = 16;
    const auto boxes = [&] {
        std::vector<cv::Rect> found;
        for (const ScoredBox& box : DecodePlates(output, 1, {128, 128}, 0.1f, contract))
            found.push_back(box.box);
        return found;
    };
    // [20, 60] and [52, 92] across: IoU 8 / 72
    EXPECT_EQ(boxes(), (std::vector<cv::Rect>{{20, 35, 40, 10}, {52, 35, 40, 10}}));
    contract.overlapIou = 0.1;
    EXPECT_EQ(boxes(), (std::vector<cv::Rect>{{20, 35, 40, 10}}));
    contract.overlapIou = 0.4;
    contract.maxDetections = 1;
    EXPECT_EQ(boxes(), (std::vector<cv::Rect>{{20, 35, 40, 10}}));
    contract.maxDetections = 50;
    contract.peakWindow = 5;
    EXPECT_EQ(boxes(), (std::vector<cv::Rect>{{20, 35, 40, 10}}));
}

} // namespace
} // namespace platelocate
