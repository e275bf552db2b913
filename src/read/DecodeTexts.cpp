#include "read/Read.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <limits>
#include <unordered_map>

namespace platelocate {

namespace {

constexpr double NEVER = -std::numeric_limits<double>::infinity();

// log(exp(a) + exp(b)) without overflow.
double LogAdd(double a, double b)
{
    if (a == NEVER)
        return b;
    if (b == NEVER)
        return a;
    const double high = std::max(a, b);
    return high + std::log1p(std::exp(std::min(a, b) - high));
}

// The prefixes met in a decoding, each a node that extends its parent by one character, with
// the patterns of the filter it still follows (a bit per pattern, in the filter's order).
class PrefixTree
{
public:
    explicit PrefixTree(const TextFilter& filter) : filter_(filter)
    {
        nodes_.push_back({-1, 0, 0, filter.patterns.empty() ? 0 : filter.all()});
    }

    // The node of `node`'s prefix followed by `character` (class `index`), or -1 when the
    // filter allows no text that starts so.
    int child(int node, int index, char character)
    {
        const auto [at, added] =
            children_.try_emplace(static_cast<std::uint64_t>(node) << 8 | index, -1);
        if (added) {
            const Node& parent = nodes_[node];
            const std::uint64_t follows =
                filter_.patterns.empty()
                    ? 0
                    : filter_.following(parent.patterns, parent.length, character);
            if (filter_.patterns.empty() || follows != 0) {
                at->second = static_cast<int>(nodes_.size());
                nodes_.push_back({node, character, parent.length + 1, follows});
            }
        }
        return at->second;
    }

    char last(int node) const { return nodes_[node].character; }
    std::size_t size() const { return nodes_.size(); }

    std::string text(int node) const
    {
        std::string text(static_cast<std::size_t>(nodes_[node].length), ' ');
        for (; node > 0; node = nodes_[node].parent)
            text[static_cast<std::size_t>(nodes_[node].length - 1)] = nodes_[node].character;
        return text;
    }

    // Whether the prefix is a whole text the filter allows.
    bool complete(int node) const
    {
        return filter_.patterns.empty() ||
               filter_.patternAt(nodes_[node].patterns, nodes_[node].length) != nullptr;
    }

private:
    struct Node
    {
        int parent;
        char character;
        int length;
        std::uint64_t patterns;
    };
    const TextFilter& filter_;
    std::vector<Node> nodes_;
    std::unordered_map<std::uint64_t, int> children_; // (node, class) -> child, -1 if refused
};

// A prefix of the decoding, with the log-probabilities of the paths that give it and end in a
// blank or in its last character.
struct Beam
{
    int node = 0;
    double blank = NEVER;
    double character = NEVER;

    double total() const { return LogAdd(blank, character); }
};

// The prefixes of the next column, each once, found by their node.
class NextBeams
{
public:
    Beam& entry(int node)
    {
        if (static_cast<std::size_t>(node) >= slots_.size())
            slots_.resize(static_cast<std::size_t>(node) + 1, -1);
        int& slot = slots_[static_cast<std::size_t>(node)];
        if (slot < 0) {
            slot = static_cast<int>(beams_.size());
            beams_.push_back({node});
        }
        return beams_[static_cast<std::size_t>(slot)];
    }

    // The beams of the column, for ranking; the next column starts empty.
    std::vector<Beam>& beams() { return beams_; }
    void clear()
    {
        for (const Beam& beam : beams_)
            slots_[static_cast<std::size_t>(beam.node)] = -1;
        beams_.clear();
    }

private:
    std::vector<Beam> beams_;
    std::vector<int> slots_; // per node, its place in beams_ or -1
};

// Best first; equal ones by text, so that both sides of the model order them alike.
void RankBeams(std::vector<Beam>& beams, const PrefixTree& tree)
{
    std::sort(beams.begin(), beams.end(), [&](const Beam& a, const Beam& b) {
        const double ta = a.total(), tb = b.total();
        return ta != tb ? ta > tb : tree.text(a.node) < tree.text(b.node);
    });
}

} // namespace

cv::Mat LogSoftmaxColumns(const cv::Mat& scores)
{
    assert(scores.type() == CV_32F && scores.dims == 2 && scores.isContinuous());
    const int classes = scores.rows, columns = scores.cols;
    cv::Mat logProbs(columns, classes, CV_32F);
    for (int t = 0; t < columns; ++t) {
        float high = -std::numeric_limits<float>::infinity();
        for (int c = 0; c < classes; ++c)
            high = std::max(high, scores.at<float>(c, t));
        double sum = 0;
        for (int c = 0; c < classes; ++c)
            sum += std::exp(static_cast<double>(scores.at<float>(c, t) - high));
        const float logSum = high + static_cast<float>(std::log(sum));
        for (int c = 0; c < classes; ++c)
            logProbs.at<float>(t, c) = scores.at<float>(c, t) - logSum;
    }
    return logProbs;
}

std::vector<TextCandidate> DecodeTexts(const cv::Mat& logProbs, const ReaderContract& contract,
                                       int count, const TextFilter& filter)
{
    const int classes = static_cast<int>(contract.classes.size());
    assert(logProbs.type() == CV_32F && logProbs.dims == 2 && logProbs.cols == classes);
    const double minimum = std::log(MIN_CLASS_PROB);
    PrefixTree tree(filter);
    std::vector<Beam> beams{{0, 0.0, NEVER}};
    NextBeams next;
    for (int t = 0; t < logProbs.rows; ++t) {
        const float* column = logProbs.ptr<float>(t);
        for (const Beam& beam : beams) {
            const double total = beam.total();
            Beam& same = next.entry(beam.node);
            same.blank = LogAdd(same.blank, total + column[contract.blank]);
            for (int c = 0; c < classes; ++c) {
                if (c == contract.blank || !(column[c] >= minimum))
                    continue;
                const char character = contract.classes[c];
                const bool repeated = beam.node != 0 && tree.last(beam.node) == character;
                if (repeated) { // the character again without a blank between: the same prefix
                    Beam& kept = next.entry(beam.node);
                    kept.character = LogAdd(kept.character, beam.character + column[c]);
                }
                // a repeated character starts a new one only after a blank
                const double before = repeated ? beam.blank : total;
                if (before == NEVER)
                    continue;
                const int longer = tree.child(beam.node, c, character);
                if (longer >= 0) {
                    Beam& extended = next.entry(longer);
                    extended.character = LogAdd(extended.character, before + column[c]);
                }
            }
        }
        std::vector<Beam>& ranked = next.beams();
        RankBeams(ranked, tree);
        while (!ranked.empty() && ranked.back().total() == NEVER) // impossible after all
            ranked.pop_back();
        beams.assign(ranked.begin(),
                     ranked.begin() + std::min<std::ptrdiff_t>(BEAM_WIDTH, ranked.size()));
        next.clear();
    }
    std::vector<TextCandidate> texts;
    for (const Beam& beam : beams) {
        if (static_cast<int>(texts.size()) == count)
            break;
        if (tree.complete(beam.node))
            texts.push_back({tree.text(beam.node), static_cast<float>(std::exp(beam.total()))});
    }
    return texts;
}

PlateText ReadScores(const cv::Mat& logProbs, const ReaderContract& contract, PlateRegion region)
{
    std::vector<TextCandidate> texts = DecodeTexts(logProbs, contract, 1 + MAX_ALTERNATIVES);
    assert(!texts.empty()); // without a filter every decoding gives a text, the empty one at least
    PlateText reading;
    const TextFilter& filter = RegionFilter(region);
    std::size_t chosen = 0;
    if (!filter.patterns.empty() && filter.patternOf(texts[0].text) == nullptr) {
        const std::vector<TextCandidate> fitting = DecodeTexts(logProbs, contract, 1, filter);
        if (!fitting.empty() && fitting[0].score >= MIN_PATTERN_RATIO * texts[0].score) {
            const auto same = std::find_if(texts.begin(), texts.end(), [&](const TextCandidate& t) {
                return t.text == fitting[0].text;
            });
            if (same != texts.end()) {
                chosen = static_cast<std::size_t>(same - texts.begin());
            } else { // beyond the first few: it comes second, after the network's first
                texts.insert(texts.begin() + 1, fitting[0]);
                chosen = 1;
            }
            reading.byPattern = true;
        }
    }
    reading.text = texts[chosen].text;
    reading.score = texts[chosen].score;
    if (const std::string* pattern = filter.patternOf(reading.text); pattern != nullptr)
        reading.pattern = *pattern;
    for (std::size_t i = 0; i < texts.size(); ++i)
        if (i != chosen && static_cast<int>(reading.alternatives.size()) < MAX_ALTERNATIVES)
            reading.alternatives.push_back(texts[i]);
    return reading;
}

} // namespace platelocate
