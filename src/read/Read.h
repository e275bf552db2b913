#pragma once

// The plate reader: a convolutional network reads a plate's crop as a row of per-column
// character scores (CTC: one class per character and a blank). This header holds the pure
// parts around the network, so that they can be tested on hand-made arrays: the numbers of the
// model, the crop, the decoding of the scores into texts and the region's patterns.
// PlateReader.cpp runs the network.

#include "learned/OnnxMetadata.h"
#include "platelocate/platelocate.hpp"
#include "platelocate/reader.hpp"

#include <cstddef>
#include <cstdint>
#include <map>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

namespace platelocate {

constexpr int BEAM_WIDTH = 16;          // prefixes kept at each column by the decoding
constexpr double MIN_CLASS_PROB = 1e-3; // rarer characters do not extend a prefix at a column
// A reading that follows the region's patterns replaces the network's first, which does not,
// only when it is at least this probable relative to it.
constexpr double MIN_PATTERN_RATIO = 0.01;

// The numbers the network was trained with, written by the training tool into the model's
// metadata under these keys.
struct ReaderContract
{
    int inputWidth = 0;    // "input_width": the crop as the network sees it, in pixels
    int inputHeight = 0;   // "input_height"
    int inputChannels = 0; // "input_channels": 1 (gray) or 3 (B, G, R)
    // "pixel_scale", "pixel_offset": the network sees pixel * scale + offset
    double pixelScale = 0;
    double pixelOffset = 0;
    // "margin_x", "margin_y": the box is widened on each side by these fractions of its width
    // and height before it is scaled to the input
    double marginX = 0;
    double marginY = 0;
    // "alphabet" and "blank": the output classes are the alphabet's characters in order, with
    // the blank inserted at index `blank`; `classes` spells them with '_' for the blank
    std::string classes;
    int blank = 0;
};

// The contract in a model's metadata entries (ReadOnnxMetadata), a later entry of a key
// replacing an earlier one. Returns an empty string when every key is present and in range,
// otherwise why not (a missing key, a value that is no number or out of range, an alphabet
// other than unique characters of A-Z and 0-9), leaving `contract` alone.
std::string ContractFromMetadata(const std::vector<MetadataEntry>& entries,
                                 ReaderContract& contract);

// The pixels of the photograph that CropPlate reads for `box`: the widened box, one more pixel
// on each side, inside the photograph.
cv::Rect CropWindow(const cv::Rect& box, cv::Size photoSize, const ReaderContract& contract);

// The picture the network reads for `box` (at least 1 x 1, overlapping the photograph) of an
// 8-bit BGR photograph: the box widened by the contract's margins and scaled to its input size,
// one or three channels as it wants. A box at least twice the input in a direction is first
// shrunk by pixel area by a whole factor in that direction, so that every pixel counts; the rest
// is bilinear. What lies outside
// the photograph repeats its border. Only the pixels of CropWindow are read, so cropping the
// window's pixels with the box moved by the window's corner gives the same picture.
cv::Mat CropPlate(const cv::Mat& bgr, const cv::Rect& box, const ReaderContract& contract);

// The network's input for a crop of CropPlate: 1 x channels x height x width CV_32F.
cv::Mat MakeReaderBlob(const cv::Mat& crop, const ReaderContract& contract);

// Log-probabilities (columns x classes, CV_32F) from the network's scores, classes x columns
// (CV_32F, continuous), by a softmax over the classes of each column.
cv::Mat LogSoftmaxColumns(const cv::Mat& scores);

// Which texts a decoding may give: every text of one of `patterns`, each a string of 'L'
// (a letter), 'D' (a digit) and 'X' (either). No patterns allow any text.
struct TextFilter
{
    std::vector<std::string> patterns; // at most 64

    bool allowsPrefix(const std::string& prefix) const;
    // The first pattern that `text` follows, or null.
    const std::string* patternOf(const std::string& text) const;

    // Sets of patterns as bits (bit i: patterns[i]), for a decoding that grows its texts one
    // character at a time: every pattern, those of `patterns` that allow `character` at
    // `position`, and the first of `patterns` exactly `length` long.
    std::uint64_t all() const;
    std::uint64_t following(std::uint64_t patterns, int position, char character) const;
    const std::string* patternAt(std::uint64_t patterns, int length) const;
};

// The region's patterns (none for PlateRegion::Any).
const TextFilter& RegionFilter(PlateRegion region);

// CTC prefix beam search over `logProbs` (columns x classes, CV_32F): the most probable texts
// with their probabilities (the sum over every path through the columns that gives the text),
// best first, at most `count`, keeping BEAM_WIDTH prefixes at each column. With a filter, only
// texts it allows are given (possibly none). Classes of a probability under MIN_CLASS_PROB at a
// column do not extend a prefix there.
std::vector<TextCandidate> DecodeTexts(const cv::Mat& logProbs, const ReaderContract& contract,
                                       int count, const TextFilter& filter = {});

// The reading of a plate from the network's log-probabilities: the first unfiltered text,
// replaced by the best one that follows the region's patterns when the first does not.
PlateText ReadScores(const cv::Mat& logProbs, const ReaderContract& contract, PlateRegion region);

// A plate followed through consecutive analysed frames of a video, read once by vote.
struct PlateTrack
{
    std::int64_t firstFrame = 0;
    std::int64_t lastFrame = 0;
    int frames = 0;   // the analysed frames it was seen in
    cv::Rect box;     // its box in the last of them
    std::string text; // the text the frames voted for
    float score = 0;  // that text's probability summed over the frames, over their number
    int agreeing = 0; // frames whose own text was that one
};

// A plate of one analysed frame continues a track of the one before when their boxes overlap by
// at least this IoU (the best overlaps first, each box in one track at most).
constexpr double TRACK_IOU = 0.3;

// Follows the read plates of a video's analysed frames, given in frame order, and votes on each
// track's text. Every frame gives each of its readings (the text and its alternatives) its
// probability, and the text of the largest sum wins (equal sums: the smaller text); with a
// region, as for one frame, the best text that follows its patterns wins instead when the
// winner does not and that one's sum is at least MIN_PATTERN_RATIO of the winner's. A track
// ends at the first analysed frame that does not continue it, and only the open tracks are
// kept, so a live source costs no more memory the longer it runs.
class FrameVote
{
public:
    explicit FrameVote(PlateRegion region = PlateRegion::Any) : region_(region) {}
    // Adds a frame; returns the tracks it ended, in the order they began.
    std::vector<PlateTrack> add(std::int64_t frame, const std::vector<Plate>& plates);
    // Ends the open tracks after the last frame; returns them in the order they began.
    std::vector<PlateTrack> finish();

private:
    struct Votes
    {
        PlateTrack track;
        std::map<std::string, double> sums; // per text, its probabilities summed
        std::map<std::string, int> firsts;  // per text, the frames that read it first
    };
    PlateTrack Result(const Votes& votes) const;

    PlateRegion region_;
    std::vector<Votes> open_; // the tracks the last frame continued or began, in that order
};

} // namespace platelocate
