/*
 * Proves that the filters which search through a PointIndex give the same results as plain loops
 * over all pairs. The namespace all_pairs holds those loops as the reference; MakeCrowd builds
 * random component lists, and each of 200 seeds runs both versions on equal copies. The filters
 * change their input while walking it, so an early decision affects later ones and the list order
 * is part of the result. ErasingRuns adds an image per version for the filters that also erase
 * pixels. A last test checks VisitWindow by itself on a regular grid.
 */
#include "rough/PointIndex.h"

#include "DrawnImage.h"
#include "RoughFixtures.h"
#include "rough/Rough.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace platelocate {
namespace {

using test::Box;
using test::DrawComponents;
using test::MakeComponents;

// The filters as they were written before the index: every component compared with every
// other, in list order. Each filter through the index must do exactly what these do.
namespace all_pairs {

// Clears keep on components that are too sparse or have too few peers of similar size. It works in
// place: a component cleared earlier in the pass no longer counts as a peer for later ones, so any
// replacement must decide in the same order. A cleared keep is never set again here.
void PeerSizeFilter(std::vector<EdgeComponent>& components, double widthMin, double heightMax,
                    double heightMin)
{
    for (EdgeComponent& q : components) {
        if (q.removed)
            continue;
        // Pixels per half perimeter: a 10 x 21 box needs at least 0.8 * 31 = 24.8 pixels, so 24
        // fail and 25 pass.
        if (q.pixelCount / (q.height + q.width) < 0.8) {
            q.keep = false;
            continue;
        }
        int peerCount = 0;
        for (const EdgeComponent& r : components) {
            if (r.removed || !r.keep)
                continue;
            const double h = q.height / r.height;
            const double w = q.width / r.width;
            // The bounds are inclusive, and a NaN bound makes its comparison false, so no peer is
            // counted.
            if (heightMin <= h && h <= heightMax && widthMin <= w && w <= PEER_WIDTH_RATIO_MAX)
                ++peerCount;
        }
        // A component still marked keep meets itself in the walk with both ratios at 1. If the
        // bounds admit 1, the minimum of two therefore means itself and one other.
        if (peerCount < 2)
            q.keep = false;
    }
}

// Not symmetric, since the offsets are measured in p's size: tops 5 rows apart fail for a p of
// height 10 (0.5) but pass for height 12 (about 0.42). The lower bound on the side offsets rules
// out boxes that nearly share an edge: at width 10, left edges 3 to 74 columns apart pass.
bool IsNeighbour(const EdgeComponent& p, const EdgeComponent& r)
{
    const double topOffset = std::abs(p.top - r.top) / p.height;
    const double bottomOffset = std::abs(p.bottom - r.bottom) / p.height;
    const double heightRatio = p.height / r.height;
    const double widthRatio = p.width / r.width;
    const double leftOffset = std::abs(p.left - r.left) / p.width;
    const double rightOffset = std::abs(p.right - r.right) / p.width;
    return topOffset < 0.5 && bottomOffset < 0.5 && 0.5 < heightRatio && heightRatio < 2.2 &&
           0.25 < widthRatio && widthRatio < 4.0 && 0.2 < leftOffset && leftOffset < 7.5 &&
           0.2 < rightOffset && rightOffset < 7.5;
}

void NeighbourFilter(GrayView edgeImage, std::vector<EdgeComponent>& components,
                     LabelScratch& scratch)
{
    for (EdgeComponent& p : components) {
        if (p.removed)
            continue;
        bool found = false;
        // Components removed earlier in this pass no longer count, so losing one can leave a later
        // component without its neighbour.
        for (const EdgeComponent& r : components)
            found = found || (!r.removed && r.id != p.id && IsNeighbour(p, r));
        if (found)
            continue;
        EraseComponent(edgeImage, p.seedX, p.seedY, scratch);
        p.removed = true;
    }
    // Dropping waits until the walk is over, because erasing from the vector inside the loop would
    // invalidate the references and iterators in use.
    std::erase_if(components, [](const EdgeComponent& c) { return c.removed; });
}

// Grouping: numbering, then every group's candidate from a walk over all the members.
std::vector<PlateCandidate>
GroupCandidates(GrayView edgeImage, std::vector<EdgeComponent>& components, LabelScratch& scratch)
{
    // Old results are wiped first, so grouping does not depend on what an earlier filter stored. A
    // group of -1 means not numbered yet.
    for (EdgeComponent& c : components) {
        c.group = -1;
        c.peerCount = 0;
        c.keep = false;
    }
    int groupCount = 0;
    for (EdgeComponent& seed : components) {
        if (seed.removed)
            continue;
        // A seed already taken in by an earlier one keeps that number and extends the group; a new
        // number is given out just when it has none.
        if (seed.group == -1)
            seed.group = ++groupCount;
        for (EdgeComponent& q : components) {
            if (q.removed || !(std::abs(seed.bottom - q.bottom) / seed.height < 0.3 &&
                               std::abs(seed.top - q.top) / seed.height < 0.3 &&
                               std::abs(seed.left - q.left) / seed.width < 7.5))
                continue;
            // Overwrites a number from an earlier group, so a later seed can take members over.
            // The number also stays if this seed is erased below, which is how a group can end up
            // with no members.
            q.group = seed.group;
            ++seed.peerCount;
        }
        // The seed passes its own test, so this asks for at least two others.
        if (seed.peerCount < 3) {
            EraseComponent(edgeImage, seed.seedX, seed.seedY, scratch);
            seed.removed = true;
        }
    }
    std::erase_if(components, [](const EdgeComponent& c) { return c.removed; });
    const int imageWidth = edgeImage.width;
    const int imageHeight = edgeImage.height;
    std::vector<PlateCandidate> candidates;
    for (int groupId = 1; groupId <= groupCount; ++groupId) {
        PlateCandidate candidate;
        candidate.id = groupId;
        // The extremes start inside out so the first member replaces all four. A group without
        // members keeps these values, and they still go through the arithmetic below.
        int left = imageWidth, right = 0, top = 0, bottom = imageHeight;
        for (const EdgeComponent& q : components) {
            if (q.group != groupId)
                continue;
            ++candidate.memberCount;
            left = std::min(left, q.left);
            right = std::max(right, q.right);
            top = std::max(top, q.top);
            bottom = std::min(bottom, q.bottom);
        }
        candidate.left = left;
        candidate.right = right;
        candidate.top = top;
        candidate.bottom = bottom;
        // The first failing test names the reason, so a group both too wide and too tall is
        // reported as too wide.
        if (candidate.memberCount < 2)
            candidate.rejection = Rejection::TooFewMembers;
        else if (std::abs(right - left) > 0.7 * imageWidth)
            candidate.rejection = Rejection::GroupTooWide;
        else if (top - bottom > 0.5 * imageHeight)
            candidate.rejection = Rejection::GroupTooTall;
        candidate.valid = candidate.rejection == Rejection::None;
        // Taken from the members' own extent and truncated: 20 rows give 7. Each side below gets
        // the margin only if it fits there, independently of the other.
        const int margin = static_cast<int>((top - bottom) * 0.35);
        if (bottom - margin >= 0)
            candidate.bottom = bottom - margin;
        if (top + margin <= imageHeight)
            candidate.top = top + margin;
        // Measured after the margin, so the proportions are judged on the taller rectangle.
        const int w = candidate.right - candidate.left;
        const int h = candidate.top - candidate.bottom;
        if (h != 0 && static_cast<double>(w) / h < 5.95) {
            // The shift goes on both sides, so the rectangle grows by 2.6 times the missing
            // columns. For 60 by 34, 202 - 60 = 142 are missing, the shift is 184.6, and away from
            // the borders the width becomes 60 + 2 * 184 = 428.
            const double shift = 1.3 * (static_cast<int>(5.95 * h) - w);
            if (candidate.left - shift < 0)
                candidate.left = 0;
            else
                candidate.left -= static_cast<int>(shift);
            if (candidate.right + shift < imageWidth)
                candidate.right += static_cast<int>(shift);
            else
                candidate.right = imageWidth - 1;
        }
        candidates.push_back(candidate);
    }
    return candidates;
}

} // namespace all_pairs

// Random boxes crowded on a small canvas, with few distinct sizes and positions, so that many
// pairs fall exactly on a bound of some test and every window holds many components.
struct Crowd
{
    int width = 0;
    int height = 0;
    std::vector<EdgeComponent> components;
};

// Builds a crowd from the seed alone, so a failing test parameter can be run again with the same
// boxes under the same standard library.
Crowd MakeCrowd(unsigned seed)
{
    std::mt19937 random(seed);
    // Both ends are included.
    const auto uniform = [&](int lo, int hi) {
        return std::uniform_int_distribution<int>(lo, hi)(random);
    };
    Crowd crowd;
    crowd.width = uniform(40, 400);
    crowd.height = uniform(30, 200);
    // About one crowd in four has at most four components, which covers the empty list and lists
    // too short for any group.
    const int count = uniform(0, 3) == 0 ? uniform(0, 4) : uniform(5, 600);
    std::vector<Box> boxes;
    for (int i = 0; i < count; ++i) {
        // mostly small characters, now and then one several times their size
        const bool large = uniform(0, 15) == 0;
        const int h = large ? uniform(7, crowd.height) : uniform(7, 24);
        const int w = large ? uniform(4, crowd.width / 2) : uniform(4, 20);
        // The braces guarantee that the left edge is drawn before the bottom one, which keeps the
        // random sequence fixed. The ranges keep the whole box on the canvas.
        boxes.push_back({uniform(0, std::max(0, crowd.width - w)),
                         uniform(0, std::max(0, crowd.height - h)), w, h});
    }
    crowd.components = MakeComponents(boxes);
    // The outline counts from MakeComponents would pass the 0.8 density test for boxes of these
    // sizes, so random counts are needed to make some fail.
    for (EdgeComponent& c : crowd.components)
        c.pixelCount = uniform(4, 3 * static_cast<int>(c.height + c.width));
    return crowd;
}

void ExpectSameComponents(const std::vector<EdgeComponent>& actual,
                          const std::vector<EdgeComponent>& expected)
{
    // A fatal failure leaves just this helper, which is enough to keep the loop from reading past
    // the shorter list.
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
        SCOPED_TRACE("component " + std::to_string(i));
        EXPECT_EQ(actual[i].id, expected[i].id);
        EXPECT_EQ(actual[i].keep, expected[i].keep);
        EXPECT_EQ(actual[i].removed, expected[i].removed);
        EXPECT_EQ(actual[i].group, expected[i].group);
        EXPECT_EQ(actual[i].pixelCount, expected[i].pixelCount);
        EXPECT_EQ(actual[i].peerCount, expected[i].peerCount);
    }
}

struct PeerBounds
{
    double widthMin, heightMax, heightMin;
};

class FiltersMatchAllPairsTest : public testing::TestWithParam<unsigned>
{};

TEST_P(FiltersMatchAllPairsTest, PeerSizeFilterKeepsTheSameComponents)
{
    Crowd crowd = MakeCrowd(GetParam());
    // a few components already out of the list or cleared, which no walk may count
    for (std::size_t i = 0; i < crowd.components.size(); i += 7)
        crowd.components[i].keep = false;
    // Starting at 3 in steps of 11 meets the steps of 7 at index 14, so larger crowds also hold a
    // component that is both cleared and removed.
    for (std::size_t i = 3; i < crowd.components.size(); i += 11)
        crowd.components[i].removed = true;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Besides ordinary bounds, the list has a single exact ratio, a height range with its ends
    // swapped that admits nothing, a range that admits practically every height, and NaN in each
    // position.
    for (const PeerBounds& b :
         {PeerBounds{0.1, 1.5, 0.6}, PeerBounds{1.0, 1.0, 1.0}, PeerBounds{0.9, 1.1, 0.95},
          PeerBounds{0.5, 0.8, 1.2}, PeerBounds{-1.0, 1e9, -1e9}, PeerBounds{nan, 1.5, 0.6},
          PeerBounds{0.1, nan, 0.6}, PeerBounds{0.1, 1.5, nan}}) {
        SCOPED_TRACE(testing::Message() << b.widthMin << " " << b.heightMax << " " << b.heightMin);
        // Fresh copies for each set of bounds, since the filters write keep into their input.
        std::vector<EdgeComponent> expected = crowd.components;
        std::vector<EdgeComponent> actual = crowd.components;
        all_pairs::PeerSizeFilter(expected, b.widthMin, b.heightMax, b.heightMin);
        PeerSizeFilter(actual, b.widthMin, b.heightMax, b.heightMin);
        ExpectSameComponents(actual, expected);
    }
}

// A filter that erases, run on two copies of a crowd, each drawn on its own image: the all-pairs
// filter on one, the one through the index on the other.
struct ErasingRuns
{
    explicit ErasingRuns(const Crowd& crowd)
        : expected(crowd.components), actual(crowd.components),
          expectedImage(DrawComponents(crowd.width, crowd.height, expected)),
          actualImage(DrawComponents(crowd.width, crowd.height, actual))
    {}
    void ExpectSame() const
    {
        ExpectSameComponents(actual, expected);
        // Outlines in a crowd may touch, so erasing one component can clear pixels of another. The
        // comparison still holds because both images start out equal.
        EXPECT_EQ(actualImage.rows(), expectedImage.rows());
    }

    // The lists must stay declared before the images: members are initialised in declaration
    // order, and the images are drawn from the lists.
    std::vector<EdgeComponent> expected;
    std::vector<EdgeComponent> actual;
    test::DrawnImage expectedImage;
    test::DrawnImage actualImage;
};

TEST_P(FiltersMatchAllPairsTest, NeighbourFilterErasesTheSameComponents)
{
    ErasingRuns runs(MakeCrowd(GetParam()));
    // One scratch serves both versions in turn, so the second also runs on memory the first has
    // used.
    LabelScratch scratch;

    all_pairs::NeighbourFilter(runs.expectedImage.view(), runs.expected, scratch);
    NeighbourFilter(runs.actualImage.view(), runs.actual, scratch);

    runs.ExpectSame();
}

TEST_P(FiltersMatchAllPairsTest, GroupingGivesTheSameGroupsAndCandidates)
{
    ErasingRuns runs(MakeCrowd(GetParam()));
    LabelScratch scratch;

    const std::vector<PlateCandidate> expectedCandidates =
        all_pairs::GroupCandidates(runs.expectedImage.view(), runs.expected, scratch);
    const std::vector<PlateCandidate> candidates =
        GroupCandidates(runs.actualImage.view(), runs.actual, scratch);

    runs.ExpectSame();
    ASSERT_EQ(candidates.size(), expectedCandidates.size());
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        SCOPED_TRACE("candidate " + std::to_string(i + 1));
        const PlateCandidate& a = candidates[i];
        const PlateCandidate& e = expectedCandidates[i];
        // The rectangle is compared for invalid candidates too, so even a group without members
        // must go through the same arithmetic.
        EXPECT_EQ(
            std::tie(a.id, a.memberCount, a.valid, a.rejection, a.left, a.right, a.top, a.bottom),
            std::tie(e.id, e.memberCount, e.valid, e.rejection, e.left, e.right, e.top, e.bottom));
    }
}

// The end of the range is exclusive, giving seeds 1 to 200.
INSTANTIATE_TEST_SUITE_P(Crowds, FiltersMatchAllPairsTest, testing::Range(1u, 201u));

TEST(VisitWindowTest, VisitsExactlyTheWindowRowByRowAndStopsWhenAsked)
{
    // A 6 x 6 grid with rows 10 apart and columns 3 apart. Columns are added from right to left,
    // so the ascending items expected below require the index to put them in order.
    std::vector<PointIndex::Entry> entries;
    for (int row = 0; row < 6; ++row)
        for (int column = 5; column >= 0; --column)
            entries.push_back({row * 10, column * 3, row * 6 + column});
    const PointIndex index = BuildPointIndex(entries);
    const auto visited = [&](long long r0, long long r1, long long c0, long long c1, int stopAt) {
        std::vector<int> items;
        // The callback receives a position in index.entries, not the item, and returns true to end
        // the walk.
        VisitWindow(index, r0, r1, c0, c1, [&](std::size_t e) {
            items.push_back(index.entries[e].item);
            return index.entries[e].item == stopAt;
        });
        return items;
    };
    // Both ends of a window are inclusive: rows 10 and 20 with columns 3 and 6 give items 7, 8, 13
    // and 14. The next window lies between two rows and finds nothing.
    EXPECT_EQ(visited(10, 20, 3, 6, -1), (std::vector<int>{7, 8, 13, 14}));
    EXPECT_EQ(visited(11, 19, 0, 100, -1), std::vector<int>{});
    EXPECT_EQ(visited(-1000, 0, -1000, 0, -1), std::vector<int>{0});
    // 1e10 does not fit in 32 bits, so the bounds have to stay long long all the way through.
    EXPECT_EQ(visited(50, 1e10, 15, 1e10, -1), (std::vector<int>{35}));
    // The entry that asks to stop has itself been visited, so 13 is still in the list.
    EXPECT_EQ(visited(0, 50, 0, 15, 13),
              (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}));
    // An empty index has no entry to offer the callback, so nothing stops the walk and the result
    // is false.
    EXPECT_FALSE(VisitWindow(BuildPointIndex({}), -5, 5, -5, 5, [](std::size_t) { return true; }));
}

} // namespace
} // namespace platelocate
