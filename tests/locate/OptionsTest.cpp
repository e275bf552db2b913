/*
 * Checks how option text becomes LocateOptions and back, and how refusals are worded. An option is
 * looked up by name with FindLocateOption, written by SetLocateOption and read back as text by
 * LocateOptionValue; CheckLocateOptions then judges the options as a whole. Errors are returned as
 * strings, an empty one meaning success, and the exact wording is compared in the spelling of the
 * command line or of Python's keywords. Options are compared through Values, which goes over the
 * same table.
 */
#include "locate/Locate.h"

#include <functional>
#include <gtest/gtest.h>

namespace platelocate {
namespace {

// The two ways an error can name an option: min_score is --min-score on the command line and stays
// min_score as a keyword.
constexpr OptionSpelling LINE = OptionSpelling::CommandLine;
constexpr OptionSpelling KEYWORDS = OptionSpelling::Keywords;

// Every option's value, to see that a refused one changed nothing.
std::vector<std::string> Values(const LocateOptions& options)
{
    std::vector<std::string> values;
    // The values come in the table's order, so two lists can be compared entry by entry.
    for (const LocateOption& option : LocateOptionTable())
        values.push_back(LocateOptionValue(options, option));
    return values;
}

struct SetCase
{
    const char* name;
    const char* option;
    const char* value;
    OptionSpelling spelling;
    std::string error; // "" when it is set
    // Needed in each case whose error is empty: the test calls it then, and calling an empty
    // std::function throws.
    std::function<bool(const LocateOptions&)> set = nullptr;
    friend void PrintTo(const SetCase& c, std::ostream* os) { *os << c.name; }
};

class SetLocateOptionTest : public testing::TestWithParam<SetCase>
{};

TEST_P(SetLocateOptionTest, SetsTheFieldOrNamesTheOptionAsTheFrontEndDoes)
{
    const SetCase& c = GetParam();
    const LocateOption* option = FindLocateOption(c.option);
    // An unknown name gives a null pointer, and the next steps dereference it, so the test has to
    // stop here.
    ASSERT_NE(option, nullptr);
    LocateOptions options;
    EXPECT_EQ(SetLocateOption(options, *option, c.value, c.spelling), c.error);
    // Success is judged by the one field that the case looks at. After a refusal the whole options
    // must still equal fresh ones, so a value may not be stored before it has been checked.
    if (c.error.empty())
        EXPECT_TRUE(c.set(options));
    else
        EXPECT_EQ(Values(options), Values(LocateOptions{}));
}

// The cases pair values that are just allowed with ones just outside: 0 and 1 pass as minimum
// scores, 1.0001 and -0.01 do not. Text that a lenient parser would take is refused as well, such
// as nan, a leading space before 0.5 or the trailing one in 'eu '. Choices are quoted in the
// keyword spelling and bare on the command line, and a setting is called by its own name in both.
INSTANTIATE_TEST_SUITE_P(
    Values, SetLocateOptionTest,
    testing::Values(
        SetCase{"MethodByName", "method", "learned", LINE, "",
                [](const LocateOptions& o) { return o.method == Method::Learned; }},
        SetCase{"MethodNamesAreExact", "method", "Learned", LINE,
                "--method wants edges or learned, not 'Learned'"},
        SetCase{"MethodAsAKeyword", "method", "cascade", KEYWORDS,
                "method wants 'edges' or 'learned', not 'cascade'"},
        SetCase{"Model", "model", "m.onnx", KEYWORDS, "",
                [](const LocateOptions& o) { return o.modelPath == "m.onnx"; }},
        SetCase{"ModelNeedsAName", "model", "", LINE, "--model needs a file name"},
        SetCase{"ModelNeedsANameAsAKeyword", "model", "", KEYWORDS, "model needs a file name"},
        SetCase{"MinScoreLowest", "min_score", "0", LINE, "",
                [](const LocateOptions& o) { return o.minScore == 0.0f; }},
        SetCase{"MinScoreHighest", "min_score", "1", LINE, "",
                [](const LocateOptions& o) { return o.minScore == 1.0f; }},
        SetCase{"MinScoreAbove", "min_score", "1.0001", LINE,
                "--min-score wants a number from 0 to 1, not '1.0001'"},
        SetCase{"MinScoreBelow", "min_score", "-0.01", KEYWORDS,
                "min_score wants a number from 0 to 1, not '-0.01'"},
        SetCase{"MinScoreNotANumber", "min_score", "nan", KEYWORDS,
                "min_score wants a number from 0 to 1, not 'nan'"},
        SetCase{"MinScoreWithASpace", "min_score", " 0.5", LINE,
                "--min-score wants a number from 0 to 1, not ' 0.5'"},
        SetCase{"Setting", "roughCannyLow", "120", KEYWORDS, "",
                [](const LocateOptions& o) { return o.settings.roughCannyLow == 120; }},
        SetCase{"SettingsNameThemselves", "roughCannyLow", "1.5", LINE,
                "setting roughCannyLow is a whole number, not '1.5'"},
        SetCase{"SettingOutOfRange", "charRatioMax2", "1000.5", KEYWORDS,
                "setting charRatioMax2 takes 0 to 1000, not '1000.5'"},
        SetCase{"ReadOn", "read", "1", LINE, "", [](const LocateOptions& o) { return o.read; }},
        SetCase{"ReadIsOnOrOff", "read", "yes", KEYWORDS, "read is on or off, not 'yes'"},
        SetCase{"RegionByName", "region", "br", LINE, "",
                [](const LocateOptions& o) { return o.region == PlateRegion::Br; }},
        SetCase{"RegionNamesAreExact", "region", "BR", LINE,
                "--region wants any, us, eu or br, not 'BR'"},
        SetCase{"RegionAsAKeyword", "region", "eu ", KEYWORDS,
                "region wants 'any', 'us', 'eu' or 'br', not 'eu '"}),
    [](const auto& info) { return std::string(info.param.name); });

// Each option's value reads back as itself: the table covers every field of the options.
TEST(LocateOptionTableTest, EveryValueReadsBack)
{
    // Covers each kind of value the table handles: a choice, text, a fraction, a whole number and
    // a switch.
    LocateOptions changed;
    changed.method = Method::Learned;
    changed.modelPath = "m.onnx";
    changed.minScore = 0.3f;
    changed.settings.roughCannyLow = 120;
    changed.settings.charRatioMax2 = 3.25;
    changed.read = true;
    changed.readerModelPath = "r.onnx";
    changed.region = PlateRegion::Us;
    // Starts from the defaults and is filled only through the table, so a changed value that is
    // lost on the way shows up when the two lists are compared.
    LocateOptions copy;
    for (const LocateOption& option : LocateOptionTable())
        EXPECT_EQ(SetLocateOption(copy, option, LocateOptionValue(changed, option), LINE), "")
            << option.name;
    EXPECT_EQ(Values(copy), Values(changed));
    // 0.3 has no exact float, and 0.3f widened to double is about 0.300000012; the text must be
    // the short form that was typed.
    EXPECT_EQ(LocateOptionValue(changed, *FindLocateOption("min_score")), "0.3");
    EXPECT_EQ(FindLocateOption("--min-score"), nullptr); // found by name, not by flag
}

// A set of options given together and the error expected for it in both spellings, empty when the
// set is allowed.
struct CheckCase
{
    const char* name;
    Method method;
    // The names the user gave, kept apart from the values: the test leaves every field but the
    // method at its default, so only this list can tell that an option was given at all.
    std::vector<const char*> given;
    std::string line;     // the error as the command line names the options
    std::string keywords; // and as Python's keywords do
    friend void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }
};

class CheckLocateOptionsTest : public testing::TestWithParam<CheckCase>
{};

TEST_P(CheckLocateOptionsTest, RefusesOptionsOfAnotherMethod)
{
    const CheckCase& c = GetParam();
    LocateOptions options;
    options.method = c.method;
    std::vector<const LocateOption*> given;
    // The names must be in the table, since a misspelt one would add a null pointer to the list.
    for (const char* name : c.given)
        given.push_back(FindLocateOption(name));
    EXPECT_EQ(CheckLocateOptions(options, given, LINE), c.line);
    EXPECT_EQ(CheckLocateOptions(options, given, KEYWORDS), c.keywords);
}

// Only the first conflict is reported: with min_score and model both given to the edge method, the
// error speaks of model alone. A setting is blamed on --set on the command line, but appears under
// its own name as a keyword.
INSTANTIATE_TEST_SUITE_P(
    Options, CheckLocateOptionsTest,
    testing::Values(
        CheckCase{"LearnedWithItsOwn", Method::Learned, {"method", "model", "min_score"}, "", ""},
        CheckCase{"EdgesWithASetting", Method::Edges, {"fineCannyLow"}, "", ""},
        CheckCase{"LearnedWithASetting",
                  Method::Learned,
                  {"model", "fineCannyLow"},
                  "--set changes the edge method's settings; --method learned takes "
                  "none",
                  "fineCannyLow changes the edge method's settings; "
                  "method='learned' takes none"},
        // named in the table's order, whatever the order given
        CheckCase{"EdgesWithTheModelAndMinScore",
                  Method::Edges,
                  {"min_score", "model"},
                  "--model goes with --method learned",
                  "model goes with method='learned'"},
        CheckCase{"TheReadersOptionsWithoutReading",
                  Method::Learned,
                  {"region", "reader_model"},
                  "--region goes with --read",
                  "region goes with read=True"}),
    [](const auto& info) { return std::string(info.param.name); });

// A plain TEST can share the suite's name because the parameterised cases are registered under the
// prefix Options/.
TEST(CheckLocateOptionsTest, RefusesAMinimumAboveItsMaximum)
{
    LocateOptions options;
    // The field is written directly and the list of given options stays empty, so this conflict
    // has to be found from the values themselves. 200 is above the default of fineCannyHigh, which
    // is left alone.
    options.settings.fineCannyLow = 200;
    EXPECT_EQ(CheckLocateOptions(options, {}, LINE), "--set: fineCannyLow is above fineCannyHigh");
    EXPECT_EQ(CheckLocateOptions(options, {}, KEYWORDS), "fineCannyLow is above fineCannyHigh");
}

} // namespace
} // namespace platelocate
