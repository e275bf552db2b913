/*
 * Checks the scratch memory used for labelling and the fill that erases one component from an
 * image. The LabelScratch tests follow its visited map through Prepare, Fit and Release, looking
 * at shape, cleared flags and reuse of the allocation. The EraseComponent tests draw a picture,
 * erase from a seed pixel and compare the whole image, so a pixel cleared by mistake shows as
 * clearly as one left behind.
 */
#include "DrawnImage.h"
#include "rough/Rough.h"

#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

namespace platelocate {
namespace {

using test::DrawnImage;

TEST(LabelScratchTest, MapIsOneClearedFlagPerPixelRowAfterRow)
{
    LabelScratch scratch;
    scratch.Prepare(5, 3);
    EXPECT_EQ(scratch.mapWidth, 5);
    EXPECT_EQ(scratch.mapHeight, 3);
    ASSERT_EQ(scratch.visitedMap.size(), 15u);
    // Flags lie at y * mapWidth + x, so the last column of row 0 is element 4 and the first of row
    // 1 is element 5.
    scratch.visited(4, 0) = 1;
    scratch.visited(0, 1) = 1;
    EXPECT_EQ(scratch.visitedMap[4], 1);
    EXPECT_EQ(scratch.visitedMap[5], 1);

    scratch.Prepare(3, 5); // same pixel count, other shape: every old flag must be gone
    EXPECT_EQ(scratch.mapWidth, 3);
    EXPECT_EQ(scratch.visitedMap, std::vector<std::uint8_t>(15, 0));
}

TEST(LabelScratchTest, AllocationOnlyGrows)
{
    LabelScratch scratch;
    scratch.Prepare(400, 300);
    // 400 x 300 and 300 x 400 both need 120,000 flags, so an unchanged address and capacity prove
    // that the shrinking calls in between gave nothing back.
    const std::uint8_t* map = scratch.visitedMap.data();
    const std::size_t capacity = scratch.visitedMap.capacity();

    scratch.Prepare(1, 1);
    EXPECT_EQ(scratch.visitedMap.size(), 1u);
    scratch.Prepare(0, 0);
    EXPECT_TRUE(scratch.visitedMap.empty());
    scratch.Prepare(300, 400);
    EXPECT_EQ(scratch.visitedMap.data(), map);
    EXPECT_EQ(scratch.visitedMap.capacity(), capacity);

    scratch.Prepare(2000, 1500);
    EXPECT_EQ(scratch.visitedMap.size(), 3000000u);
}

TEST(LabelScratchTest, FitKeepsAFittingMapAndSizesAnyOther)
{
    LabelScratch scratch;
    scratch.Prepare(5, 3);
    // This flag tells the two outcomes apart: it survives if Fit leaves the map alone and is lost
    // if the map is prepared again.
    scratch.visited(2, 1) = 1;
    scratch.Fit(5, 3); // fits: the flags stay for the fill that clears its own window
    EXPECT_EQ(scratch.visited(2, 1), 1);

    scratch.Fit(3, 5); // same pixel count, other shape: sized again, every flag clear
    EXPECT_EQ(scratch.mapWidth, 3);
    EXPECT_EQ(scratch.visitedMap, std::vector<std::uint8_t>(15, 0));

    scratch.Release();
    EXPECT_EQ(scratch.visitedMap.capacity(), 0u);
    // The same shape as before Release is requested on purpose, so a Fit that relied on remembered
    // dimensions alone would fail here.
    scratch.Fit(3, 5); // the map given back is allocated again
    EXPECT_EQ(scratch.visitedMap, std::vector<std::uint8_t>(15, 0));
}

struct EraseCase
{
    const char* name;
    // Just the value 255 belongs to a component. A '+' or '*' is neither crossed nor cleared, so
    // in JoinedThrough254 the right half stays although 254 links the halves.
    std::vector<std::string> before, after; // '#' = 255, '+' = 254, '*' = 150, '.' = 0
    Pixel seed;
    // With padding 0, pixel (3, 0) of a four-column image is directly followed in memory by (0,
    // 1).
    int padding = 3; // 0 puts each row right after the previous one, so a wrap would show
    friend void PrintTo(const EraseCase& c, std::ostream* os) { *os << c.name; }
};

class EraseComponentTest : public testing::TestWithParam<EraseCase>
{};

TEST_P(EraseComponentTest, ClearsExactlyTheSeedsComponent)
{
    const EraseCase& c = GetParam();
    DrawnImage image(c.before, c.padding);
    LabelScratch scratch;
    EraseComponent(image.view(), c.seed.x, c.seed.y, scratch);
    EXPECT_EQ(image.rows(), c.after);
    EXPECT_TRUE(image.guardsIntact());
    // The same scratch serves the next call, which must not find points left over from this one.
    EXPECT_TRUE(scratch.pointStack.empty());

    // The seed pixel is no longer 255 at this point, so the fill has nothing to start from.
    EraseComponent(image.view(), c.seed.x, c.seed.y, scratch); // a second call changes nothing
    EXPECT_EQ(image.rows(), c.after);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, EraseComponentTest,
    testing::Values(
        EraseCase{"SinglePixel", {"...", ".#.", "..."}, {"...", "...", "..."}, {1, 1}},
        EraseCase{"CornerTouch", {"#..", ".#.", "..#"}, {"...", "...", "..."}, {0, 0}},
        EraseCase{"AntiDiagonal", {"..#", ".#.", "#.."}, {"...", "...", "..."}, {2, 0}},
        EraseCase{"OneBackgroundPixelApart", {"##.##", "#...#"}, {"...##", "....#"}, {0, 0}},
        EraseCase{"RightBorderDoesNotWrap", {"..##", "#..."}, {"....", "#..."}, {2, 0}, 0},
        EraseCase{"LeftBorderDoesNotWrap", {"...#", "##.."}, {"...#", "...."}, {0, 1}, 0},
        EraseCase{"JoinedThrough254", {"##+##", "#.+.#"}, {"..+##", "..+.#"}, {0, 0}},
        EraseCase{"JoinedThrough150", {"#*#", "#*#"}, {".*#", ".*#"}, {0, 0}},
        EraseCase{"RingAroundAnotherRing",
                  {".#####.", "#.....#", "#.###.#", "#.#.#.#", "#.###.#", "#.....#", ".#####."},
                  {".......", ".......", "..###..", "..#.#..", "..###..", ".......", "......."},
                  {1, 0}},
        EraseCase{"Grid",
                  {"#.#.#.#", "#######", "#.#.#.#", "#######", "#.#.#.#"},
                  {".......", ".......", ".......", ".......", "......."},
                  {6, 4}},
        EraseCase{"SolidBlockFromItsMiddle",
                  {"####.", "####.", "####.", "....#"},
                  {".....", ".....", ".....", "....."},
                  {2, 1}},
        // callers always pass a seed that is 255; any other seed changes nothing at all
        EraseCase{"SeedOf254", {"+#", "##"}, {"+#", "##"}, {0, 0}},
        EraseCase{"SeedOfZero", {".#", "##"}, {".#", "##"}, {0, 0}},
        EraseCase{"SeedOutsideTheImage", {"##", "##"}, {"##", "##"}, {2, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EraseComponentTest, ErasesAComponentFarLargerThanAnyFixedStack)
{
    // 1000 x 500 = 500,000 pixels, far from the origin of an image beyond 800 x 800
    DrawnImage image(2000, 1500);
    image.fill(900, 900, 1899, 1399);
    // Pixel (1900, 1400) stays background between the block's corner and this one, so even
    // diagonal contact does not join them.
    image.set(1901, 1401, 255);
    image.set(0, 0, 255);
    LabelScratch scratch;
    // Starting in the corner farthest from the origin makes the fill work towards smaller
    // coordinates.
    EraseComponent(image.view(), 1899, 1399, scratch);

    DrawnImage expected(2000, 1500);
    expected.set(1901, 1401, 255);
    expected.set(0, 0, 255);
    EXPECT_EQ(image.rows(), expected.rows());
    EXPECT_TRUE(image.guardsIntact());
    EXPECT_TRUE(scratch.pointStack.empty());
}

TEST(EraseComponentTest, EmptyImagesAreNoProblem)
{
    LabelScratch scratch;
    // With no pixels at all, even the seed (0, 0) lies outside the image.
    DrawnImage empty(0, 0);
    EraseComponent(empty.view(), 0, 0, scratch);
    EXPECT_TRUE(empty.guardsIntact());
    DrawnImage one({"#"});
    EraseComponent(one.view(), 0, 0, scratch);
    EXPECT_EQ(one.rows(), std::vector<std::string>{"."});
    EXPECT_TRUE(one.guardsIntact());
}

} // namespace
} // namespace platelocate
