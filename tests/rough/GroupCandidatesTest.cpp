/*
 * Runs GroupCandidates on small hand-made rows of components and compares what it returns with
 * expected records. In both tests a table entry gives boxes, MakeComponents turns them into
 * components numbered from 1, and GroupCandidates works on that list and an image view. List and
 * image are changed in place, so GroupingTest checks three results: the candidates, the ids left
 * in the list and the outlines left in the image. CandidateRectangleTest holds the membership at
 * three peers and varies the box and the image size, which pins the limits, the margin and the
 * widening.
 */
#include "DrawnImage.h"
#include "RoughFixtures.h"
#include "rough/Rough.h"

#include <gtest/gtest.h>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace platelocate {
namespace {

using test::Box;
using test::DrawComponents;
using test::ExpectCandidate;
using test::ExpectCandidates;
using test::ExpectSurvivors;
using test::MakeComponents;

// The record expected for a group left with fewer than two members. The zero rectangle is a
// filler: ExpectCandidate does not compare the rectangle when valid is false.
PlateCandidate Invalid(int id, int memberCount)
{
    return {{0, 0, 0, 0}, id, memberCount, false, Rejection::TooFewMembers};
}

struct GroupingCase
{
    const char* name;
    std::vector<Box> boxes;     // in list order, ids 1, 2, ...
    // Ids are given before grouping and do not move up when a component is dropped, so they still
    // name the boxes above.
    std::vector<int> survivors; // ids, in list order
    std::vector<PlateCandidate> candidates;
    // GoogleTest finds this friend by argument-dependent lookup and prints the name in failure
    // messages instead of the bytes of the struct.
    friend void PrintTo(const GroupingCase& c, std::ostream* os) { *os << c.name; }
};

class GroupingTest : public testing::TestWithParam<GroupingCase>
{};

TEST_P(GroupingTest, GroupsRowsAndErasesComponentsWithTooFewPeers)
{
    const GroupingCase& c = GetParam();
    std::vector<EdgeComponent> components = MakeComponents(c.boxes);
    // The outlines must be drawn before grouping, because an erased component has to vanish from
    // the image as well as from the list. The expected rectangles below hold for this 640 x 480
    // size.
    test::DrawnImage image = DrawComponents(640, 480, components);
    LabelScratch scratch;

    const std::vector<PlateCandidate> candidates =
        GroupCandidates(image.view(), components, scratch);

    ExpectCandidates(candidates, c.candidates);
    // The original boxes are passed because components has been filtered by now; the expected
    // image is drawn afresh from the boxes whose ids survive.
    ExpectSurvivors(image, components, c.boxes, c.survivors);
}

// Offsets are divided by the seed's own height or width, a seed counts itself, and fewer than
// three peers erase it at once. In TopsExactly0_3HeightsApart the first seed sees the third top 3
// rows off over height 10, which is not below 0.3, and goes with two peers. The third would accept
// the others (3 / 13 is about 0.23), but they are already gone. For left edges, 45 / 6 = 7.5 fails
// and 44 / 6 passes.
INSTANTIATE_TEST_SUITE_P(
    Cases, GroupingTest,
    testing::Values(
        GroupingCase{"Empty", {}, {}, {}},
        // the first seed has two peers and is erased, its number passes to the second, which
        // then has only itself: one group number given out, no member left
        GroupingCase{"TwoInARow", {{300, 200, 10, 21}, {325, 200, 10, 21}}, {}, {Invalid(1, 0)}},
        GroupingCase{"ThreeInARow",
                     {{300, 200, 10, 21}, {325, 200, 10, 21}, {351, 200, 10, 21}},
                     {1, 2, 3},
                     {{{116, 544, 227, 193}, 1, 3, true, Rejection::None}}},
        // the last seed is three rows taller: it counts the third component, which does not
        // count it (3 rows over 10 is not below 0.3), takes it over into group 2 and is erased
        // with only two peers. Group 1 keeps two members and stays valid; group 2 has one.
        GroupingCase{"LaterSeedTakesOverAPeer",
                     {{300, 100, 5, 10}, {315, 100, 5, 10}, {330, 100, 5, 10}, {360, 100, 5, 13}},
                     {1, 2, 3},
                     {{{209, 410, 112, 97}, 1, 2, true, Rejection::None}, Invalid(2, 1)}},
        GroupingCase{"BottomsExactly0_3HeightsApart",
                     {{300, 100, 5, 10}, {310, 100, 5, 10}, {320, 103, 5, 7}},
                     {},
                     {Invalid(1, 0), Invalid(2, 0)}},
        GroupingCase{"BottomsBelow0_3HeightsApart",
                     {{300, 100, 5, 10}, {310, 100, 5, 10}, {320, 102, 5, 8}},
                     {1, 2, 3},
                     {{{216, 408, 112, 97}, 1, 3, true, Rejection::None}}},
        GroupingCase{"TopsExactly0_3HeightsApart",
                     {{300, 100, 5, 10}, {310, 100, 5, 10}, {320, 100, 5, 13}},
                     {},
                     {Invalid(1, 0), Invalid(2, 0)}},
        // the second seed numbers the third before both are erased
        GroupingCase{"LeftEdgesExactly7_5WidthsApart",
                     {{300, 100, 6, 10}, {320, 100, 6, 10}, {345, 100, 6, 10}},
                     {},
                     {Invalid(1, 0)}},
        GroupingCase{"LeftEdgesBelow7_5WidthsApart",
                     {{300, 100, 6, 10}, {320, 100, 6, 10}, {344, 100, 6, 10}},
                     {1, 2, 3},
                     {{{248, 401, 112, 97}, 1, 3, true, Rejection::None}}}),
    [](const auto& info) { return std::string(info.param.name); });

struct RectangleCase
{
    const char* name;
    int imageWidth;
    int imageHeight;
    // Inclusive pixel positions, with top the larger row number. The order here is bottom before
    // top, while the rectangle in expected is written left, right, top, bottom.
    int left, right, bottom, top; // the box of the members
    PlateCandidate expected;
    friend void PrintTo(const RectangleCase& c, std::ostream* os) { *os << c.name; }
};

class CandidateRectangleTest : public testing::TestWithParam<RectangleCase>
{};

TEST_P(CandidateRectangleTest, AddsMarginAndWidensTowardsPlateProportions)
{
    const RectangleCase& c = GetParam();
    // three members spanning the box, each a fifth of its width, all of them peers
    const int memberWidth = (c.right - c.left + 1) / 5;
    // The box is inclusive, hence the + 1: rows 200 to 220 are 21 rows. With columns 300 to 360
    // the members are 12 wide and start at 300, 330 and 349, so the outer left edges are 49 / 12,
    // about 4.1 widths, apart and stay below the 7.5 limit.
    const int memberHeight = c.top - c.bottom + 1;
    std::vector<EdgeComponent> components =
        MakeComponents({Box{c.left, c.bottom, memberWidth, memberHeight},
                        Box{(c.left + c.right) / 2, c.bottom, memberWidth, memberHeight},
                        Box{c.right - memberWidth + 1, c.bottom, memberWidth, memberHeight}});
    // Left blank on purpose: with three peers each, no member is due to be erased, so the image
    // matters just for its width and height.
    test::DrawnImage image(c.imageWidth, c.imageHeight);
    LabelScratch scratch;

    const std::vector<PlateCandidate> candidates =
        GroupCandidates(image.view(), components, scratch);

    // Both sizes are asserted, not expected, so the test stops before candidates[0] could be read
    // from an empty vector.
    ASSERT_EQ(components.size(), 3u);
    ASSERT_EQ(candidates.size(), 1u);
    const PlateCandidate& actual = candidates[0];
    // Compared field by field because ExpectCandidate skips the rectangle of an invalid record,
    // and the too wide and too tall cases pin theirs too.
    EXPECT_EQ(actual.memberCount, 3);
    EXPECT_EQ(actual.valid, c.expected.valid);
    EXPECT_EQ(actual.rejection, c.expected.rejection);
    EXPECT_EQ(actual.left, c.expected.left);
    EXPECT_EQ(actual.right, c.expected.right);
    EXPECT_EQ(actual.top, c.expected.top);
    EXPECT_EQ(actual.bottom, c.expected.bottom);
}

constexpr Rejection OK = Rejection::None;

// Neighbouring cases sit on either side of one bound. The width limit is 0.7 * 640 = 448: columns
// 100 to 548 differ by 448 and pass, 549 gives 449 and fails. For the aspect, rows 200 to 212 get
// a margin of 4 and become 24 - 4 = 20 high; 119 / 20 is exactly 5.95 and stays, while 118 lacks
// one column, so 1.3 truncates to one column on each side. Near a border the margin is dropped for
// that side alone: 2 - 7 is negative, so bottom stays 2 while top still moves to 29.
INSTANTIATE_TEST_SUITE_P(
    Cases, CandidateRectangleTest,
    testing::Values(
        // margin 7, then 5.95 x 34 rows wants 202 columns: 142 missing, 184.6 on each side
        RectangleCase{"TypicalPlateRow",
                      640,
                      480,
                      300,
                      360,
                      200,
                      220,
                      {{116, 544, 227, 193}, 1, 3, true, OK}},
        RectangleCase{"MarginWouldLeaveRowZero",
                      640,
                      480,
                      300,
                      360,
                      2,
                      22,
                      {{170, 490, 29, 2}, 1, 3, true, OK}},
        RectangleCase{"MarginReachesImageHeight",
                      640,
                      480,
                      300,
                      360,
                      453,
                      473,
                      {{116, 544, 480, 446}, 1, 3, true, OK}},
        RectangleCase{"MarginWouldPassImageHeight",
                      640,
                      480,
                      300,
                      360,
                      454,
                      474,
                      {{170, 490, 474, 447}, 1, 3, true, OK}},
        RectangleCase{"AspectExactly5_95IsNotWidened",
                      640,
                      480,
                      300,
                      419,
                      200,
                      212,
                      {{300, 419, 216, 196}, 1, 3, true, OK}},
        RectangleCase{"AspectJustBelow5_95",
                      640,
                      480,
                      300,
                      418,
                      200,
                      212,
                      {{299, 419, 216, 196}, 1, 3, true, OK}},
        RectangleCase{"WideningPastLeftEdge",
                      640,
                      480,
                      20,
                      80,
                      200,
                      220,
                      {{0, 264, 227, 193}, 1, 3, true, OK}},
        // the shift is exactly 130: right + 130 reaches the width, so the last column is taken
        RectangleCase{"WideningReachesImageWidth",
                      640,
                      480,
                      450,
                      510,
                      200,
                      217,
                      {{320, 639, 222, 195}, 1, 3, true, OK}},
        RectangleCase{"WideningPastImageWidth",
                      640,
                      480,
                      560,
                      620,
                      200,
                      220,
                      {{376, 639, 227, 193}, 1, 3, true, OK}},
        RectangleCase{"WidthExactly0_7OfImage",
                      640,
                      480,
                      100,
                      548,
                      200,
                      220,
                      {{100, 548, 227, 193}, 1, 3, true, OK}},
        RectangleCase{"WidthAbove0_7OfImage",
                      640,
                      480,
                      100,
                      549,
                      200,
                      220,
                      {{100, 549, 227, 193}, 1, 3, false, Rejection::GroupTooWide}},
        RectangleCase{"HeightExactlyHalfOfImage",
                      640,
                      480,
                      300,
                      360,
                      100,
                      340,
                      {{0, 639, 424, 16}, 1, 3, true, OK}},
        RectangleCase{"HeightAboveHalfOfImage",
                      640,
                      480,
                      300,
                      360,
                      100,
                      341,
                      {{0, 639, 425, 16}, 1, 3, false, Rejection::GroupTooTall}},
        RectangleCase{"TooWideIsReportedBeforeTooTall",
                      640,
                      480,
                      100,
                      549,
                      100,
                      341,
                      {{0, 639, 425, 16}, 1, 3, false, Rejection::GroupTooWide}},
        // an image beyond 800 x 800
        RectangleCase{"LargeImage",
                      2000,
                      1500,
                      1500,
                      1560,
                      1200,
                      1220,
                      {{1316, 1744, 1227, 1193}, 1, 3, true, OK}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace platelocate
