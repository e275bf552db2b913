#include "DrawnImage.h"
#include "accurate/Accurate.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace platelocate::test {

namespace {

struct Window
{
    int left = 0;
    int right = 0;
    int bottom = 0;
    int top = 0;
};

struct CleanCase
{
    const char* name;
    // row 0 is the window's bottom side; an empty `after` (UNCHANGED): the image stays as it was
    std::vector<std::string> before, after;
    Window window;
    int runLimit;
    friend void PrintTo(const CleanCase& c, std::ostream* os) { *os << c.name; }
};

class CleanWindowTest : public testing::TestWithParam<CleanCase>
{};

TEST_P(CleanWindowTest, KeepsOnlyCharacterStrokes)
{
    const CleanCase& c = GetParam();
    DrawnImage image(c.before);
    LabelScratch scratch;
    CleanWindow(image.view(), c.window.left, c.window.right, c.window.bottom, c.window.top,
                c.runLimit, scratch);
    EXPECT_EQ(image.rows(), c.after.empty() ? c.before : c.after);
    EXPECT_TRUE(image.guardsIntact());
}

const std::vector<std::string> UNCHANGED = {};

// Window columns 0..7 and rows 0..8 of a 10 x 10 image; columns 8, 9 and row 9 lie outside
// and are filled, so any spill past the window shows. Band lines 3.2 and 4.8.
const Window SMALL{0, 7, 0, 8};

// A stroke of exactly five pixels over three columns and five rows, joined only at corners.
const std::vector<std::string> STROKE = {"........##", "........##", ".#......##", "..#.....##",
                                         "...#....##", "..#.....##", ".#......##", "........##",
                                         "........##", "##########"};
const std::vector<std::string> EMPTY_SMALL = {
    "........##", "........##", "........##", "........##", "........##",
    "........##", "........##", "........##", "........##", "##########"};

// A block with an arm in row 4 that runs on past the window's right column 9.
const std::vector<std::string> ARM_RIGHT = {"..............", "..............", "..###.........",
                                            "..###.........", "..############", "..###.........",
                                            "..###.........", "..............", ".............."};

INSTANTIATE_TEST_SUITE_P(
    Windows, CleanWindowTest,
    testing::Values(
        CleanCase{"FivePixelStrokeStays", STROKE, UNCHANGED, SMALL, 2},
        CleanCase{"RunLimitOneClearsLonePixels", STROKE, EMPTY_SMALL, SMALL, 1},
        CleanCase{"RunLimitZeroClearsLonePixels", STROKE, EMPTY_SMALL, SMALL, 0},
        CleanCase{"FourPixelsGo",
                  {"........##", "........##", ".#......##", "..#.....##", "...#....##",
                   "..#.....##", "........##", "........##", "........##", "##########"},
                  EMPTY_SMALL,
                  SMALL,
                  2},
        CleanCase{"TwoColumnsGo",
                  {"........##", "........##", ".#......##", "..#.....##", "..#.....##",
                   "..#.....##", ".#......##", "........##", "........##", "##########"},
                  EMPTY_SMALL,
                  SMALL,
                  2},
        CleanCase{"FourRowsGo",
                  {"........##", "........##", ".#......##", "..#.....##", "...#....##",
                   ".##.....##", "........##", "........##", "........##", "##########"},
                  EMPTY_SMALL,
                  SMALL,
                  3},
        CleanCase{"RunOfRunLimitIsCleared",
                  {"........##", "........##", ".####...##", ".####...##", ".####...##",
                   ".####...##", ".####...##", "........##", "........##", "##########"},
                  EMPTY_SMALL,
                  SMALL,
                  4},
        CleanCase{"RunShorterThanRunLimitStays",
                  {"........##", "........##", ".####...##", ".####...##", ".####...##",
                   ".####...##", ".####...##", "........##", "........##", "##########"},
                  UNCHANGED,
                  SMALL,
                  5},
        CleanCase{"OtherValuesBecomeEdgesOrGo",
                  {"........##", "......*.##", ".+......##", "..*.....##", "...+....##",
                   "..*.....##", ".+......##", "........##", "........##", "##########"},
                  STROKE,
                  SMALL,
                  2},
        CleanCase{"BorderIsClearedNothingOutsideChanges",
                  {"#......###", "#......###", "#.#....###", "#..#...###", "#...#..###",
                   "#..#...###", "#.#....###", "#......###", "##########", "##########"},
                  {"........##", "........##", "..#.....##", "...#....##", "....#...##",
                   "...#....##", "..#.....##", "........##", "........##", "##########"},
                  SMALL,
                  2},
        // The fill must step in all eight directions to take either U in one piece.
        CleanCase{"UFilledFromItsLeftArm",
                  {"........##", "........##", ".#...#..##", ".#...#..##", ".#...#..##",
                   ".#...#..##", "..###...##", "........##", "........##", "##########"},
                  UNCHANGED,
                  SMALL,
                  4},
        CleanCase{"UFilledFromItsRightArm",
                  {"........##", ".....#..##", ".#...#..##", ".#...#..##", ".#...#..##",
                   ".#...#..##", "..###...##", "........##", "........##", "##########"},
                  UNCHANGED,
                  SMALL,
                  4},
        // Row 4's run is 8 long inside the window, however far it goes on outside.
        CleanCase{"RunPastRightClearedUpToRight",
                  ARM_RIGHT,
                  {"..............", "..............", "..............", "..............",
                   "..........####", "..............", "..............", "..............",
                   ".............."},
                  {0, 9, 0, 8},
                  8},
        CleanCase{"RunPastRightMeasuredUpToRight",
                  ARM_RIGHT,
                  {"..............", "..............", "..###.........", "..###.........",
                   "..#######.####", "..###.........", "..###.........", "..............",
                   ".............."},
                  {0, 9, 0, 8},
                  9},
        CleanCase{"RunFromLeftMeasuredFromLeft",
                  {"..............", "..............", ".........###..", ".........###..",
                   "############..", ".........###..", ".........###..", "..............",
                   ".............."},
                  {"..............", "..............", "..............", "..............",
                   "####..........", "..............", "..............", "..............",
                   ".............."},
                  {4, 13, 0, 8},
                  8},
        // The whole image, its last row one past the image: that row reads as background.
        CleanCase{"LastRowPastTheImage",
                  {"##########", "..........", "..........", ".#........", "..#.......",
                   "...#......", "..#.......", ".#........"},
                  {"..........", "..........", "..........", ".#........", "..#.......",
                   "...#......", "..#.......", ".#........"},
                  {0, 9, 0, 8},
                  2}),
    [](const auto& info) { return std::string(info.param.name); });

struct ThinCase
{
    const char* name;
    Window window;
    int runLimit;
    friend void PrintTo(const ThinCase& c, std::ostream* os) { *os << c.name; }
};

class ThinWindowTest : public testing::TestWithParam<ThinCase>
{};

TEST_P(ThinWindowTest, EndsEmptyAndLeavesTheRestAlone)
{
    const ThinCase& c = GetParam();
    const Window& w = c.window;
    DrawnImage image(8, 8, 255);
    LabelScratch scratch;
    CleanWindow(image.view(), w.left, w.right, w.bottom, w.top, c.runLimit, scratch);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            const bool inside = x >= w.left && x <= w.right && y >= w.bottom && y <= w.top;
            EXPECT_EQ(image.at(x, y), inside ? 0 : 255) << "x " << x << " y " << y;
        }
    EXPECT_TRUE(image.guardsIntact());
}

// The run limits are those refinement passes for windows one to four rows high; 100 leaves
// all the work to the frame and the judging.
INSTANTIATE_TEST_SUITE_P(Windows, ThinWindowTest,
                         testing::Values(ThinCase{"OneRowRunLimit0", {0, 7, 3, 3}, 0},
                                         ThinCase{"TwoRowsRunLimit0", {0, 7, 3, 4}, 0},
                                         ThinCase{"ThreeRowsRunLimit1", {0, 7, 2, 4}, 1},
                                         ThinCase{"FourRowsRunLimit2", {0, 7, 2, 5}, 2},
                                         ThinCase{"OneRowOnlyFramed", {1, 6, 3, 3}, 100},
                                         ThinCase{"TwoRowsOnlyFramed", {1, 6, 3, 4}, 100},
                                         ThinCase{"OneColumnOnlyFramed", {3, 3, 0, 7}, 100},
                                         ThinCase{"TwoColumnsOnlyFramed", {3, 4, 1, 6}, 100}),
                         [](const auto& info) { return std::string(info.param.name); });

struct JudgeCase
{
    const char* name;
    Window window;
    int x0, y0, x1, y1; // one filled block, corners included
    bool stays;
    friend void PrintTo(const JudgeCase& c, std::ostream* os) { *os << c.name; }
};

class JudgeComponentTest : public testing::TestWithParam<JudgeCase>
{};

TEST_P(JudgeComponentTest, BlockStaysOrGoesWhole)
{
    const JudgeCase& c = GetParam();
    DrawnImage image(72, 134);
    image.fill(c.x0, c.y0, c.x1, c.y1);
    DrawnImage expected(72, 134);
    if (c.stays)
        expected.fill(c.x0, c.y0, c.x1, c.y1);
    LabelScratch scratch;
    // no run is long enough to go before the judging
    CleanWindow(image.view(), c.window.left, c.window.right, c.window.bottom, c.window.top, 1000,
                scratch);
    EXPECT_EQ(image.rows(), expected.rows());
}

// With bottom 100 and top 130 the band lines are 112.0 and 118.0 and a flat piece is lower
// than 6.2 rows; with bottom 0 and top 9 a flat piece is lower than 2.0 rows; with bottom 0
// and top 14 the upper band line is 8.4, from the 14 rows between bottom and top.
const Window TALL{0, 70, 100, 130};
INSTANTIATE_TEST_SUITE_P(
    Bounds, JudgeComponentTest,
    testing::Values(JudgeCase{"SmallestRowOnUpperLine", TALL, 10, 118, 12, 125, true},
                    JudgeCase{"SmallestRowPastUpperLine", TALL, 10, 119, 12, 126, false},
                    JudgeCase{"LargestRowOnLowerLine", TALL, 10, 105, 12, 112, true},
                    JudgeCase{"LargestRowShortOfLowerLine", TALL, 10, 104, 12, 111, false},
                    JudgeCase{"Aspect4ExactlyNotFlat", TALL, 10, 110, 29, 114, true},
                    JudgeCase{"FlatPieceAspect5", TALL, 10, 110, 34, 114, false},
                    JudgeCase{"Aspect3Point57NotFlat", TALL, 10, 110, 34, 116, true},
                    JudgeCase{"FlatPieceAspect10", TALL, 5, 110, 64, 115, false},
                    JudgeCase{"Aspect8Point57Passes", TALL, 5, 110, 64, 116, true},
                    JudgeCase{"Aspect10ExactlyPasses", {0, 70, 0, 9}, 5, 2, 54, 6, true},
                    JudgeCase{"Aspect11TooWide", {0, 70, 0, 9}, 5, 2, 59, 6, false},
                    JudgeCase{"UpperLineFromRowRange", {0, 70, 0, 14}, 10, 9, 12, 13, false},
                    JudgeCase{"UpperLineRowBelow", {0, 70, 0, 14}, 10, 8, 12, 12, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CleanWindow, ReusedScratchLabelsAgain)
{
    DrawnImage image(12, 32);
    image.fill(2, 2, 4, 8);
    LabelScratch scratch;
    CleanWindow(image.view(), 0, 10, 0, 10, 1000, scratch);
    ASSERT_EQ(image.at(3, 5), 255) << "rows 2..8 overlap the band 4..6 of rows 0..10";
    // rows 2..8 lie below the band 12..18 of rows 0..30, if the block is labelled again
    CleanWindow(image.view(), 0, 10, 0, 30, 1000, scratch);
    EXPECT_EQ(image.rows(), DrawnImage(12, 32).rows());
}

} // namespace

} // namespace platelocate::test
