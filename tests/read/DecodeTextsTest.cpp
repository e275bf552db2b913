/*
 * Checks the way from a network's scores to a plate text: the softmax, the search for the most
 * probable texts, the pattern filters, and the region's final choice among the readings. Columns
 * builds a matrix of log-probabilities from a few chosen characters; Decode runs the search on it
 * and ExpectTexts compares texts, scores and order. The ReadScores tests feed the same kind of
 * matrix to the complete reading step, where a text that fits the region can replace the most
 * probable one. Nearly certain columns keep the expected scores simple products.
 */
#include "read/Read.h"

#include <cmath>
#include <gtest/gtest.h>
#include <map>

namespace platelocate {
namespace {

// A character's index in the classes is its column in the score matrix. The blank index must point
// at the underscore, which stands for no character.
ReaderContract Contract()
{
    ReaderContract contract;
    contract.classes = "_0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    contract.blank = 0;
    return contract;
}

// Log-probabilities of hand-made columns: each gives some characters' probabilities, and the
// blank has what they leave (nothing else has any: minus infinity).
cv::Mat Columns(const std::vector<std::map<char, double>>& columns)
{
    const ReaderContract contract = Contract();
    // One row for each time step and one column for each class; minus infinity is the logarithm of
    // probability 0.
    cv::Mat logProbs(static_cast<int>(columns.size()), static_cast<int>(contract.classes.size()),
                     CV_32F, cv::Scalar(-INFINITY));
    for (int t = 0; t < logProbs.rows; ++t) {
        double left = 1;
        for (const auto& [character, p] : columns[t]) {
            // The character must be one of the classes, as the result of find is used as an index
            // unchecked.
            logProbs.at<float>(t, static_cast<int>(contract.classes.find(character))) =
                static_cast<float>(std::log(p));
            left -= p;
        }
        // An empty map leaves 1 for the blank, a certain gap. Where the characters use everything
        // up, rounding can leave a hair below zero, whose logarithm would be NaN, so such a blank
        // gets minus infinity.
        logProbs.at<float>(t, contract.blank) =
            left > 0 ? static_cast<float>(std::log(left)) : -INFINITY;
    }
    return logProbs;
}

using Texts = std::vector<std::pair<std::string, double>>;

Texts Decode(const cv::Mat& logProbs, int count, const TextFilter& filter = {})
{
    Texts texts;
    for (const TextCandidate& t : DecodeTexts(logProbs, Contract(), count, filter))
        texts.emplace_back(t.text, t.score);
    return texts;
}

void ExpectTexts(const Texts& found, const Texts& expected)
{
    // Guards the indexing below. A failed ASSERT returns from this helper only; the calling test
    // goes on.
    ASSERT_EQ(found.size(), expected.size());
    for (std::size_t i = 0; i < found.size(); ++i) {
        EXPECT_EQ(found[i].first, expected[i].first) << i;
        EXPECT_NEAR(found[i].second, expected[i].second, 1e-6) << found[i].first;
    }
}

TEST(LogSoftmaxColumns, GivesEachColumnsLogProbabilitiesOverTheClasses)
{
    // 3 classes x 2 columns; the second column's scores would overflow a plain exp
    const cv::Mat scores = (cv::Mat_<float>(3, 2) << 0, 1000, std::log(3.0f), 1000, 0, 990);
    const cv::Mat logProbs = LogSoftmaxColumns(scores);
    // cv::Size is width by height, so the result is transposed: 2 rows of time steps with 3
    // classes each.
    ASSERT_EQ(logProbs.size(), cv::Size(3, 2));
    // The first column's exponentials are 1, 3 and 1, which sum to 5: 1/5, 3/5 and 1/5.
    EXPECT_NEAR(std::exp(logProbs.at<float>(0, 0)), 0.2, 1e-6);
    EXPECT_NEAR(std::exp(logProbs.at<float>(0, 1)), 0.6, 1e-6);
    EXPECT_NEAR(std::exp(logProbs.at<float>(0, 2)), 0.2, 1e-6);
    // The third class takes a little from the two equal ones, about 1e-5 each, hence the wider
    // tolerance.
    EXPECT_NEAR(std::exp(logProbs.at<float>(1, 0)), 0.5, 1e-4);
    EXPECT_NEAR(std::exp(logProbs.at<float>(1, 2)), 0.5 * std::exp(-10.0), 1e-6);
}

// In the first case the three paths to "A" add up to 0.36 + 0.24 + 0.24 = 0.84. Only two texts are
// possible there, so asking for three returns two.
TEST(DecodeTexts, SumsEveryPathOfAText)
{
    // A A: "AA" needs a blank between, so both columns give "A" (AA, A_, _A) or nothing
    ExpectTexts(Decode(Columns({{{'A', 0.6}}, {{'A', 0.6}}}), 3),
                {{"A", 0.36 + 2 * 0.24}, {"", 0.16}});
    // A _ A gives "AA" only through the blank; A A A collapses to "A"
    ExpectTexts(Decode(Columns({{{'A', 1}}, {}, {{'A', 1}}}), 2), {{"AA", 1}});
    ExpectTexts(Decode(Columns({{{'A', 1}}, {{'A', 1}}, {{'A', 1}}}), 2), {{"A", 1}});
}

TEST(DecodeTexts, GivesTheBestTextsFirstUpToTheCount)
{
    // The empty middle column is a certain blank, so the scores are plain products: 0.7 * 0.6 =
    // 0.42 for "80". "BO" with 0.3 * 0.4 = 0.12 comes fourth and is cut off by the count of 3.
    const cv::Mat logProbs = Columns({{{'8', 0.7}, {'B', 0.3}}, {}, {{'0', 0.6}, {'O', 0.4}}});
    ExpectTexts(Decode(logProbs, 3), {{"80", 0.42}, {"8O", 0.28}, {"B0", 0.18}});
    ExpectTexts(Decode(logProbs, 1), {{"80", 0.42}});
}

TEST(DecodeTexts, EqualTextsComeInTheOrderOfTheirCharacters)
{
    ExpectTexts(Decode(Columns({{{'Z', 0.5}, {'A', 0.5}}}), 2), {{"A", 0.5}, {"Z", 0.5}});
}

TEST(DecodeTexts, AFilterGivesOnlyTheTextsOfItsPatterns)
{
    const cv::Mat logProbs =
        Columns({{{'8', 0.7}, {'B', 0.3}}, {}, {{'0', 0.6}, {'O', 0.4}}, {}, {{'1', 0.9}}});
    ExpectTexts(Decode(logProbs, 2, {{"LLD"}}), {{"BO1", 0.3 * 0.4 * 0.9}});
    // L takes a letter, D a digit and X either. "B01" fits LDD too, but its 0.3 * 0.6 * 0.9 =
    // 0.162 comes third and only two texts are asked for.
    ExpectTexts(Decode(logProbs, 2, {{"LDD", "DXD"}}),
                {{"801", 0.7 * 0.6 * 0.9}, {"8O1", 0.7 * 0.4 * 0.9}});
    EXPECT_TRUE(Decode(logProbs, 2, {{"LLLL"}}).empty()); // no text of four characters here
}

TEST(DecodeTexts, CharactersUnderTheMinimumProbabilityExtendNoPrefix)
{
    // The count of 3 leaves room for "B", so its absence is due to the minimum alone.
    ExpectTexts(Decode(Columns({{{'A', 1 - MIN_CLASS_PROB / 2}, {'B', MIN_CLASS_PROB / 2}}}), 3),
                {{"A", 1 - MIN_CLASS_PROB / 2}});
}

TEST(TextFilter, AllowsThePrefixesAndTextsOfItsPatterns)
{
    const TextFilter filter{{"LLD", "DX"}};
    // A prefix passes if at least one pattern can still be completed from it; complete texts and
    // the empty string pass as well. "A1" fails because LLD wants a second letter and DX a digit
    // first.
    for (const char* prefix : {"", "A", "AB", "AB1", "1", "1A", "12"})
        EXPECT_TRUE(filter.allowsPrefix(prefix)) << prefix;
    for (const char* prefix : {"A1", "AB12", "ABC", "1A2"})
        EXPECT_FALSE(filter.allowsPrefix(prefix)) << prefix;
    // An ASSERT, because the pointer is dereferenced on the next line.
    ASSERT_NE(filter.patternOf("AB1"), nullptr);
    EXPECT_EQ(*filter.patternOf("AB1"), "LLD");
    EXPECT_EQ(*filter.patternOf("1Z"), "DX");
    EXPECT_EQ(filter.patternOf("AB"), nullptr); // a prefix, not a text
    // A filter without patterns restricts nothing.
    EXPECT_TRUE(TextFilter{}.allowsPrefix("ANY1"));
}

struct RegionCase
{
    PlateRegion region;
    const char* text;
    const char* pattern; // "" when the text fits none
};

TEST(RegionFilter, KnowsTheLayoutsOfEachRegion)
{
    // The rows without a pattern fail by length or by the kind of character: ABC123 is one short
    // for Brazil, while the texts of 4 and 9 characters lie outside the lengths taken for the US.
    const RegionCase cases[] = {
        {PlateRegion::Br, "ABC1234", "LLLDDDD"}, {PlateRegion::Br, "ABC1D23", "LLLDLDD"},
        {PlateRegion::Br, "ABCD123", ""},        {PlateRegion::Br, "ABC123", ""},
        {PlateRegion::Eu, "RK755AJ", "LLDDDLL"}, {PlateRegion::Eu, "B123ABC", "LDDDLLL"},
        {PlateRegion::Eu, "1T43213", "DLDDDDD"}, {PlateRegion::Eu, "W053011", "LDDDDDD"},
        {PlateRegion::Eu, "GWAGEN", ""},         {PlateRegion::Us, "6HP995", "XXXXXX"},
        {PlateRegion::Us, "K179658", "XXXXXXX"}, {PlateRegion::Us, "ABCD", ""},
        {PlateRegion::Us, "ABCD12345", ""},
    };
    for (const RegionCase& c : cases) {
        const std::string* pattern = RegionFilter(c.region).patternOf(c.text);
        EXPECT_EQ(pattern ? *pattern : "", c.pattern) << RegionName(c.region) << " " << c.text;
    }
    EXPECT_TRUE(RegionFilter(PlateRegion::Any).patterns.empty());
}

TEST(Regions, NamesGoBothWays)
{
    for (const PlateRegion region :
         {PlateRegion::Any, PlateRegion::Us, PlateRegion::Eu, PlateRegion::Br}) {
        // Starts from a region other than the expected one, so a parser that reports success
        // without writing its result is caught.
        PlateRegion parsed = region == PlateRegion::Any ? PlateRegion::Br : PlateRegion::Any;
        EXPECT_TRUE(ParseRegion(RegionName(region), parsed));
        EXPECT_EQ(parsed, region);
    }
    PlateRegion kept = PlateRegion::Eu;
    // The upper-case spelling is refused, and a refusal leaves the caller's value as it was.
    EXPECT_FALSE(ParseRegion("EU", kept));
    EXPECT_FALSE(ParseRegion("", kept));
    EXPECT_EQ(kept, PlateRegion::Eu);
}

// Brazilian columns: A B C, then a fourth character that the network takes for 0 or O.
cv::Mat Brazilian(double zero, double letterO)
{
    // Every other column is certain, so a text's score is just the probability of its fourth
    // character.
    return Columns({{{'A', 1}},
                    {{'B', 1}},
                    {{'C', 1}},
                    {{'0', zero}, {'O', letterO}},
                    {{'1', 1}},
                    {{'2', 1}},
                    {{'3', 1}}});
}

TEST(ReadScores, TheRegionsPatternsChooseAmongTheReadings)
{
    // ABCO123 fits no Brazilian layout; ABC0123 does and is probable enough to take its place
    const PlateText chosen = ReadScores(Brazilian(0.3, 0.7), Contract(), PlateRegion::Br);
    EXPECT_EQ(chosen.text, "ABC0123");
    // The score remains the text's own probability; it is not raised for fitting the pattern.
    EXPECT_NEAR(chosen.score, 0.3, 1e-6);
    EXPECT_EQ(chosen.pattern, "LLLDDDD");
    EXPECT_TRUE(chosen.byPattern);
    // The displaced first reading is not lost: it moves to the alternatives.
    ASSERT_EQ(chosen.alternatives.size(), 1u);
    EXPECT_EQ(chosen.alternatives[0].text, "ABCO123");

    // without a region the network's first reading stays
    const PlateText any = ReadScores(Brazilian(0.3, 0.7), Contract(), PlateRegion::Any);
    EXPECT_EQ(any.text, "ABCO123");
    EXPECT_EQ(any.pattern, "");
    EXPECT_FALSE(any.byPattern);

    // a first reading that fits is kept, and says which pattern it fits
    const PlateText fits = ReadScores(Brazilian(0.7, 0.3), Contract(), PlateRegion::Br);
    EXPECT_EQ(fits.text, "ABC0123");
    EXPECT_EQ(fits.pattern, "LLLDDDD");
    // The flag tells that the pattern changed the choice, not merely that the text fits one.
    EXPECT_FALSE(fits.byPattern);
}

TEST(ReadScores, AReadingFarLessProbableThanTheFirstDoesNotReplaceIt)
{
    // The rival reading has 1 - p, so the ratio between the two is p / (1 - p), slightly above p.
    // A tenth to either side keeps both cases clear of the limit as long as the limit is small.
    const double below = MIN_PATTERN_RATIO * 0.9, above = MIN_PATTERN_RATIO * 1.1;
    const PlateText kept = ReadScores(Brazilian(below, 1 - below), Contract(), PlateRegion::Br);
    EXPECT_EQ(kept.text, "ABCO123");
    EXPECT_EQ(kept.pattern, "");
    EXPECT_FALSE(kept.byPattern);
    const PlateText replaced = ReadScores(Brazilian(above, 1 - above), Contract(), PlateRegion::Br);
    EXPECT_EQ(replaced.text, "ABC0123");
}

TEST(ReadScores, FindsAPatternReadingBeyondTheFirstFewAndKeepsTheNetworksFirst)
{
    // ABC123 and a last character: five letters come before the 4 of the only Brazilian text
    const cv::Mat logProbs =
        Columns({{{'A', 1}},
                 {{'B', 1}},
                 {{'C', 1}},
                 {{'1', 1}},
                 {{'2', 1}},
                 {{'3', 1}},
                 {{'X', 0.3}, {'Y', 0.2}, {'Z', 0.15}, {'W', 0.1}, {'V', 0.1}, {'4', 0.06}}});
    // The last column leaves 0.09 for the blank, so ABC123 is a reading too and ABC1234 with 0.06
    // is only the seventh. It still wins, having a fifth of the first reading's 0.3.
    const PlateText reading = ReadScores(logProbs, Contract(), PlateRegion::Br);
    EXPECT_EQ(reading.text, "ABC1234");
    EXPECT_NEAR(reading.score, 0.06, 1e-6);
    EXPECT_TRUE(reading.byPattern);
    std::vector<std::string> alternatives;
    for (const TextCandidate& t : reading.alternatives)
        alternatives.push_back(t.text);
    // V comes before W at an equal 0.1 because ties follow the order of the characters. The list
    // ends after four, so W and the shorter ABC123 are left out.
    EXPECT_EQ(alternatives, (std::vector<std::string>{"ABC123X", "ABC123Y", "ABC123Z", "ABC123V"}));
}

} // namespace
} // namespace platelocate
