#pragma once

#include "DrawnImage.h"
#include "rough/Rough.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace platelocate::test {

// The box of a component: columns left..left+width-1, rows bottom..bottom+height-1.
struct Box
{
    int left = 0;
    int bottom = 0;
    int width = 0;
    int height = 0;
};

// Pixels of the outline of a box, which is what DrawOutline draws.
inline int OutlinePixels(const Box& b)
{
    return b.width < 2 || b.height < 2 ? b.width * b.height : 2 * (b.width + b.height) - 4;
}

// A record as labelling makes it for the outline of the box; the seed is its first pixel.
inline EdgeComponent MakeComponent(int id, const Box& b)
{
    EdgeComponent c;
    c.id = id;
    c.pixelCount = OutlinePixels(b);
    c.seedX = b.left;
    c.seedY = b.bottom;
    c.left = b.left;
    c.right = b.left + b.width - 1;
    c.bottom = b.bottom;
    c.top = b.bottom + b.height - 1;
    c.width = b.width;
    c.height = b.height;
    return c;
}

// Records with ids 1, 2, ... in the order of the boxes.
inline std::vector<EdgeComponent> MakeComponents(const std::vector<Box>& boxes)
{
    std::vector<EdgeComponent> components;
    for (const Box& b : boxes)
        components.push_back(MakeComponent(static_cast<int>(components.size()) + 1, b));
    return components;
}

inline void DrawOutline(DrawnImage& image, const EdgeComponent& c)
{
    image.fill(c.left, c.bottom, c.right, c.bottom);
    image.fill(c.left, c.top, c.right, c.top);
    image.fill(c.left, c.bottom, c.left, c.top);
    image.fill(c.right, c.bottom, c.right, c.top);
}

// A blank image with the outline of every component drawn on it.
inline DrawnImage DrawComponents(int width, int height, const std::vector<EdgeComponent>& list)
{
    DrawnImage image(width, height);
    for (const EdgeComponent& c : list)
        DrawOutline(image, c);
    return image;
}

// Compares what grouping decides; an invalid record's rectangle is never used, so only a valid
// one's is compared.
inline void ExpectCandidate(const PlateCandidate& actual, const PlateCandidate& expected)
{
    EXPECT_EQ(actual.id, expected.id);
    EXPECT_EQ(actual.memberCount, expected.memberCount);
    EXPECT_EQ(actual.valid, expected.valid);
    EXPECT_EQ(actual.rejection, expected.rejection);
    if (expected.valid) {
        EXPECT_EQ(actual.left, expected.left);
        EXPECT_EQ(actual.right, expected.right);
        EXPECT_EQ(actual.bottom, expected.bottom);
        EXPECT_EQ(actual.top, expected.top);
    }
}

inline void ExpectCandidates(const std::vector<PlateCandidate>& actual,
                             const std::vector<PlateCandidate>& expected)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
        SCOPED_TRACE("candidate " + std::to_string(i + 1));
        ExpectCandidate(actual[i], expected[i]);
    }
}

inline std::vector<int> IdsOf(const std::vector<EdgeComponent>& components)
{
    std::vector<int> ids;
    for (const EdgeComponent& c : components)
        ids.push_back(c.id);
    return ids;
}

// After a filter that erases and drops components: the list holds exactly the survivors, in
// list order, and the image exactly their outlines.
inline void ExpectSurvivors(const DrawnImage& image, const std::vector<EdgeComponent>& components,
                            const std::vector<Box>& boxes, const std::vector<int>& survivors)
{
    EXPECT_EQ(IdsOf(components), survivors);
    std::vector<EdgeComponent> kept;
    for (const EdgeComponent& e : MakeComponents(boxes))
        for (int id : survivors)
            if (e.id == id)
                kept.push_back(e);
    EXPECT_EQ(image.rows(), DrawComponents(image.width(), image.height(), kept).rows());
    EXPECT_TRUE(image.guardsIntact());
}

} // namespace platelocate::test
