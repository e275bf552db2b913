/*
 * Follows plates from frame to frame by the overlap of their boxes and votes on the text of each.
 * Every call of add extends the open tracks that find a plate, returns those that do not as ended,
 * and opens tracks for the readings left over. The votes are settled only when a track ends, so
 * finish must be called after the last frame to get the tracks still open.
 */
#include "read/Read.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace platelocate {

namespace {

constexpr std::size_t NO_PLATE = std::numeric_limits<std::size_t>::max();

// Intersection over union: two 10 x 10 boxes shifted sideways by 5 share 50 of 150 pixels, which
// gives 1/3. Two empty boxes give 0 rather than a division by zero.
double Overlap(const cv::Rect& a, const cv::Rect& b)
{
    const std::int64_t inter = (a & b).area();
    const std::int64_t all = static_cast<std::int64_t>(a.area()) + b.area() - inter;
    return all > 0 ? static_cast<double>(inter) / static_cast<double>(all) : 0.0;
}

} // namespace

std::vector<PlateTrack> FrameVote::add(std::int64_t frame, const std::vector<Plate>& plates)
{
    // the pairs of an open track and a read plate, best overlap first
    struct Pair
    {
        double iou;
        std::size_t open, plate;
    };
    std::vector<Pair> pairs;
    for (std::size_t o = 0; o < open_.size(); ++o)
        for (std::size_t p = 0; p < plates.size(); ++p)
            if (plates[p].reading) {
                const double iou = Overlap(open_[o].track.box, plates[p].box());
                if (iou >= TRACK_IOU)
                    pairs.push_back({iou, o, p});
            }
    // Stable, so that pairs of equal overlap keep their order by track, then by plate, and the
    // same input gives the same matches.
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const Pair& a, const Pair& b) { return a.iou > b.iou; });
    std::vector<std::size_t> plateOf(open_.size(), NO_PLATE);
    std::vector<bool> taken(plates.size(), false);
    // Greedy matching: the best remaining pair wins, and a track or plate once used is skipped in
    // later pairs.
    for (const Pair& pair : pairs)
        if (plateOf[pair.open] == NO_PLATE && !taken[pair.plate]) {
            plateOf[pair.open] = pair.plate;
            taken[pair.plate] = true;
        }

    const auto count = [&](Votes& votes, const Plate& plate) {
        PlateTrack& track = votes.track;
        track.lastFrame = frame;
        ++track.frames;
        track.box = plate.box();
        // Alternatives add to the same sums as first readings, so a text that is often second can
        // still win.
        votes.sums[plate.reading->text] += plate.reading->score;
        for (const TextCandidate& other : plate.reading->alternatives)
            votes.sums[other.text] += other.score;
        ++votes.firsts[plate.reading->text];
    };
    std::vector<PlateTrack> ended;
    std::vector<Votes> open;
    for (std::size_t o = 0; o < open_.size(); ++o) {
        // One frame without a match ends a track; the plate's next reading starts a new one.
        if (plateOf[o] == NO_PLATE) {
            ended.push_back(Result(open_[o]));
            continue;
        }
        count(open_[o], plates[plateOf[o]]);
        open.push_back(std::move(open_[o]));
    }
    // Plates without a reading were never paired and open nothing here.
    for (std::size_t p = 0; p < plates.size(); ++p)
        if (plates[p].reading && !taken[p]) {
            open.emplace_back();
            open.back().track.firstFrame = frame;
            count(open.back(), plates[p]);
        }
    open_ = std::move(open);
    return ended;
}

std::vector<PlateTrack> FrameVote::finish()
{
    std::vector<PlateTrack> ended;
    for (const Votes& votes : open_)
        ended.push_back(Result(votes));
    open_.clear();
    return ended;
}

PlateTrack FrameVote::Result(const Votes& votes) const
{
    // the maps hold the texts in order, so that the first of equal sums is the smaller text
    const auto larger = [](const auto& a, const auto& b) { return a.second < b.second; };
    // The sums must not be empty, as `best` is dereferenced below; add counts a reading into every
    // track it opens.
    auto best = std::max_element(votes.sums.begin(), votes.sums.end(), larger);
    const TextFilter& filter = RegionFilter(region_);
    if (!filter.patterns.empty() && filter.patternOf(best->first) == nullptr) {
        auto fitting = votes.sums.end();
        for (auto it = votes.sums.begin(); it != votes.sums.end(); ++it)
            if (filter.patternOf(it->first) != nullptr &&
                (fitting == votes.sums.end() || it->second > fitting->second))
                fitting = it;
        // A text that fits one of the region's patterns displaces a leader that fits none only if
        // its sum reaches MIN_PATTERN_RATIO of the leader's.
        if (fitting != votes.sums.end() && fitting->second >= MIN_PATTERN_RATIO * best->second)
            best = fitting;
    }
    PlateTrack track = votes.track;
    track.text = best->first;
    // Divided by all frames of the track, so a frame that lacks the text counts as 0: scores of
    // 0.9 and 0.6 over 3 frames give 0.5.
    track.score = static_cast<float>(best->second / track.frames);
    const auto agreeing = votes.firsts.find(best->first);
    // A text that won through alternatives alone was never a first reading and has no entry.
    track.agreeing = agreeing == votes.firsts.end() ? 0 : agreeing->second;
    return track;
}

} // namespace platelocate
