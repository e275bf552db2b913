#include "read/Read.h"

#include <algorithm>
#include <cassert>
#include <cmath>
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

// A prefix of the decoding, with the log-probabilities of the paths that give it and end in a
// blank or in its last character.
struct Beam
{
    std::string prefix;
    double blank = NEVER;
    double character = NEVER;

    double total() const { return LogAdd(blank, character); }
};

// The prefixes of the next column, each once, found by their text.
struct NextBeams
{
    std::vector<Beam> beams;
    std::unordered_map<std::string, std::size_t> index;

    void clear()
    {
        beams.clear();
        index.clear();
    }

    Beam& entry(const std::string& prefix)
    {
        const auto [at, added] = index.try_emplace(prefix, beams.size());
        if (added)
            beams.push_back({prefix});
        return beams[at->second];
    }
};

// Best first; equal ones by text, so that both sides of the model order them alike.
void SortBeams(std::vector<Beam>& beams)
{
    std::stable_sort(beams.begin(), beams.end(), [](const Beam& a, const Beam& b) {
        const double ta = a.total(), tb = b.total();
        return ta != tb ? ta > tb : a.prefix < b.prefix;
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
    std::vector<Beam> beams{{"", 0.0, NEVER}};
    NextBeams next;
    std::string extended;
    for (int t = 0; t < logProbs.rows; ++t) {
        const float* column = logProbs.ptr<float>(t);
        next.clear();
        for (const Beam& beam : beams) {
            const double total = beam.total();
            Beam& same = next.entry(beam.prefix);
            same.blank = LogAdd(same.blank, total + column[contract.blank]);
            for (int c = 0; c < classes; ++c) {
                if (c == contract.blank || !(column[c] >= minimum))
                    continue;
                const char character = contract.classes[c];
                const bool repeated = !beam.prefix.empty() && beam.prefix.back() == character;
                if (repeated) { // the character again without a blank between: the same prefix
                    Beam& kept = next.entry(beam.prefix);
                    kept.character = LogAdd(kept.character, beam.character + column[c]);
                }
                // a repeated character starts a new one only after a blank
                const double before = repeated ? beam.blank : total;
                if (before == NEVER)
                    continue;
                extended = beam.prefix + character;
                if (filter.allowsPrefix(extended)) {
                    Beam& longer = next.entry(extended);
                    longer.character = LogAdd(longer.character, before + column[c]);
                }
            }
        }
        std::vector<Beam>& ranked = next.beams;
        SortBeams(ranked);
        while (!ranked.empty() && ranked.back().total() == NEVER) // impossible after all
            ranked.pop_back();
        if (ranked.size() > static_cast<std::size_t>(BEAM_WIDTH))
            ranked.resize(BEAM_WIDTH);
        std::swap(beams, ranked);
    }
    std::vector<TextCandidate> texts;
    for (const Beam& beam : beams) {
        if (static_cast<int>(texts.size()) == count)
            break;
        if (!filter.patterns.empty() && filter.patternOf(beam.prefix) == nullptr)
            continue;
        texts.push_back({beam.prefix, static_cast<float>(std::exp(beam.total()))});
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
