/*
 * Checks how a command line becomes BatchOptions, and how single NAME=VALUE settings are read into
 * PipelineSettings. Accepted and refused lines are tables of rows, and each table drives one
 * parameterized test that calls ParseBatchOptions: the first hands the parsed options to the row's
 * own check, the second compares the error text word for word. An empty error means success
 * throughout. The later tests call AssignSetting directly on a fresh record and use
 * DescribeSettings both to count the settings and to show that a refused assignment changed
 * nothing. The last one holds the help text to that same list.
 */
#include "batch/Options.h"
#include "locate/Locate.h"

#include <functional>
#include <gtest/gtest.h>

namespace platelocate {
namespace {

// One accepted line. The arguments start after the program's name, so a row of just "a.jpg" gives
// exactly one path.
struct GoodLineCase
{
    // GoogleTest appends this to the test's name, so it must be unique in its table and use
    // letters and digits, without spaces or dashes.
    const char* name;
    std::vector<std::string> args;
    // Holds the row's expectations. It runs inside the test body, so a failed EXPECT is reported
    // under the row's name and the remaining ones still run.
    std::function<void(const BatchOptions&)> check;
    // GoogleTest finds this by argument-dependent lookup when it prints a parameter. Without it
    // the row would be shown as a dump of its raw bytes.
    friend void PrintTo(const GoodLineCase& c, std::ostream* os) { *os << c.name; }
};

class GoodCommandLineTest : public testing::TestWithParam<GoodLineCase>
{};

TEST_P(GoodCommandLineTest, GivesTheOptions)
{
    // The error and the options come from the same parse, so the options checked below belong to
    // the line that was accepted.
    const ParsedOptions parsed = ParseBatchOptions(GetParam().args);
    // Fatal on purpose: if the line is refused, the test stops with the parser's message instead
    // of going on to a string of mismatched options.
    ASSERT_EQ(parsed.error, "");
    GetParam().check(parsed.options);
}

// The rows run as Lines/GoodCommandLineTest.GivesTheOptions/ followed by the row's name, which the
// lambda at the end supplies; without it they would be numbered, and inserting a row would rename
// the later ones.
INSTANTIATE_TEST_SUITE_P(
    Lines, GoodCommandLineTest,
    testing::Values(
        GoodLineCase{"Defaults",
                     {"a.jpg"},
                     [](const BatchOptions& o) {
                         EXPECT_EQ(o.paths, std::vector<std::string>{"a.jpg"});
                         // Zero stands for "not given". It cannot be typed, since the refused
                         // lines below include --jobs 0.
                         EXPECT_EQ(o.jobs, 0);
                         // Shards count from 1, so 1 of 1 is the whole input.
                         EXPECT_EQ(o.shardIndex, 1);
                         EXPECT_EQ(o.shardCount, 1);
                         EXPECT_FALSE(o.truth);
                         EXPECT_EQ(o.locate.method, Method::Edges);
                         EXPECT_EQ(o.locate.minScore, DEFAULT_MIN_SCORE);
                     }},
        GoodLineCase{"LearnedWithModelAndScore",
                     {"--method=learned", "--model", "m.onnx", "--min-score", "0.25", "x"},
                     [](const BatchOptions& o) {
                         EXPECT_EQ(o.locate.method, Method::Learned);
                         EXPECT_EQ(o.locate.modelPath, "m.onnx");
                         // 0.25 is a power of two and exact in binary, so comparing with == is
                         // sound here.
                         EXPECT_EQ(o.locate.minScore, 0.25f);
                     }},
        GoodLineCase{"ReadingWithEitherMethod",
                     {"--read", "--reader-model", "r.onnx", "--region=br", "x"},
                     [](const BatchOptions& o) {
                         EXPECT_TRUE(o.locate.read);
                         EXPECT_EQ(o.locate.readerModelPath, "r.onnx");
                         EXPECT_EQ(o.locate.region, PlateRegion::Br);
                         // Reading plates does not switch the method: the edge method stays the
                         // default, and --reader-model depends on --read alone.
                         EXPECT_EQ(o.locate.method, Method::Edges);
                     }},
        GoodLineCase{"MinScoreBounds",
                     {"--method", "learned", "--min-score=0", "--min-score=1", "x"},
                     [](const BatchOptions& o) { EXPECT_EQ(o.locate.minScore, 1.0f); }},
        GoodLineCase{"EdgesByName",
                     {"--method", "edges", "--set", "fineCannyLow=60", "x"},
                     [](const BatchOptions& o) { EXPECT_EQ(o.locate.method, Method::Edges); }},
        GoodLineCase{"BothValueForms",
                     {"--jobs", "3", "--shard=2/5", "-j", "4", "--set=fineCannyLow=60", "x"},
                     [](const BatchOptions& o) {
                         // --jobs and -j write the same field, so 3 is replaced by 4 although the
                         // two spellings differ.
                         EXPECT_EQ(o.jobs, 4); // the last one counts
                         EXPECT_EQ(o.shardIndex, 2);
                         EXPECT_EQ(o.shardCount, 5);
                         // The argument --set=fineCannyLow=60 has two equals signs. The option
                         // ends at the first, which leaves fineCannyLow=60 whole as the value for
                         // the setting to split again.
                         EXPECT_EQ(o.locate.settings.fineCannyLow, 60);
                     }},
        GoodLineCase{"ShardBounds",
                     {"--shard", "3/3", "x"},
                     [](const BatchOptions& o) { EXPECT_EQ(o.shardIndex, 3); }},
        GoodLineCase{"ReportAndSummaryImplyTruth",
                     {"--report", "r.html", "--summary-json=s", "x"},
                     [](const BatchOptions& o) {
                         // The line has no --truth, so the flag must have been set on account of
                         // the two output options.
                         EXPECT_TRUE(o.truth);
                         EXPECT_EQ(o.report, "r.html");
                         EXPECT_EQ(o.summaryJson, "s");
                     }},
        GoodLineCase{"DashIsTheList",
                     {"a", "-", "b"},
                     [](const BatchOptions& o) {
                         // The dash stays among the paths at its own position, because
                         // ExpandInputs later puts the listed files exactly there. The extra
                         // parentheses keep the commas inside the braces from splitting the
                         // macro's arguments.
                         EXPECT_EQ(o.paths, (std::vector<std::string>{"a", "-", "b"}));
                     }},
        GoodLineCase{"DoubleDashEndsOptions",
                     {"--", "--jobs", "-x.jpg"},
                     [](const BatchOptions& o) {
                         // The double dash itself is dropped, and whatever follows is a path even
                         // when it looks like an option.
                         EXPECT_EQ(o.paths, (std::vector<std::string>{"--jobs", "-x.jpg"}));
                         // Guards against --jobs being taken as a path and still acting as an
                         // option.
                         EXPECT_EQ(o.jobs, 0);
                     }},
        // as make and parallel users type them; options may follow the paths
        GoodLineCase{"ShortOptionWithItsValue",
                     {"-j4", "a.jpg", "-j", "6", "b.jpg"},
                     [](const BatchOptions& o) {
                         EXPECT_EQ(o.jobs, 6);
                         // The 6 after the separate -j is used up as its value and must not turn
                         // up as a path.
                         EXPECT_EQ(o.paths, (std::vector<std::string>{"a.jpg", "b.jpg"}));
                     }},
        GoodLineCase{"QuietAndMemory",
                     {"--no-progress", "--quiet", "--memory-budget=1.5G", "x"},
                     [](const BatchOptions& o) {
                         EXPECT_FALSE(o.progress);
                         EXPECT_TRUE(o.quiet);
                         // G means 2^30 bytes and a fraction is allowed: 1.5 * 2^30 = 3 * 2^29 =
                         // 1610612736.
                         EXPECT_EQ(o.memoryBudget, 3u << 29);
                     }},
        // redaction wants every plate: the learned method at its own score, unless named
        GoodLineCase{"RedactTakesTheLearnedMethodAtItsScore",
                     {"--redact", "out", "x"},
                     [](const BatchOptions& o) {
                         EXPECT_EQ(o.redact, "out");
                         EXPECT_EQ(o.redactStyle, RedactStyle::Blur);
                         // Without --redact the default is Method::Edges, so this option changes a
                         // default and not just its own field.
                         EXPECT_EQ(o.locate.method, Method::Learned);
                         EXPECT_EQ(o.locate.minScore, REDACT_MIN_SCORE);
                     }},
        GoodLineCase{"RedactKeepsWhatTheLineNames",
                     {"--redact=out", "--redact-style", "pixelate", "--min-score", "0.6", "x"},
                     [](const BatchOptions& o) {
                         EXPECT_EQ(o.redactStyle, RedactStyle::Pixelate);
                         EXPECT_EQ(o.locate.method, Method::Learned);
                         // 0.6 has no exact binary form. The parsed score must equal the float
                         // nearest to it, and a comparison with the double 0.6 would fail. The
                         // line is also accepted without --method learned, so whether --min-score
                         // fits the method has to be judged after --redact has chosen that method.
                         EXPECT_EQ(o.locate.minScore, 0.6f);
                     }},
        GoodLineCase{"RedactWithTheEdgeMethod",
                     {"--method", "edges", "--redact", "out", "--redact-style=fill", "x"},
                     [](const BatchOptions& o) {
                         // A method named on the line wins over the one --redact would choose.
                         EXPECT_EQ(o.locate.method, Method::Edges);
                         EXPECT_EQ(o.redactStyle, RedactStyle::Fill);
                     }},
        GoodLineCase{
            "HelpNeedsNoPath", {"--help"}, [](const BatchOptions& o) { EXPECT_TRUE(o.help); }},
        GoodLineCase{"VersionNeedsNoPath",
                     {"--version"},
                     [](const BatchOptions& o) { EXPECT_TRUE(o.version); }}),
    [](const auto& info) { return std::string(info.param.name); });

// One refused line with the complete message expected for it.
struct BadLineCase
{
    const char* name;
    std::vector<std::string> args;
    // Compared in full, so rewording a message in the parser means changing its row here too.
    const char* error;
    friend void PrintTo(const BadLineCase& c, std::ostream* os) { *os << c.name; }
};

class BadCommandLineTest : public testing::TestWithParam<BadLineCase>
{};

TEST_P(BadCommandLineTest, NamesTheFault)
{
    // The options of a refused line are not looked at, so nothing here promises what they hold.
    EXPECT_EQ(ParseBatchOptions(GetParam().args).error, GetParam().error);
}

// Messages repeat the option as it was typed, -j or --jobs, and quote just the value: -jall
// complains about 'all'. The rows for a bad score name --method learned so that the range message
// is the one reached, not the complaint that the option belongs to the other method. Rules between
// options do not depend on their order: --set is refused even though --method learned comes after
// it. Minimum and maximum are compared with the values the line leaves behind, as in the last row,
// where 2.5 is above the 2 set just before.
INSTANTIATE_TEST_SUITE_P(
    Lines, BadCommandLineTest,
    testing::Values(
        BadLineCase{"NoPath", {}, "no photographs given"},
        BadLineCase{"OnlyOptions", {"--truth"}, "no photographs given"},
        BadLineCase{"UnknownOption", {"--frobnicate", "x"}, "unknown option '--frobnicate'"},
        BadLineCase{"UnknownLongWithValue", {"--colour=red", "x"}, "unknown option '--colour'"},
        BadLineCase{
            "JobsZero", {"--jobs", "0", "x"}, "--jobs wants a whole number of at least 1, not '0'"},
        BadLineCase{
            "JobsWord", {"-j", "all", "x"}, "-j wants a whole number of at least 1, not 'all'"},
        BadLineCase{"JobsMissing", {"x", "--jobs"}, "--jobs needs a value"},
        BadLineCase{
            "ShardZero", {"--shard", "0/3", "x"}, "--shard wants K/N with 1 <= K <= N, not '0/3'"},
        BadLineCase{"ShardPastCount",
                    {"--shard", "4/3", "x"},
                    "--shard wants K/N with 1 <= K <= N, not '4/3'"},
        BadLineCase{
            "ShardNoSlash", {"--shard", "3", "x"}, "--shard wants K/N with 1 <= K <= N, not '3'"},
        BadLineCase{
            "ShardNoCount", {"--shard=1/0", "x"}, "--shard wants K/N with 1 <= K <= N, not '1/0'"},
        BadLineCase{"FlagWithValue", {"--truth=yes", "x"}, "--truth takes no value"},
        BadLineCase{"UnknownShortOption", {"-q", "x"}, "unknown option '-q'"},
        BadLineCase{"ShortJobsMissing", {"x", "-j"}, "-j needs a value"},
        BadLineCase{"ShortJobsJoinedWord",
                    {"-jall", "x"},
                    "-j wants a whole number of at least 1, not 'all'"},
        BadLineCase{"MemoryNotASize",
                    {"--memory-budget", "lots", "x"},
                    "--memory-budget wants a size such as 512M or 4G, not 'lots'"},
        BadLineCase{"ReportWithoutName", {"--report=", "x"}, "--report needs a file name"},
        BadLineCase{"UnknownMethod",
                    {"--method", "cascade", "x"},
                    "--method wants edges or learned, not 'cascade'"},
        BadLineCase{"MethodMissing", {"x", "--method"}, "--method needs a value"},
        BadLineCase{"MinScoreAboveOne",
                    {"--method", "learned", "--min-score", "1.01", "x"},
                    "--min-score wants a number from 0 to 1, not '1.01'"},
        BadLineCase{"MinScoreNegative",
                    {"--method", "learned", "--min-score=-0.1", "x"},
                    "--min-score wants a number from 0 to 1, not '-0.1'"},
        BadLineCase{"MinScoreWord",
                    {"--method", "learned", "--min-score", "half", "x"},
                    "--min-score wants a number from 0 to 1, not 'half'"},
        BadLineCase{"MinScoreNotANumber",
                    {"--method", "learned", "--min-score", "nan", "x"},
                    "--min-score wants a number from 0 to 1, not 'nan'"},
        BadLineCase{"ModelWithoutName",
                    {"--method", "learned", "--model=", "x"},
                    "--model needs a file name"},
        // what one method takes, given to the other, would be silently ignored
        BadLineCase{"MinScoreWithEdges",
                    {"--min-score", "0.3", "x"},
                    "--min-score goes with --method learned"},
        BadLineCase{"ModelWithEdges",
                    {"--method", "edges", "--model", "m.onnx", "x"},
                    "--model goes with --method learned"},
        BadLineCase{"SetWithLearned",
                    {"--set", "fineCannyLow=60", "--method", "learned", "x"},
                    "--set changes the edge method's settings; --method learned takes none"},
        BadLineCase{"ReadWithValue", {"--read=yes", "x"}, "--read takes no value"},
        BadLineCase{"RegionWithoutReading", {"--region", "eu", "x"}, "--region goes with --read"},
        BadLineCase{"ReaderModelWithoutReading",
                    {"--method", "learned", "--reader-model", "r.onnx", "x"},
                    "--reader-model goes with --read"},
        BadLineCase{"UnknownRegion",
                    {"--read", "--region", "uk", "x"},
                    "--region wants any, us, eu or br, not 'uk'"},
        BadLineCase{"ReaderModelWithoutName",
                    {"--read", "--reader-model=", "x"},
                    "--reader-model needs a file name"},
        BadLineCase{
            "TwoLists", {"-", "-"}, "'-' (the list on standard input) can be given only once"},
        BadLineCase{"BadSetting",
                    {"--set", "roughCannyLow=high", "x"},
                    "setting roughCannyLow is a whole number, not 'high'"},
        // each value alone is in range; together the minimum lies above the maximum
        BadLineCase{"MinimumAboveMaximum",
                    {"--set", "roughCannyLow=400", "x"},
                    "--set: roughCannyLow is above roughCannyHigh"},
        BadLineCase{"RedactWithoutAFolder", {"--redact=", "x"}, "--redact needs a folder"},
        BadLineCase{"UnknownRedactStyle",
                    {"--redact", "out", "--redact-style", "blurry", "x"},
                    "--redact-style wants blur, pixelate or fill, not 'blurry'"},
        BadLineCase{"RedactStyleAlone",
                    {"--redact-style", "fill", "x"},
                    "--redact-style needs --redact DIR"},
        BadLineCase{"MinimumAboveMaximumAfterBoth",
                    {"--set", "charRatioMax2=2", "--set=charRatioMin2=2.5", "x"},
                    "--set: charRatioMin2 is above charRatioMax2"}),
    [](const auto& info) { return std::string(info.param.name); });

// A new field of the record needs its entry in the settings table and in this test.
static_assert(sizeof(PipelineSettings) == 4 * sizeof(double) + 4 * sizeof(int) + 3 * sizeof(double),
              "PipelineSettings changed: update SettingFields() and this test");

// A setting as typed, and a test for whether its field now holds that value.
struct SettingCase
{
    // Pick a value that differs from the field's default; otherwise the row would pass even if the
    // assignment did nothing.
    const char* assignment;
    std::function<bool(const PipelineSettings&)> changed;
};

// Every field can be set by its name, and setting it changes that field.
TEST(AssignSettingTest, SetsEveryFieldByName)
{
    // The decimal fields also show the accepted spellings: a plain 4, an exponent as in 1e-1, and
    // a point with no digit after or before it, as in 2. and .5. Comparing with == works because
    // the text and the literal round to the same double.
    const std::vector<SettingCase> cases = {
        {"charRatioMin1=0.5", [](const PipelineSettings& s) { return s.charRatioMin1 == 0.5; }},
        {"charRatioMax1=1.25", [](const PipelineSettings& s) { return s.charRatioMax1 == 1.25; }},
        {"charRatioMin2=1.5", [](const PipelineSettings& s) { return s.charRatioMin2 == 1.5; }},
        {"charRatioMax2=4", [](const PipelineSettings& s) { return s.charRatioMax2 == 4.0; }},
        {"roughCannyLow=120", [](const PipelineSettings& s) { return s.roughCannyLow == 120; }},
        {"roughCannyHigh=400", [](const PipelineSettings& s) { return s.roughCannyHigh == 400; }},
        {"fineCannyLow=60", [](const PipelineSettings& s) { return s.fineCannyLow == 60; }},
        {"fineCannyHigh=150", [](const PipelineSettings& s) { return s.fineCannyHigh == 150; }},
        {"peerWidthRatioMin=1e-1",
         [](const PipelineSettings& s) { return s.peerWidthRatioMin == 0.1; }},
        {"peerHeightRatioMax=2.",
         [](const PipelineSettings& s) { return s.peerHeightRatioMax == 2.0; }},
        {"peerHeightRatioMin=.5",
         [](const PipelineSettings& s) { return s.peerHeightRatioMin == 0.5; }},
    };
    // DescribeSettings gives one entry for each setting, so a setting added to the table without a
    // row here fails on the count, 11 at present.
    EXPECT_EQ(cases.size(), DescribeSettings(PipelineSettings{}).size());
    for (const SettingCase& c : cases) {
        // A fresh record for each row keeps an earlier assignment from hiding one that went to the
        // wrong field.
        PipelineSettings settings;
        EXPECT_EQ(AssignSetting(settings, c.assignment), "") << c.assignment;
        EXPECT_TRUE(c.changed(settings)) << c.assignment;
    }
    // both ends of a range are in it
    PipelineSettings edges;
    // Whole-number settings run from 0 to 1000000 and decimal ones from 0 to 1000. The lower end
    // is tried on the first kind and the upper end on the second.
    EXPECT_EQ(AssignSetting(edges, "fineCannyLow=0"), "");
    EXPECT_EQ(AssignSetting(edges, "charRatioMax2=1000"), "");
}

// Refusals come in stages: no equals sign, then an unknown name, then text that is not a number of
// the right kind, then a number out of range. The message shows which stage was reached.
TEST(AssignSettingTest, RefusesBadNamesAndValuesAndKeepsTheField)
{
    // Names must match in case, and spaces around a number are not trimmed. 2147483648 is 2^31,
    // one more than a 32-bit int holds, so it is refused as not a whole number, whereas 1000001
    // can be read and fails on the range. In the same way 1e999 overflows a double and counts as
    // not finite.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"roughCannyLow", "--set wants NAME=VALUE, not 'roughCannyLow'"},
        {"roughcannylow=1",
         "unknown setting 'roughcannylow' (platelocate-batch --help lists them)"},
        {"=1", "unknown setting '' (platelocate-batch --help lists them)"},
        {"roughCannyLow=", "setting roughCannyLow is a whole number, not ''"},
        {"roughCannyLow=1.5", "setting roughCannyLow is a whole number, not '1.5'"},
        {"roughCannyLow= 7", "setting roughCannyLow is a whole number, not ' 7'"},
        {"roughCannyLow=7 ", "setting roughCannyLow is a whole number, not '7 '"},
        {"roughCannyLow=2147483648", "setting roughCannyLow is a whole number, not '2147483648'"},
        {"charRatioMin1=nan", "setting charRatioMin1 is a finite decimal number, not 'nan'"},
        {"charRatioMin1=inf", "setting charRatioMin1 is a finite decimal number, not 'inf'"},
        {"charRatioMin1=1e999", "setting charRatioMin1 is a finite decimal number, not '1e999'"},
        {"charRatioMin1=0.6x", "setting charRatioMin1 is a finite decimal number, not '0.6x'"},
        {"showCanny=0", "unknown setting 'showCanny' (platelocate-batch --help lists them)"},
        {"roughCannyLow=-1", "setting roughCannyLow takes 0 to 1000000, not '-1'"},
        {"fineCannyHigh=1000001", "setting fineCannyHigh takes 0 to 1000000, not '1000001'"},
        {"charRatioMin1=-0.001", "setting charRatioMin1 takes 0 to 1000, not '-0.001'"},
        {"peerHeightRatioMax=1000.5", "setting peerHeightRatioMax takes 0 to 1000, not '1000.5'"},
    };
    for (const auto& [assignment, error] : cases) {
        PipelineSettings settings;
        EXPECT_EQ(AssignSetting(settings, assignment), error);
        // Compares the description of the whole record with that of a default one, so a refused
        // value may not leak into a neighbouring field either.
        EXPECT_EQ(DescribeSettings(settings), DescribeSettings(PipelineSettings{})) << assignment;
    }
}

TEST(BatchHelpTest, ListsEverySettingAndExitStatus)
{
    const std::string help = BatchHelp();
    // The two spaces and the line end tie each setting to a line of its own, so the name turning
    // up in running text does not satisfy the test. The help must show the default values, since
    // the entries come from a default record.
    for (const std::string& setting : DescribeSettings(PipelineSettings{}))
        EXPECT_NE(help.find("  " + setting + "\n"), std::string::npos) << setting;
    // The spaces on both sides keep a digit inside some other number from passing for an exit
    // status.
    for (const char* status : {"  0  ", "  1  ", "  2  ", "  3  "})
        EXPECT_NE(help.find(status), std::string::npos) << status;
}

} // namespace
} // namespace platelocate
