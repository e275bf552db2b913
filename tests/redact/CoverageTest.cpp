/*
 * Tests the pixel counts that tell how much of a plate or picture is covered. A table checks
 * CoveredArea, the size of the union of some regions within a rectangle. The later tests check the
 * verdict on one plate, the share of a whole picture and the list of regions made from boxes.
 * Throughout, pixels covered twice count once and parts outside the picture do not count.
 */
#include "redact/Redact.h"

#include <climits>
#include <gtest/gtest.h>

namespace platelocate {
namespace {

struct AreaCase
{
    const char* name;
    std::vector<cv::Rect> regions;
    cv::Rect within;
    // 64 bits, because the last case of the table has an area about three times INT_MAX.
    std::int64_t area;
    // GoogleTest finds this friend by the type of its argument and prints the name of the case
    // instead of its bytes.
    friend void PrintTo(const AreaCase& c, std::ostream* os) { *os << c.name; }
};

class CoveredAreaTest : public testing::TestWithParam<AreaCase>
{};

TEST_P(CoveredAreaTest, CountsEveryPixelOnce)
{
    const AreaCase& c = GetParam();
    EXPECT_EQ(CoveredArea(c.regions, c.within), c.area);
}

const cv::Rect PICTURE(0, 0, 100, 100);

// Overlaps are subtracted once: "Overlapping" is 100 + 100 - 25 = 175 and "Cross" is 2000 + 2000 -
// 400 = 3600. In the last case a band of INT_MAX x 2 and a column of 1 x INT_MAX share 2 pixels,
// which gives 3 x INT_MAX - 2.
INSTANTIATE_TEST_SUITE_P(
    Regions, CoveredAreaTest,
    testing::Values(AreaCase{"None", {}, PICTURE, 0},
                    AreaCase{"One", {{10, 10, 20, 5}}, PICTURE, 100},
                    AreaCase{"Disjoint", {{0, 0, 10, 10}, {50, 50, 10, 10}}, PICTURE, 200},
                    AreaCase{"Overlapping", {{0, 0, 10, 10}, {5, 5, 10, 10}}, PICTURE, 175},
                    AreaCase{"Nested", {{0, 0, 20, 20}, {5, 5, 5, 5}}, PICTURE, 400},
                    AreaCase{"Repeated", {{3, 3, 4, 4}, {3, 3, 4, 4}, {3, 3, 4, 4}}, PICTURE, 16},
                    AreaCase{"Touching", {{0, 0, 10, 10}, {10, 0, 10, 10}}, PICTURE, 200},
                    // a cross: rows merged within each column band
                    AreaCase{"Cross", {{40, 0, 20, 100}, {0, 40, 100, 20}}, PICTURE, 3600},
                    AreaCase{"ClippedToWithin", {{90, 90, 50, 50}}, PICTURE, 100},
                    AreaCase{"Outside", {{200, 0, 10, 10}}, PICTURE, 0},
                    AreaCase{"EmptyRegion", {{5, 5, 0, 10}, {5, 5, -3, -3}}, PICTURE, 0},
                    AreaCase{"WithinEmpty", {{0, 0, 10, 10}}, {0, 0, 0, 0}, 0},
                    AreaCase{"EndsOfTheRangeOfInt",
                             {{INT_MIN, INT_MIN, INT_MAX, 2}, {INT_MIN, INT_MIN, 1, INT_MAX}},
                             {INT_MIN, INT_MIN, INT_MAX, INT_MAX},
                             std::int64_t{INT_MAX} * 3 - 2}),
    [](const auto& info) { return std::string(info.param.name); });

// The limit is inclusive: 900 of 1,000 pixels are enough and 899 are not.
TEST(CoverageTest, PlateIsCoveredFromNinetyPerCentOfItsPixels)
{
    const cv::Size picture(200, 100);
    const cv::Rect plate(10, 10, 100, 10);                                          // 1,000 pixels
    EXPECT_TRUE(PlateCovered(plate, {{10, 10, 90, 10}}, picture));                  // 900
    EXPECT_FALSE(PlateCovered(plate, {{10, 10, 89, 10}}, picture));                 // 890
    EXPECT_FALSE(PlateCovered(plate, {{10, 10, 90, 9}, {10, 19, 89, 1}}, picture)); // 899
    // two regions over the same pixels count them once
    EXPECT_FALSE(PlateCovered(plate, {{10, 10, 60, 10}, {10, 10, 60, 10}}, picture));
    // The regions share 10 columns: 500 + 500 - 100 = 900, just enough.
    EXPECT_TRUE(PlateCovered(plate, {{10, 10, 50, 10}, {50, 10, 50, 10}}, picture));
    EXPECT_FALSE(PlateCovered(plate, {}, picture));
}

TEST(CoverageTest, OnlyThePartOfAPlateInsideThePictureNeedsCover)
{
    const cv::Size picture(100, 100);
    // half of it lies past the right side: the half inside is all there is to cover
    EXPECT_TRUE(PlateCovered({80, 10, 40, 10}, {{80, 10, 20, 10}}, picture));
    // 20 x 10 = 200 pixels of the plate are inside, and 170 of them are 85%.
    EXPECT_FALSE(PlateCovered({80, 10, 40, 10}, {{80, 10, 17, 10}}, picture));
    // A plate wholly outside has no pixel to cover, so it counts as covered even without regions.
    EXPECT_TRUE(PlateCovered({150, 10, 40, 10}, {}, picture));
    EXPECT_TRUE(PlateCovered({INT_MIN, INT_MIN, 10, 10}, {}, picture));
}

TEST(CoverageTest, ShareOfThePictureCountsOverlapsOnce)
{
    const cv::Size picture(200, 100);
    EXPECT_DOUBLE_EQ(PictureShareCovered({}, picture), 0);
    // The union is 30 x 10 = 300 of 20,000 pixels; counting the overlap twice would give 0.02.
    EXPECT_DOUBLE_EQ(PictureShareCovered({{0, 0, 20, 10}, {10, 0, 20, 10}}, picture), 0.015);
    EXPECT_DOUBLE_EQ(PictureShareCovered({{-50, -50, 500, 500}}, picture), 1);
    // A picture without pixels gives 0 and not the NaN of 0 / 0.
    EXPECT_DOUBLE_EQ(PictureShareCovered({{0, 0, 5, 5}}, {0, 0}), 0);
}

TEST(CoverageTest, CoveredRegionsAreTheWidenedBoxes)
{
    const cv::Size picture(100, 100);
    // 15% of 20 is 3 pixels on every side. The last box would span 87 to 113 and is cut at 100,
    // which leaves 13. The box outside and the empty one add no region, so the result can be
    // shorter than the list of boxes.
    EXPECT_EQ(CoveredRegions({{10, 10, 20, 20}, {500, 0, 5, 5}, {0, 0, 0, 0}, {90, 90, 20, 20}},
                             picture, 0.15),
              (std::vector<cv::Rect>{{7, 7, 26, 26}, {87, 87, 13, 13}}));
}

} // namespace
} // namespace platelocate
