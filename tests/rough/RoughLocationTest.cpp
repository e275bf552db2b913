/*
 * Draws shapes of value 255 into small pictures, runs component extraction, removal or the whole
 * rough location on them, and compares the returned records as well as the picture left behind.
 * The picture matters because rejected components are erased from it, so the expected one is drawn
 * afresh from the records that should survive. Each test makes its own LabelScratch, and one
 * reuses it across pictures of different sizes on purpose.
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
using test::DrawnImage;
using test::DrawOutline;
using test::ExpectCandidates;
using test::MakeComponent;
using test::MakeComponents;

// The group, keep and removed fields are held to fixed values, not to the expected record: a
// component fresh from extraction has no group yet (-1), is kept and is not removed.
void ExpectSameRecord(const EdgeComponent& actual, const EdgeComponent& expected)
{
    EXPECT_EQ(actual.id, expected.id);
    EXPECT_EQ(actual.group, -1);
    EXPECT_TRUE(actual.keep);
    EXPECT_FALSE(actual.removed);
    EXPECT_EQ(actual.pixelCount, expected.pixelCount);
    EXPECT_EQ(actual.seedX, expected.seedX);
    EXPECT_EQ(actual.seedY, expected.seedY);
    EXPECT_EQ(actual.left, expected.left);
    EXPECT_EQ(actual.right, expected.right);
    EXPECT_EQ(actual.bottom, expected.bottom);
    EXPECT_EQ(actual.top, expected.top);
    EXPECT_EQ(actual.height, expected.height);
    EXPECT_EQ(actual.width, expected.width);
}

void ExpectSameRecords(const std::vector<EdgeComponent>& actual,
                       const std::vector<EdgeComponent>& expected)
{
    // A failed ASSERT leaves only this function, which keeps the loop from indexing past the
    // shorter list; the calling test goes on.
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
        SCOPED_TRACE("record " + std::to_string(i));
        ExpectSameRecord(actual[i], expected[i]);
    }
}

// The name doubles as the test's suffix, where GoogleTest wants unique names of letters, digits
// and underscores, hence Ratio0_55 for 0.55.
struct ShapeCase
{
    const char* name;
    int imageWidth;
    int height; // rows of the drawn outline
    int width;  // columns
    bool accepted;
    friend void PrintTo(const ShapeCase& c, std::ostream* os) { *os << c.name; }
};

class ShapeTest : public testing::TestWithParam<ShapeCase>
{};

TEST_P(ShapeTest, KeepsOnlyCharacterShapedComponents)
{
    const ShapeCase& c = GetParam();
    const EdgeComponent drawn = MakeComponent(1, Box{5, 3, c.width, c.height});
    DrawnImage image = DrawComponents(c.imageWidth, c.height + 6, {drawn});
    const std::vector<std::string> before = image.rows();
    LabelScratch scratch;

    const std::vector<EdgeComponent> components =
        ExtractCharComponents(image.view(), PipelineSettings{}, scratch);

    if (c.accepted) {
        ExpectSameRecords(components, {drawn});
        EXPECT_EQ(image.rows(), before);
    } else {
        EXPECT_TRUE(components.empty());
        EXPECT_EQ(image.rows(), DrawnImage(c.imageWidth, c.height + 6).rows());
    }
    EXPECT_TRUE(image.guardsIntact());
}

// Height over width has to lie in 0.6..1.3 or 1.4..3.7, ends included: 12 / 20 = 0.6 passes, 27 /
// 20 = 1.35 falls into the gap. The ratio cases use 240 columns so that a width of 20 stays below
// a tenth, 24. In the 640 column cases 40 / 64 = 0.625 is a good ratio, so the width of exactly a
// tenth alone rejects it.
INSTANTIATE_TEST_SUITE_P(Bounds, ShapeTest,
                         testing::Values(ShapeCase{"SmallestCharacter7x4", 200, 7, 4, true},
                                         ShapeCase{"SixRowsTooLow", 200, 6, 4, false},
                                         ShapeCase{"ThreeColumnsTooNarrow", 200, 7, 3, false},
                                         ShapeCase{"SinglePixel", 200, 1, 1, false},
                                         ShapeCase{"RatioExactly0_6", 240, 12, 20, true},
                                         ShapeCase{"RatioExactly1_3", 240, 13, 10, true},
                                         ShapeCase{"RatioExactly1_4", 240, 14, 10, true},
                                         ShapeCase{"RatioExactly3_7", 240, 37, 10, true},
                                         ShapeCase{"Ratio0_55BelowFirstWindow", 240, 11, 20, false},
                                         ShapeCase{"Ratio1_35BetweenWindows", 240, 27, 20, false},
                                         ShapeCase{"Ratio3_8AboveSecondWindow", 240, 38, 10, false},
                                         ShapeCase{"TenthOfImageWidthTooWide", 640, 40, 64, false},
                                         ShapeCase{"JustBelowTenthOfImageWidth", 640, 40, 63,
                                                   true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Taken apart, the blocks have 4 x 2 and 3 x 2 pixels (rows by columns) and both are too small.
// Joined through the corner they fill a 7 x 4 box, the smallest accepted, with 8 + 6 = 14 pixels.
// If diagonal neighbours did not count, the list would be empty and the ASSERT would stop before
// components[0] is read.
TEST(ExtractCharComponentsTest, StrokesTouchingAtACornerAreOneComponent)
{
    DrawnImage image(60, 10);
    image.fill(10, 0, 11, 3);
    image.fill(12, 4, 13, 6); // meets the first block only at the corner (11, 3)-(12, 4)
    LabelScratch scratch;
    const std::vector<EdgeComponent> components =
        ExtractCharComponents(image.view(), PipelineSettings{}, scratch);
    ASSERT_EQ(components.size(), 1u);
    EXPECT_EQ(components[0].pixelCount, 14);
    EXPECT_EQ(components[0].left, 10);
    EXPECT_EQ(components[0].right, 13);
    EXPECT_EQ(components[0].bottom, 0);
    EXPECT_EQ(components[0].top, 6);
}

TEST(ExtractCharComponentsTest, ComponentsOnTheBorderNeitherWrapNorReachOutside)
{
    // With no padding the last pixel of a row is followed in memory by the first of the next.
    for (int padding : {0, 3}) {
        SCOPED_TRACE("padding " + std::to_string(padding));
        // With padding 0, pixel (59, 1) of the first outline has offset 119 and pixel (0, 2) of
        // the second has offset 120, so a step to the right without a column check would merge
        // them. The boxes also touch the first and the last row.
        std::vector<EdgeComponent> expected =
            MakeComponents({Box{56, 0, 4, 7}, Box{0, 1, 4, 7}}); // right border, left border
        DrawnImage image(60, 8, 0, padding);
        for (const EdgeComponent& c : expected)
            DrawOutline(image, c);
        const std::vector<std::string> before = image.rows();
        LabelScratch scratch;
        ExpectSameRecords(ExtractCharComponents(image.view(), PipelineSettings{}, scratch),
                          expected);
        EXPECT_EQ(image.rows(), before);
        // With padding 0 there are no guard bytes to damage; only the run with padding 3 gives
        // this check something to find.
        EXPECT_TRUE(image.guardsIntact());
    }
}

TEST(ExtractCharComponentsTest, RecordsAreNumberedInScanOrderOfTheirSeeds)
{
    DrawnImage image(60, 12);
    image.set(0, 0, 255); // rejected: uses up no id
    image.set(59, 11, 255);
    EdgeComponent x = MakeComponent(1, Box{30, 2, 4, 7});
    DrawOutline(image, x);
    image.set(29, 8, 255); // a foot left of the box: the seed stays the first pixel of row 2
    // The foot widens the box to columns 29..33, and 7 / 5 = 1.4 is still an accepted ratio. The
    // seed fields are left alone because the scan meets row 2 before row 8.
    x.left = 29;
    x.width = 5;
    x.pixelCount += 1;
    const EdgeComponent z = MakeComponent(2, Box{50, 2, 4, 7});
    const EdgeComponent y = MakeComponent(3, Box{5, 3, 4, 7}); // further left, but a row lower
    DrawOutline(image, z);
    DrawOutline(image, y);
    LabelScratch scratch;
    ExpectSameRecords(ExtractCharComponents(image.view(), PipelineSettings{}, scratch), {x, z, y});
    EXPECT_EQ(image.at(0, 0), 0);
    EXPECT_EQ(image.at(59, 11), 0);
}

TEST(ExtractCharComponentsTest, OtherValuesAreNeitherCrossedNorChanged)
{
    DrawnImage image(60, 10);
    // two 3 x 4 halves that would make one 7 x 4 character through the 254 row between them
    image.fill(10, 1, 13, 3);
    image.fill(10, 4, 13, 4, 254);
    image.fill(10, 5, 13, 7);
    // a character whose box would grow through the 254 and 150 pixels beside it
    const EdgeComponent p = MakeComponent(1, Box{30, 1, 4, 7});
    DrawOutline(image, p);
    image.set(34, 4, 254);
    image.fill(35, 4, 40, 4);
    image.set(34, 6, 150);
    image.fill(35, 6, 40, 6);

    LabelScratch scratch;
    ExpectSameRecords(ExtractCharComponents(image.view(), PipelineSettings{}, scratch), {p});

    // The two halves and the tails in columns 35..40 are absent here: each is a component of its
    // own, rejected and erased. The 254 and 150 pixels stay, since only 255 counts as an edge.
    DrawnImage expected = DrawComponents(60, 10, {p});
    expected.fill(10, 4, 13, 4, 254);
    expected.set(34, 4, 254);
    expected.set(34, 6, 150);
    EXPECT_EQ(image.rows(), expected.rows());
}

TEST(ExtractCharComponentsTest, OneScratchServesImageAfterImage)
{
    LabelScratch scratch;
    DrawnImage full(100, 20, 255); // one huge rejected component flags the whole map
    EXPECT_TRUE(ExtractCharComponents(full.view(), PipelineSettings{}, scratch).empty());
    EXPECT_EQ(full.rows(), DrawnImage(100, 20).rows());

    // Its first pixel has index 10 * 50 + 12 = 512, within the 2,000 pixels of the picture before,
    // so a stale flag would hide it.
    const EdgeComponent c = MakeComponent(1, Box{12, 10, 4, 7}); // on flags the first image set
    DrawnImage tall = DrawComponents(50, 100, {c});
    ExpectSameRecords(ExtractCharComponents(tall.view(), PipelineSettings{}, scratch), {c});

    // Index 40 * 200 + 180 = 8,180 lies past the 5,000 pixels of the second picture, so the
    // scratch must also cope with growing sizes.
    const EdgeComponent far = MakeComponent(1, Box{180, 40, 4, 7});
    DrawnImage wide = DrawComponents(200, 50, {far});
    ExpectSameRecords(ExtractCharComponents(wide.view(), PipelineSettings{}, scratch), {far});
}

TEST(RemoveUnkeptTest, ErasesAndDropsTheUnkeptInListOrder)
{
    std::vector<EdgeComponent> components =
        MakeComponents({Box{2, 2, 4, 7}, Box{10, 2, 4, 7}, Box{18, 2, 4, 7}, Box{26, 2, 4, 7}});
    components[1].keep = false;
    components[3].keep = false;
    DrawnImage image = DrawComponents(40, 12, components);
    LabelScratch scratch;
    RemoveUnkept(image.view(), components, scratch);
    EXPECT_EQ(test::IdsOf(components), (std::vector<int>{1, 3}));
    // The list has shrunk to the survivors, which keep their ids, so this draws only them and
    // shows the others were erased.
    EXPECT_EQ(image.rows(), DrawComponents(40, 12, components).rows());
}

struct EmptyCase
{
    const char* name;
    int width;
    int height;
    std::uint8_t value;
    friend void PrintTo(const EmptyCase& c, std::ostream* os) { *os << c.name; }
};

class NothingFoundTest : public testing::TestWithParam<EmptyCase>
{};

TEST_P(NothingFoundTest, CountsNothingAndClearsEveryEdge)
{
    const EmptyCase& c = GetParam();
    // Even at 0 x 0 the default padding leaves 3 guard bytes, so a write to a picture without
    // pixels is noticed.
    DrawnImage image(c.width, c.height, c.value);
    LabelScratch scratch;
    const RoughResult result = RoughLocation(image.view(), PipelineSettings{}, scratch);
    const std::vector<PlateCandidate>& candidates = result.candidates;
    EXPECT_EQ(result.componentCount, 0);
    EXPECT_EQ(candidates.size(), 0u);
    EXPECT_TRUE(candidates.empty());
    EXPECT_FALSE(AnyValid(candidates));
    EXPECT_EQ(image.rows(), DrawnImage(c.width, c.height).rows());
    EXPECT_TRUE(image.guardsIntact());
}

// The cases of value 255 do hold one component, but it is a single pixel high or wide, below the
// minimum of 7 rows by 4 columns. It must be erased as well as left uncounted.
INSTANTIATE_TEST_SUITE_P(Images, NothingFoundTest,
                         testing::Values(EmptyCase{"NoPixels", 0, 0, 0},
                                         EmptyCase{"OneBackgroundPixel", 1, 1, 0},
                                         EmptyCase{"OneEdgePixel", 1, 1, 255},
                                         EmptyCase{"NoEdgePixels", 640, 480, 0},
                                         EmptyCase{"OneFullRow", 1000, 1, 255},
                                         EmptyCase{"OneFullColumn", 1, 1000, 255}),
                         [](const auto& info) { return std::string(info.param.name); });

// Rough location counts `componentCount` character-shaped components, gives these candidates
// and leaves only the outlines of the plate's characters.
void ExpectRoughLocation(DrawnImage& image, const std::vector<EdgeComponent>& plate,
                         int componentCount, const std::vector<PlateCandidate>& expected)
{
    LabelScratch scratch;
    const RoughResult result = RoughLocation(image.view(), PipelineSettings{}, scratch);
    EXPECT_EQ(result.componentCount, componentCount);
    ExpectCandidates(result.candidates, expected);
    EXPECT_TRUE(AnyValid(result.candidates));
    // Components that were counted but ended up in no valid group must be gone from the picture
    // too.
    EXPECT_EQ(image.rows(), DrawComponents(image.width(), image.height(), plate).rows());
    EXPECT_TRUE(image.guardsIntact());
}

TEST(RoughLocationTest, KeepsOnlyTheCharactersOfAPlateRow)
{
    // three characters of 21 x 10 in one row, spanning columns 300..360 and rows 200..220
    const std::vector<EdgeComponent> plate =
        MakeComponents({Box{300, 200, 10, 21}, Box{325, 200, 10, 21}, Box{351, 200, 10, 21}});
    DrawnImage image = DrawComponents(640, 480, plate);
    image.set(5, 5, 255);                                        // too small
    image.fill(100, 300, 199, 399);                              // too wide a share of the image
    DrawOutline(image, MakeComponent(0, Box{500, 50, 20, 40}));  // no peer of its size
    DrawOutline(image, MakeComponent(0, Box{50, 400, 10, 21}));  // its only neighbour has no peer
    DrawOutline(image, MakeComponent(0, Box{65, 400, 15, 21}));  // 1.5 times as wide as the rest
    DrawOutline(image, MakeComponent(0, Box{450, 300, 10, 21})); // a row of only two
    DrawOutline(image, MakeComponent(0, Box{470, 300, 10, 21}));

    // The count of 8 is the three plate characters plus the five outlines drawn after them; the
    // single pixel and the 100 x 100 block are rejected earlier. The valid rectangle reaches 184
    // columns beyond 300..360 (116 and 544) and 7 rows beyond 200..220 (193 and 227). The row of
    // two still yields a candidate with an id, but with a zero rectangle and no members.
    ExpectRoughLocation(image, plate, 8,
                        {{{116, 544, 227, 193}, 1, 3, true, Rejection::None},
                         {{0, 0, 0, 0}, 2, 0, false, Rejection::TooFewMembers}});
}

TEST(RoughLocationTest, WorksOnImagesBeyond800By800)
{
    const std::vector<EdgeComponent> plate =
        MakeComponents({Box{1500, 1200, 10, 21}, Box{1525, 1200, 10, 21}, Box{1551, 1200, 10, 21}});
    DrawnImage image = DrawComponents(2000, 1500, plate);
    // A fill that recursed once per pixel would nest 350,000 calls deep here. The block below
    // fails by its ratio, 100 / 10 = 10, and touches the picture's last pixel, so only the three
    // characters are counted.
    image.fill(100, 100, 799, 599); // 350,000 pixels in one rejected component
    image.fill(1990, 1400, 1999, 1499);

    ExpectRoughLocation(image, plate, 3, {{{1316, 1744, 1227, 1193}, 1, 3, true, Rejection::None}});
}

} // namespace
} // namespace platelocate
