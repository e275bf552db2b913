/*
 * Checks how a window loses the columns that wide gaps cut off from its middle. The gap limit
 * grows with the number of window rows, a column counts as clear when it holds no full edge in
 * those rows, and trimming combines the two from both sides. Most cases compare whole images, so a
 * change outside the window fails them too.
 */
#include "DrawnImage.h"
#include "accurate/Accurate.h"

#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace platelocate::test {

namespace {

// The table matches two thirds of the height rounded to the nearest integer: 4 rows give 2.67 and
// so 3, 5 rows give 3.33 and so 3.
TEST(GapLimit, GrowsByTwoColumnsEveryThreeRows)
{
    const std::pair<int, int> table[] = {{1, 1},  {2, 1},   {3, 2},   {4, 3},   {5, 3},
                                         {6, 4},  {7, 5},   {8, 5},   {9, 6},   {10, 7},
                                         {12, 8}, {15, 10}, {20, 13}, {30, 20}, {31, 21}};
    for (const auto& [height, limit] : table)
        EXPECT_EQ(GapLimit(height), limit) << "window height " << height;
}

// The arguments after the image are the column, the upper row and the lower row, both rows
// included: 0, 2, 0 reads rows 0..2 of column 0, and 0, 3, 0 adds the edge in row 3.
TEST(IsColumnClear, OnlyFullEdgesInTheRowRangeCount)
{
    DrawnImage image({"+#", "*.", ".#", "#."});
    EXPECT_TRUE(IsColumnClear(image.view(), 0, 2, 0)) << "254 and 150 are no edges";
    EXPECT_FALSE(IsColumnClear(image.view(), 0, 3, 0));
    EXPECT_FALSE(IsColumnClear(image.view(), 0, 3, 3));
    EXPECT_TRUE(IsColumnClear(image.view(), 1, 1, 1));
    EXPECT_FALSE(IsColumnClear(image.view(), 1, 2, 1));
    EXPECT_TRUE(IsColumnClear(image.view(), 1, 4, 3)) << "row 4 lies past the image";
}

struct TrimCase
{
    const char* name;
    std::vector<std::string> before, after; // window rows 1..5 (gap limit 3); rows 0, 6 outside
    int right;                              // the window's columns are 0..right
    friend void PrintTo(const TrimCase& c, std::ostream* os) { *os << c.name; }
};

class TrimColumnsTest : public testing::TestWithParam<TrimCase>
{};

TEST_P(TrimColumnsTest, ClearsWhatTheGapsCutOff)
{
    const TrimCase& c = GetParam();
    DrawnImage image(c.before);
    TrimColumns(image.view(), 0, c.right, 1, 5);
    EXPECT_EQ(image.rows(), c.after);
    EXPECT_TRUE(image.guardsIntact());
}

// Two edge rows inside the window; the full rows outside would make any column look busy.
std::vector<std::string> Window(const std::string& edges)
{
    const std::string full(edges.size(), '#');
    const std::string clear(edges.size(), '.');
    // Each '#' becomes two edge pixels in its column, because a column with a single one is
    // cleared whatever the gaps are, as LonePixelsGo shows.
    return {full, edges, edges, clear, clear, clear, full};
}

INSTANTIATE_TEST_SUITE_P(
    Windows, TrimColumnsTest,
    testing::Values(
        TrimCase{"LonePixelsGo",
                 {"#####", "#.*##", "#..##", ".....", ".#...", ".....", "#####"},
                 {"#####", "#.*##", "#..##", ".....", ".....", ".....", "#####"},
                 4},
        TrimCase{"LeftGapOfGapLimitCuts", Window("##...########"), Window(".....########"), 12},
        TrimCase{"LeftGapOneShortKeeps", Window("##..#########"), Window("##..#########"), 12},
        TrimCase{"RightGapOfGapLimitCuts", Window("########...##"), Window("########....."), 12},
        TrimCase{"RightGapOneShortKeeps", Window("#########..##"), Window("#########..##"), 12},
        TrimCase{"CutStartStaysUntilACut", Window("#..#...##########"), Window(".......##########"),
                 16},
        TrimCase{"LaterGapTakesPixelsBetweenGaps", Window("#...#...#########"),
                 Window("........#########"), 16},
        TrimCase{"RightGapEndedByTheMiddleColumn", Window("#######...###"), Window("#######......"),
                 12},
        TrimCase{"LeftGapReachingTheMiddle", Window("###...#####"), Window("......#####"), 10},
        TrimCase{"RightGapReachingTheMiddle", Window("#####...###"), Window("#####......"), 10},
        TrimCase{"MiddleColumnRoundsDown", Window("####...#####"), Window("####...#####"), 11}),
    [](const auto& info) { return std::string(info.param.name); });

struct ExampleCase
{
    const char* name;
    int bottom;
    // Columns 0 up to this one are expected to be empty in the window rows.
    int lastClearedColumn;
    friend void PrintTo(const ExampleCase& c, std::ostream* os) { *os << c.name; }
};

class TrimExampleTest : public testing::TestWithParam<ExampleCase>
{};

// Columns 0..40, rows bottom..21: column 0 clear, 1..3 busy, 4..12 clear, 13 busy, 14..20
// clear and 21..40 busy; a pixel under the window must stay.
TEST_P(TrimExampleTest, LeftSideOfTheWindow)
{
    const ExampleCase& c = GetParam();
    DrawnImage image(41, 22);
    image.fill(1, c.bottom, 3, 21);
    image.fill(13, c.bottom, 13, 21);
    image.fill(21, c.bottom, 40, 21);
    image.set(5, c.bottom - 1, 255);
    DrawnImage expected(41, 22);
    // With 20 as the last cleared column this range is 21..13, which is empty: the busy column 13
    // has gone too.
    expected.fill(c.lastClearedColumn + 1, c.bottom, 13, 21);
    expected.fill(21, c.bottom, 40, 21);
    expected.set(5, c.bottom - 1, 255);
    TrimColumns(image.view(), 0, 40, c.bottom, 21);
    EXPECT_EQ(image.rows(), expected.rows());
}

// Twelve rows give a limit of 8: the nine clear columns 4..12 cut, the seven in 14..20 do not.
// Nine rows give 6, so the second gap cuts as well and takes column 13 along.
INSTANTIATE_TEST_SUITE_P(Heights, TrimExampleTest,
                         testing::Values(ExampleCase{"Height12RunOf7Stays", 10, 12},
                                         ExampleCase{"Height9RunOf7Cuts", 13, 20}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TrimColumns, EmptyWindowsLoseNoEdge)
{
    DrawnImage rowsCrossed(6, 6, 255);
    TrimColumns(rowsCrossed.view(), 0, 5, 4, 3);
    EXPECT_EQ(rowsCrossed.rows(), DrawnImage(6, 6, 255).rows());

    // as refinement leaves it: `left` one past `right`, column `right` cleared in the rows;
    // two rows make the gap limit 1, so the right side writes over that column
    for (const int right : {3, 5}) {
        // With `right` 5 the window's left is 6, already past the last image column.
        DrawnImage image(6, 6, 255);
        image.fill(right, 2, right, 3, 0);
        const std::vector<std::string> before = image.rows();
        TrimColumns(image.view(), right + 1, right, 2, 3);
        EXPECT_EQ(image.rows(), before) << "right " << right;
        EXPECT_TRUE(image.guardsIntact());
    }
}

} // namespace

} // namespace platelocate::test
