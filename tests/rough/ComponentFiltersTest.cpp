#include "DrawnImage.h"
#include "RoughFixtures.h"
#include "rough/Rough.h"

#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

namespace platelocate {
namespace {

using test::Box;
using test::DrawComponents;
using test::ExpectSurvivors;
using test::MakeComponents;

// Only size and pixel count matter to the peer-size filter.
struct Size
{
    int height;
    int width;
    int pixelCount;
};

struct PeerCase
{
    const char* name;
    std::vector<Size> components; // in list order
    std::vector<bool> keep;       // expected, in the same order
    friend void PrintTo(const PeerCase& c, std::ostream* os) { *os << c.name; }
};

class PeerSizeFilterTest : public testing::TestWithParam<PeerCase>
{};

TEST_P(PeerSizeFilterTest, ClearsKeepOfSparseAndPeerlessComponents)
{
    const PeerCase& c = GetParam();
    std::vector<Box> boxes;
    for (const Size& s : c.components)
        boxes.push_back(Box{0, 0, s.width, s.height});
    std::vector<EdgeComponent> components = MakeComponents(boxes);
    for (std::size_t i = 0; i < components.size(); ++i)
        components[i].pixelCount = c.components[i].pixelCount;
    const std::vector<EdgeComponent> before = components;
    const PipelineSettings settings;

    PeerSizeFilter(components, settings.peerWidthRatioMin, settings.peerHeightRatioMax,
                   settings.peerHeightRatioMin);

    ASSERT_EQ(components.size(), c.keep.size());
    for (std::size_t i = 0; i < components.size(); ++i) {
        SCOPED_TRACE("component " + std::to_string(i + 1));
        EXPECT_EQ(components[i].keep, c.keep[i]);
        EXPECT_EQ(components[i].pixelCount, before[i].pixelCount); // only `keep` changes
        EXPECT_EQ(components[i].id, before[i].id);
        EXPECT_FALSE(components[i].removed);
    }
}

// The probed component comes first; the two after it are peers of each other whatever happens,
// so the first keeps its flag exactly when it counts them.
INSTANTIATE_TEST_SUITE_P(
    Cases, PeerSizeFilterTest,
    testing::Values(
        PeerCase{"Empty", {}, {}}, PeerCase{"Alone", {{10, 5, 40}}, {false}},
        PeerCase{"TwoEqualAreEachOthersPeers", {{10, 5, 40}, {10, 5, 40}}, {true, true}},
        PeerCase{"DensityBelow0_8", {{7, 4, 8}, {7, 4, 40}, {7, 4, 40}}, {false, true, true}},
        PeerCase{"DensityAbove0_8", {{7, 4, 9}, {7, 4, 40}, {7, 4, 40}}, {true, true, true}},
        PeerCase{"DensityExactly0_8", {{10, 5, 12}, {10, 5, 40}, {10, 5, 40}}, {true, true, true}},
        // a component cleared later in the pass was still counted by those before it
        PeerCase{"ClearedLaterStillCounted", {{10, 5, 40}, {10, 5, 11}}, {true, false}},
        PeerCase{
            "HeightRatioExactly0_6", {{12, 5, 40}, {20, 5, 40}, {20, 5, 40}}, {true, true, true}},
        PeerCase{
            "HeightRatioBelow0_6", {{11, 5, 40}, {20, 5, 40}, {20, 5, 40}}, {false, true, true}},
        PeerCase{
            "HeightRatioExactly1_5", {{15, 5, 40}, {10, 5, 40}, {10, 5, 40}}, {true, true, true}},
        PeerCase{
            "HeightRatioAbove1_5", {{16, 5, 40}, {10, 5, 40}, {10, 5, 40}}, {false, true, true}},
        PeerCase{
            "WidthRatioExactly0_1", {{10, 4, 40}, {10, 40, 90}, {10, 40, 90}}, {true, true, true}},
        PeerCase{
            "WidthRatioBelow0_1", {{10, 4, 40}, {10, 41, 90}, {10, 41, 90}}, {false, true, true}},
        PeerCase{
            "WidthRatioExactly1_4", {{10, 14, 40}, {10, 10, 40}, {10, 10, 40}}, {true, true, true}},
        PeerCase{
            "WidthRatioAbove1_4", {{10, 15, 40}, {10, 10, 40}, {10, 10, 40}}, {false, true, true}},
        // q counts r (width ratio 0.2), r does not count q (5): q stays, r is cleared
        PeerCase{"NarrowBeforeWide", {{12, 4, 40}, {12, 20, 40}}, {true, false}},
        // r is cleared first and then no longer counts for q
        PeerCase{"WideBeforeNarrow", {{12, 20, 40}, {12, 4, 40}}, {false, false}}),
    [](const auto& info) { return std::string(info.param.name); });

struct NeighbourCase
{
    const char* name;
    std::vector<Box> boxes;     // in list order, ids 1, 2, ...
    std::vector<int> survivors; // ids, in list order
    friend void PrintTo(const NeighbourCase& c, std::ostream* os) { *os << c.name; }
};

class NeighbourFilterTest : public testing::TestWithParam<NeighbourCase>
{};

TEST_P(NeighbourFilterTest, ErasesAndDropsComponentsWithoutANeighbour)
{
    const NeighbourCase& c = GetParam();
    std::vector<EdgeComponent> components = MakeComponents(c.boxes);
    test::DrawnImage image = DrawComponents(120, 60, components);
    LabelScratch scratch;

    NeighbourFilter(image.view(), components, scratch);

    ExpectSurvivors(image, components, c.boxes, c.survivors);
    EXPECT_TRUE(scratch.pointStack.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NeighbourFilterTest,
    testing::Values(
        NeighbourCase{"Empty", {}, {}}, NeighbourCase{"Alone", {{10, 10, 5, 10}}, {}},
        NeighbourCase{"IdenticalBoxes", {{10, 10, 5, 10}, {10, 10, 5, 10}}, {}},
        NeighbourCase{"LeftEdges8Apart", {{10, 10, 5, 10}, {18, 10, 5, 10}}, {1, 2}},
        NeighbourCase{"LeftEdges1Apart", {{10, 10, 5, 10}, {11, 10, 5, 10}}, {}},
        NeighbourCase{"LeftEdges37Apart", {{10, 10, 5, 10}, {47, 10, 5, 10}}, {1, 2}},
        NeighbourCase{"LeftEdges38Apart", {{10, 10, 5, 10}, {48, 10, 5, 10}}, {}},
        // the right edges alone decide: the second box surrounds the first, left edges 6 apart
        NeighbourCase{"RightEdges1Apart", {{10, 10, 5, 10}, {4, 7, 12, 16}}, {}},
        NeighbourCase{"RightEdges2Apart", {{10, 10, 5, 10}, {4, 7, 13, 16}}, {1}},
        // 21 rows over 10 is 2.1, 10 over 21 is below 0.5: only the taller one has a neighbour.
        // It stays although its neighbour is removed after it; in the other order the short
        // one is removed first and the tall one then finds nobody.
        NeighbourCase{"TallBeforeShort", {{10, 10, 5, 21}, {20, 15, 5, 10}}, {1}},
        NeighbourCase{"ShortBeforeTall", {{20, 15, 5, 10}, {10, 10, 5, 21}}, {}},
        NeighbourCase{"HeightRatioExactly2_2", {{10, 10, 5, 22}, {20, 16, 5, 10}}, {}},
        NeighbourCase{"WidthRatioExactly0_25", {{10, 10, 5, 10}, {20, 10, 20, 10}}, {}},
        NeighbourCase{"WidthRatio0_3", {{10, 10, 6, 10}, {20, 10, 20, 10}}, {1, 2}},
        NeighbourCase{"WidthRatioExactly4", {{10, 10, 20, 10}, {40, 10, 5, 10}}, {}},
        NeighbourCase{"WidthRatio3_8", {{10, 10, 19, 10}, {40, 10, 5, 10}}, {1, 2}},
        // tops 5 rows apart: half of the first one's 10 rows, a third of the second's 15
        NeighbourCase{"TopOffsetHalfHeightFirst", {{10, 10, 5, 10}, {20, 10, 5, 15}}, {}},
        NeighbourCase{"TopOffsetHalfHeightLast", {{20, 10, 5, 15}, {10, 10, 5, 10}}, {1}},
        NeighbourCase{"TopOffset0_4", {{10, 10, 5, 10}, {20, 10, 5, 14}}, {1, 2}},
        NeighbourCase{"BottomOffsetHalfHeight", {{10, 15, 5, 10}, {20, 10, 5, 15}}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace platelocate
