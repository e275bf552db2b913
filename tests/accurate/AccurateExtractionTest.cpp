#include "Candidates.h"
#include "DrawnImage.h"
#include "accurate/Accurate.h"
#include "analysis/Analysis.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>
#include <string>
#include <tuple>
#include <vector>

namespace platelocate::test {

namespace {

// The plate lines of the accepted candidates, as the program prints them.
std::string Printed(const std::vector<PlateCandidate>& candidates)
{
    std::string lines;
    for (const PlateCandidate& c : candidates)
        if (c.valid)
            lines += PlateLine(PlateOf(c));
    return lines;
}

auto Fields(const PlateCandidate& c)
{
    return std::tuple(c.id, c.memberCount, c.valid, c.left, c.right, c.top, c.bottom, c.rejection);
}

// Character blocks of one row, `width` columns wide, from `firstRow` to `lastRow`.
void FillBlocks(DrawnImage& image, const std::vector<int>& lefts, int width, int firstRow,
                int lastRow)
{
    for (const int x : lefts)
        image.fill(x, firstRow, x + width - 1, lastRow);
}

// A plate row of blocks over rows 300..319 in a 260 x 340 image, with what cleaning and
// trimming must take away: a long line under it, a block below the middle band, a stray
// block cut off on the left by a wide gap, and a column beside a block that holds one pixel
// once the bottom line is cleared. Its rough window is 90..230 x 290..330.
DrawnImage WorkedExample()
{
    DrawnImage image(260, 340);
    FillBlocks(image, {100, 120, 130, 140, 150, 160, 170, 180, 190, 197}, 5, 300, 319);
    image.fill(95, 295, 225, 295);
    image.fill(210, 322, 214, 328);
    image.set(135, 300, 255);
    image.set(135, 310, 255);
    return image;
}

TEST(RefineCandidates, WorkedExample)
{
    DrawnImage image = WorkedExample();
    std::vector<PlateCandidate> candidates = {Candidate(90, 230, 290, 330)};
    LabelScratch scratch;
    RefineCandidates(image.view(), candidates, scratch);
    const std::string out = Printed(candidates);

    // the second shrink leaves 120..200 x 300..318: 80 / 18 gives 4
    EXPECT_EQ(Fields(candidates[0]), Fields(Candidate(118, 202, 300, 320)));
    EXPECT_EQ(out, " Group $1 - 3: Left = 118, Right = 202, Top = 320, Bottom = 300\t 4.200\n");
    DrawnImage expected(260, 340);
    FillBlocks(expected, {120, 130, 140, 150, 160, 170, 180, 190}, 5, 301, 318);
    expected.fill(197, 301, 200, 318);
    expected.fill(118, 321, 202, 321, FRAME_VALUE); // the outer line leaves out its corners
    expected.fill(118, 299, 202, 299, FRAME_VALUE);
    expected.fill(117, 300, 117, 320, FRAME_VALUE);
    expected.fill(203, 300, 203, 320, FRAME_VALUE);
    EXPECT_EQ(image.rows(), expected.rows());
}

TEST(RefineCandidates, LaterCandidatesSeeEarlierCleaningAndFrames)
{
    DrawnImage image = WorkedExample();
    std::vector<PlateCandidate> candidates = {Candidate(90, 230, 290, 330, 1),
                                              Candidate(90, 230, 290, 330, 2)};
    LabelScratch scratch;
    RefineCandidates(image.view(), candidates, scratch);
    const std::string out = Printed(candidates);

    // the first frame goes as a line and as thin strokes; the blocks lost their outer rows
    EXPECT_EQ(Fields(candidates[1]), Fields(Candidate(119, 201, 301, 319, 2)));
    EXPECT_EQ(out, " Group $1 - 3: Left = 118, Right = 202, Top = 320, Bottom = 300\t 4.200\n"
                   " Group $2 - 3: Left = 119, Right = 201, Top = 319, Bottom = 301\t 4.556\n");
}

struct ShapeCase
{
    const char* name;
    int lastBlockWidth; // 4 leaves 40 columns over 10 rows, 3 leaves 39
    bool accepted;
    friend void PrintTo(const ShapeCase& c, std::ostream* os) { *os << c.name; }
};

class ShapeTest : public testing::TestWithParam<ShapeCase>
{};

TEST_P(ShapeTest, IntegerQuotientOfFourAccepts)
{
    const ShapeCase& c = GetParam();
    DrawnImage image(100, 60);
    FillBlocks(image, {19, 27, 35, 43, 51}, 4, 20, 31);
    image.fill(58, 20, 57 + c.lastBlockWidth, 31);
    image.fill(15, 20, 18, 20); // a foot on the first row, which the column scans leave out
    std::vector<PlateCandidate> candidates = {Candidate(10, 70, 10, 40, 4, 2)};
    LabelScratch scratch;
    RefineCandidates(image.view(), candidates, scratch);
    const std::string out = Printed(candidates);

    bool framed = false;
    for (const std::string& row : image.rows())
        framed = framed || row.find('*') != std::string::npos;
    EXPECT_EQ(candidates[0].valid, c.accepted);
    EXPECT_EQ(framed, c.accepted);
    if (c.accepted) {
        EXPECT_EQ(Fields(candidates[0]), Fields(Candidate(18, 62, 20, 32, 4, 2)));
        EXPECT_EQ(out, " Group $4 - 2: Left = 18, Right = 62, Top = 32, Bottom = 20\t 3.667\n");
    } else {
        EXPECT_EQ(candidates[0].rejection, Rejection::NotPlateShaped);
        EXPECT_EQ(out, "");
    }
}

INSTANTIATE_TEST_SUITE_P(Quotients, ShapeTest,
                         testing::Values(ShapeCase{"FortyOverTen", 4, true},
                                         ShapeCase{"ThirtyNineOverTen", 3, false}),
                         [](const auto& info) { return std::string(info.param.name); });

struct RunLimitCase
{
    const char* name;
    int blockWidth;
    Rejection rejection;
    friend void PrintTo(const RunLimitCase& c, std::ostream* os) { *os << c.name; }
};

class RunLimitTest : public testing::TestWithParam<RunLimitCase>
{};

// Rows 10..26 make the run limit trunc(0.8 * 16) = 12: a block that wide goes as lines.
TEST_P(RunLimitTest, FourFifthsOfTheRowRange)
{
    DrawnImage image(100, 60);
    image.fill(20, 14, 19 + GetParam().blockWidth, 21);
    std::vector<PlateCandidate> candidates = {Candidate(10, 50, 10, 26)};
    LabelScratch scratch;
    RefineCandidates(image.view(), candidates, scratch);
    const std::string out = Printed(candidates);
    EXPECT_EQ(candidates[0].rejection, GetParam().rejection);
}

INSTANTIATE_TEST_SUITE_P(
    Widths, RunLimitTest,
    testing::Values(RunLimitCase{"RunOfTheLimitGoes", 12, Rejection::NoEdgesLeft},
                    RunLimitCase{"ShorterRunStays", 11, Rejection::NotPlateShaped}),
    [](const auto& info) { return std::string(info.param.name); });

struct GateCase
{
    const char* name;
    PlateCandidate candidate;
    Rejection rejection;
    bool looked; // the window went through cleaning
    friend void PrintTo(const GateCase& c, std::ostream* os) { *os << c.name; }
};

class GateTest : public testing::TestWithParam<GateCase>
{};

// The 100 x 60 image is all edge, so a window that is looked at loses every run.
TEST_P(GateTest, RejectsBeforeOrAfterCleaning)
{
    const GateCase& c = GetParam();
    DrawnImage image(100, 60, 255);
    std::vector<PlateCandidate> candidates = {c.candidate};
    LabelScratch scratch;
    RefineCandidates(image.view(), candidates, scratch);
    const std::string out = Printed(candidates);

    EXPECT_FALSE(candidates[0].valid);
    EXPECT_EQ(candidates[0].rejection, c.rejection);
    EXPECT_EQ(out, "");
    EXPECT_EQ(image.rows() == DrawnImage(100, 60, 255).rows(), !c.looked);
    if (!c.looked) {
        EXPECT_EQ(Fields(candidates[0]), Fields(Invalid(c.candidate, c.rejection)));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Windows, GateTest,
    testing::Values(
        GateCase{"InvalidOnEntryUntouched",
                 Invalid(Candidate(10, 40, 10, 20), Rejection::TooFewMembers),
                 Rejection::TooFewMembers, false},
        GateCase{"WidthOfSevenTenthsPasses", Candidate(10, 80, 10, 20), Rejection::NoEdgesLeft,
                 true},
        GateCase{"WiderGoes", Candidate(10, 81, 10, 20), Rejection::WindowTooWide, false},
        GateCase{"HeightOfHalfPasses", Candidate(10, 40, 10, 40), Rejection::NoEdgesLeft, true},
        GateCase{"TallerGoes", Candidate(10, 40, 10, 41), Rejection::WindowTooTall, false},
        GateCase{"WidthIsTestedFirst", Candidate(0, 99, 0, 59), Rejection::WindowTooWide, false},
        GateCase{"OneRowLeavesNothing", Candidate(10, 40, 20, 20), Rejection::NoEdgesLeft, true},
        GateCase{"FourRowsLeaveNothing", Candidate(10, 40, 20, 23), Rejection::NoEdgesLeft, true}),
    [](const auto& info) { return std::string(info.param.name); });

struct BorderCase
{
    const char* name;
    bool mirrored; // the plate touches the right side of the image instead of the left
    friend void PrintTo(const BorderCase& c, std::ostream* os) { *os << c.name; }
};

class BorderTest : public testing::TestWithParam<BorderCase>
{};

// A window from grouping whose top is the image height, at the left or the right side: the
// enlarged rectangle and its outer frame reach past the image and stay out of memory there.
TEST_P(BorderTest, FramesOnlyInsideTheImage)
{
    const bool mirrored = GetParam().mirrored;
    const auto column = [mirrored](int x) { return mirrored ? 99 - x : x; };
    DrawnImage image(100, 30);
    DrawnImage expected(100, 30);
    for (const int x : {1, 9, 17, 25, 33, 41}) {
        image.fill(std::min(column(x), column(x + 3)), 20, std::max(column(x), column(x + 3)), 29);
        // the outer rows and columns of the first shrink are cleared
        const int first = x == 1 ? 2 : x;
        const int last = x == 41 ? 43 : x + 3;
        expected.fill(std::min(column(first), column(last)), 21,
                      std::max(column(first), column(last)), 28);
    }
    expected.fill(std::min(column(0), column(45)), 19, std::max(column(0), column(45)), 19,
                  FRAME_VALUE);
    expected.fill(column(46), 20, column(46), 29, FRAME_VALUE);
    std::vector<PlateCandidate> candidates = {mirrored ? Candidate(39, 99, 15, 30)
                                                       : Candidate(0, 60, 15, 30)};
    LabelScratch scratch;
    RefineCandidates(image.view(), candidates, scratch);
    const std::string out = Printed(candidates);

    const PlateCandidate framed = mirrored ? Candidate(54, 99, 20, 30) : Candidate(0, 45, 20, 30);
    EXPECT_EQ(Fields(candidates[0]), Fields(framed));
    EXPECT_EQ(image.rows(), expected.rows());
    EXPECT_TRUE(image.guardsIntact());
    EXPECT_EQ(out, mirrored
                       ? " Group $1 - 3: Left = 54, Right = 99, Top = 30, Bottom = 20\t 4.500\n"
                       : " Group $1 - 3: Left = 0, Right = 45, Top = 30, Bottom = 20\t 4.500\n");
}

INSTANTIATE_TEST_SUITE_P(Sides, BorderTest,
                         testing::Values(BorderCase{"LeftSide", false},
                                         BorderCase{"RightSide", true}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

} // namespace platelocate::test
