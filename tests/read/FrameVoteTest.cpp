#include "read/Read.h"

#include <gtest/gtest.h>

namespace platelocate {
namespace {

// A plate at `box` read as `text` with `score`, and other readings after it.
Plate Read(const cv::Rect& box, const std::string& text, float score,
           const std::vector<TextCandidate>& others = {})
{
    Plate plate;
    plate.clipped = box;
    plate.reading.emplace();
    plate.reading->text = text;
    plate.reading->score = score;
    plate.reading->alternatives = others;
    return plate;
}

std::vector<std::int64_t> FirstFrames(const std::vector<PlateTrack>& tracks)
{
    std::vector<std::int64_t> firsts;
    for (const PlateTrack& track : tracks)
        firsts.push_back(track.firstFrame);
    return firsts;
}

const cv::Rect AT(100, 100, 100, 25);

TEST(FrameVoteTest, ATrackTakesTheTextOfMostProbabilityOverItsFrames)
{
    FrameVote vote;
    EXPECT_TRUE(vote.add(3, {Read(AT, "AB123", 0.6f, {{"A8123", 0.3f}})}).empty());
    EXPECT_TRUE(
        vote.add(4, {Read(AT + cv::Point(5, 2), "A8123", 0.5f, {{"AB123", 0.4f}})}).empty());
    EXPECT_TRUE(vote.add(5, {Read(AT + cv::Point(10, 4), "AB123", 0.7f)}).empty());
    const std::vector<PlateTrack> tracks = vote.finish();
    ASSERT_EQ(tracks.size(), 1u);
    EXPECT_EQ(tracks[0].text, "AB123");
    EXPECT_NEAR(tracks[0].score, (0.6 + 0.4 + 0.7) / 3, 1e-6);
    EXPECT_EQ(tracks[0].agreeing, 2);
    EXPECT_EQ(tracks[0].frames, 3);
    EXPECT_EQ(tracks[0].firstFrame, 3);
    EXPECT_EQ(tracks[0].lastFrame, 5);
    EXPECT_EQ(tracks[0].box, AT + cv::Point(10, 4));
    EXPECT_TRUE(vote.finish().empty());
}

// A jump, a frame without the plate or with it unread ends its track, given back by the frame
// that ends it.
TEST(FrameVoteTest, ATrackEndsAtTheFirstFrameThatDoesNotContinueIt)
{
    const cv::Rect away = AT + cv::Point(80, 0); // IoU 0.11 with AT: another plate
    Plate unread = Read(away, "AAA", 0.9f);
    unread.reading.reset();
    FrameVote vote;
    EXPECT_TRUE(vote.add(0, {Read(AT, "AAA", 0.9f)}).empty());
    EXPECT_EQ(FirstFrames(vote.add(1, {Read(away, "AAA", 0.9f)})), (std::vector<std::int64_t>{0}));
    EXPECT_EQ(FirstFrames(vote.add(2, {})), (std::vector<std::int64_t>{1}));
    EXPECT_TRUE(vote.add(3, {Read(away, "AAA", 0.9f)}).empty());
    EXPECT_EQ(FirstFrames(vote.add(4, {unread})), (std::vector<std::int64_t>{3}));
    EXPECT_TRUE(vote.add(5, {Read(away, "AAA", 0.9f)}).empty());
    EXPECT_EQ(FirstFrames(vote.finish()), (std::vector<std::int64_t>{5}));
}

TEST(FrameVoteTest, PlatesContinueTheTracksTheyOverlapMost)
{
    const cv::Rect left(0, 0, 100, 25), right(120, 0, 100, 25);
    FrameVote vote;
    vote.add(0, {Read(left, "LEFT", 0.8f), Read(right, "RIGHT", 0.8f)});
    // in the other order, each a little to the right (overlapping its neighbour's track too):
    // each continues its own
    vote.add(1, {Read(right + cv::Point(10, 0), "RIGHT", 0.8f),
                 Read(left + cv::Point(10, 0), "LEFT", 0.8f)});
    // a new plate begins a track after the open ones, which end in the order they began
    vote.add(2, {Read(AT, "NEW", 0.8f), Read(right + cv::Point(20, 0), "RIGHT", 0.8f),
                 Read(left + cv::Point(20, 0), "LEFT", 0.8f)});
    const std::vector<PlateTrack> tracks = vote.finish();
    ASSERT_EQ(tracks.size(), 3u);
    EXPECT_EQ(tracks[0].text, "LEFT");
    EXPECT_EQ(tracks[0].frames, 3);
    EXPECT_EQ(tracks[1].text, "RIGHT");
    EXPECT_EQ(tracks[1].frames, 3);
    EXPECT_EQ(tracks[2].text, "NEW");
    EXPECT_EQ(tracks[2].firstFrame, 2);
}

TEST(FrameVoteTest, EqualSumsGiveTheSmallerText)
{
    FrameVote vote;
    vote.add(0, {Read(AT, "ZZ1", 0.5f, {{"AA1", 0.5f}})});
    const std::vector<PlateTrack> tracks = vote.finish();
    ASSERT_EQ(tracks.size(), 1u);
    EXPECT_EQ(tracks[0].text, "AA1");
    EXPECT_EQ(tracks[0].agreeing, 0);
}

// With a region the vote prefers a text that fits its patterns, as the reading of one frame
// does, unless that one is too improbable beside the winner.
TEST(FrameVoteTest, WithARegionTheBestTextThatFitsWins)
{
    struct Case
    {
        PlateRegion region;
        float fitting; // the sum of ABC1234, a Brazilian plate, beside 0.9 for ABC123
        const char* text;
    };
    for (const Case& c :
         {Case{PlateRegion::Br, 0.2f, "ABC1234"}, Case{PlateRegion::Br, 0.005f, "ABC123"},
          Case{PlateRegion::Any, 0.2f, "ABC123"}}) {
        FrameVote vote(c.region);
        vote.add(0, {Read(AT, "ABC123", 0.5f, {{"ABC1234", c.fitting / 2}})});
        vote.add(1, {Read(AT, "ABC123", 0.4f, {{"ABC1234", c.fitting / 2}})});
        const std::vector<PlateTrack> tracks = vote.finish();
        ASSERT_EQ(tracks.size(), 1u);
        EXPECT_EQ(tracks[0].text, c.text) << RegionName(c.region) << " " << c.fitting;
    }
}

} // namespace
} // namespace platelocate
