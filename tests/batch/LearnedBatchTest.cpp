#include "BatchFixtures.h"
#include "TestPaths.h"
#include "batch/Options.h"
#include "locate/Locate.h"
#include "results/Json.h"
#include "results/Outcome.h"
#include "results/Summary.h"

#include <gtest/gtest.h>
#include <regex>

namespace platelocate {
namespace {

namespace fs = std::filesystem;
using test::Lines;
using test::NumberAfter;
using test::RunBatchHere;

fs::path RepositoryModel()
{
    return test::SourceDir() / "models" / "plates.onnx";
}

// The JSON of the line's part between `key` and the next "]" or "}" at its level: enough for
// the flat lists this test looks at.
std::string Part(const std::string& line, const std::string& key)
{
    const std::size_t at = line.find("\"" + key + "\":");
    if (at == std::string::npos)
        return "";
    const std::size_t start = line.find_first_of("[{", at);
    int depth = 0;
    for (std::size_t i = start; i < line.size(); ++i) {
        depth += line[i] == '[' || line[i] == '{' ? 1 : line[i] == ']' || line[i] == '}' ? -1 : 0;
        if (depth == 0)
            return line.substr(start, i + 1 - start);
    }
    return "";
}

TEST(PlateOfBoxTest, HasTheEdgeMethodsConventionAndWritesBothForms)
{
    const Plate plate = PlateOfBox(cv::Rect(10, 20, 30, 5), 0.75f);
    EXPECT_EQ(plate.left, 10);
    EXPECT_EQ(plate.right, 39);
    EXPECT_EQ(plate.bottom, 20); // the smaller row index
    EXPECT_EQ(plate.top, 24);
    EXPECT_EQ(plate.rawBox(), cv::Rect(10, 20, 30, 5));
    EXPECT_EQ(plate.box(), plate.rawBox());

    PhotoOutcome outcome;
    outcome.file = "a.jpg";
    outcome.result.method = Method::Learned;
    outcome.result.minScore = 0.5f;
    outcome.result.width = 64;
    outcome.result.height = 48;
    outcome.result.plates = {plate};
    outcome.result.belowMinScore = {PlateOfBox(cv::Rect(0, 0, 1, 1), 0.0625f)};
    EXPECT_EQ(PhotoJsonLine(outcome),
              "{\"file\":\"a.jpg\",\"method\":\"learned\",\"width\":64,\"height\":48,\"plates\":["
              "{\"left\":10,\"right\":39,\"top\":24,\"bottom\":20,\"x\":10,\"y\":20,\"width\":30,"
              "\"height\":5,\"score\":0.7500}],\"rejected\":[{\"left\":0,\"right\":0,\"top\":0,"
              "\"bottom\":0,\"x\":0,\"y\":0,\"width\":1,\"height\":1,\"score\":0.0625,\"reason\":"
              "\"below_min_score\"}],\"ms\":0.0}\n");
}

// The curve counts the scored boxes at each point and matches them one to one; the summary
// adds the photographs' counts and writes recall and precision per point.
TEST(ScoreCurveTest, CountsAndMatchesAtEveryPoint)
{
    const std::vector<TruthPlate> truth = {{cv::Rect(0, 0, 100, 40), "A"},
                                           {cv::Rect(300, 0, 100, 40), "B"}};
    // a hit at 0.95, a false box at 0.45, a hit below the curve's first point, a second box
    // on A (0.35) that the one-to-one matching leaves unmatched
    const std::vector<Plate> scored = {
        PlateOfBox(cv::Rect(0, 0, 100, 40), 0.95f), PlateOfBox(cv::Rect(150, 0, 50, 20), 0.45f),
        PlateOfBox(cv::Rect(2, 0, 100, 40), 0.35f), PlateOfBox(cv::Rect(300, 0, 100, 40), 0.05f)};
    PhotoScore score;
    ScoreCurve(truth, scored, score);
    EXPECT_EQ(score.foundAtScore, (std::vector<int>{3, 3, 3, 2, 1, 1, 1, 1, 1}));
    EXPECT_EQ(score.matchedAtScore, (std::vector<int>{1, 1, 1, 1, 1, 1, 1, 1, 1}));

    score.truthPlates = 2;
    Summary summary;
    summary.Add(score);
    summary.Add(score);
    const std::string json = SummaryJson(summary);
    EXPECT_NE(json.find(",\"score_curve\":[{\"min_score\":0.1,\"found_plates\":6,\"recall_iou50\":"
                        "0.5,\"precision_iou50\":0.3333333333333333},"),
              std::string::npos)
        << json;
    EXPECT_NE(json.find("{\"min_score\":0.9,\"found_plates\":2,\"recall_iou50\":0.5,"
                        "\"precision_iou50\":1}]}"),
              std::string::npos)
        << json;
    EXPECT_EQ(SummaryJson(Summary{}).find("score_curve"), std::string::npos);
}

class LearnedSampleTest : public testing::Test
{
protected:
    void SetUp() override
    {
        if (!fs::exists(RepositoryModel()))
            GTEST_SKIP() << "no models/plates.onnx in this checkout";
        test::CopySample(dir.path() / "car.jpg");
    }
    test::ProcessResult Run(std::vector<std::string> args)
    {
        args.insert(args.begin(), {"--method", "learned", "--model", RepositoryModel().string()});
        args.push_back((dir.path() / "car.jpg").string());
        return RunBatchHere(args);
    }
    test::ScratchDir dir;
};

// The plates at the minimum score are the boxes of a lower floor at that score or above: the
// split gives the same plates as a run at that floor would keep.
TEST_F(LearnedSampleTest, MinimumScoreSplitsTheBoxesOfTheFloor)
{
    const test::ProcessResult low = Run({"--min-score", "0.05", "--no-progress"});
    const test::ProcessResult high = Run({"--min-score", "0.5"});
    ASSERT_EQ(low.status, BATCH_DONE) << low.err;
    ASSERT_EQ(high.status, BATCH_DONE) << high.err;
    const std::regex plate("\\{[^{}]*\"score\":([0-9.]+)\\}");
    std::string kept;
    const std::string lowPlates = Part(low.out, "plates");
    for (auto it = std::sregex_iterator(lowPlates.begin(), lowPlates.end(), plate);
         it != std::sregex_iterator(); ++it)
        if (std::stod((*it)[1]) >= 0.5)
            kept += (kept.empty() ? "" : ",") + it->str();
    EXPECT_EQ(Part(high.out, "plates"), "[" + kept + "]");
    EXPECT_NE(kept, "") << "the sample's plate scores above 0.5";
    EXPECT_EQ(Part(high.out, "rejected"), "[]"); // without ground truth none is listed
}

// Below the minimum score, a box is listed as rejected only over a ground-truth plate.
TEST_F(LearnedSampleTest, RejectedBoxesLieOverTheGroundTruth)
{
    // the sample's plate at a minimum score above its own
    const std::string plate = "car.jpg\t323\t429\t126\t52\tPLATE\n";
    struct Case
    {
        const char* truth;
        bool listed;
    };
    for (const Case& c : {Case{plate.c_str(), true}, Case{"car.jpg\t10\t10\t60\t20\tX\n", false},
                          Case{"", false}}) {
        test::WriteText(dir.path() / "car.txt", c.truth);
        const test::ProcessResult run = Run({"--truth", "--min-score", "0.99"});
        ASSERT_EQ(run.status, BATCH_DONE) << run.err;
        EXPECT_EQ(Part(run.out, "plates"), "[]");
        const std::string rejected = Part(run.out, "rejected");
        EXPECT_EQ(rejected.find("\"reason\":\"below_min_score\"") != std::string::npos, c.listed)
            << c.truth << rejected;
        EXPECT_NE(run.out.find(",\"by_min_score\":{\"found\":["), std::string::npos);
    }
}

// A regression guard on real photographs, not a target: valid lines, and the plates at the
// default minimum score find at least 0.9 of the European plates.
TEST(LearnedSharedPhotographsTest, EuropeanSetGivesValidLinesAndRecall)
{
    const fs::path eu = test::SharedPhotosDir() / "eu";
    if (test::SharedPhotosDir().empty() || !fs::is_directory(eu))
        GTEST_SKIP() << "../shared/data/photos is absent";
    if (!fs::exists(RepositoryModel()))
        GTEST_SKIP() << "no models/plates.onnx in this checkout";
    test::ScratchDir dir;
    const fs::path summaryFile = dir.path() / "summary.json";
    const test::ProcessResult run = test::RunBatchBinary(
        {"--method", "learned", "--summary-json", summaryFile.string(), eu.string()}, dir.path());
    ASSERT_EQ(run.status, BATCH_DONE) << run.err;
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_GE(lines.size(), 100u);
    const std::regex shape(
        "\\{\"file\":\"[^\"]+\\.jpg\",\"method\":\"learned\",\"width\":[1-9][0-9]*,"
        "\"height\":[1-9][0-9]*,\"plates\":\\[.*\\],\"rejected\":\\[.*\\],"
        "\"truth\":\\[.*\\],\"by_min_score\":\\{\"found\":\\[[0-9,]+\\],"
        "\"matched_iou50\":\\[[0-9,]+\\]\\},\"ms\":[0-9.]+\\}");
    const std::regex plate("\\{\"left\":(\\d+),\"right\":(\\d+),\"top\":(\\d+),\"bottom\":(\\d+),"
                           "\"x\":(\\d+),\"y\":(\\d+),\"width\":(\\d+),\"height\":(\\d+),"
                           "\"score\":(0\\.\\d{4}|1\\.0000)\\}");
    for (const std::string& line : lines) {
        EXPECT_TRUE(std::regex_match(line, shape)) << line;
        const std::string plates = Part(line, "plates");
        for (auto it = std::sregex_iterator(plates.begin(), plates.end(), plate);
             it != std::sregex_iterator(); ++it) {
            const auto at = [&](int i) { return std::stoi((*it)[i]); };
            EXPECT_EQ(at(1), at(5));
            EXPECT_EQ(at(2), at(5) + at(7) - 1);
            EXPECT_EQ(at(4), at(6));
            EXPECT_EQ(at(3), at(6) + at(8) - 1);
            EXPECT_LE(at(2), NumberAfter(line, "width") - 1);
            EXPECT_LE(at(3), NumberAfter(line, "height") - 1);
            EXPECT_GE(std::stod((*it)[9]), DEFAULT_MIN_SCORE);
        }
    }
    const std::string summary = test::ReadFile(summaryFile);
    EXPECT_GE(NumberAfter(summary, "recall_iou50"), 0.9) << summary;
    // the plates at the default minimum score are the curve's point at that score, if it is one
    for (int point = 0; point < CURVE_POINTS; ++point) {
        if (CurveScore(point) != DEFAULT_MIN_SCORE)
            continue;
        const int found = static_cast<int>(NumberAfter(summary, "found_plates"));
        EXPECT_NE(summary.find("{\"min_score\":" + FixedNumber(CurveScore(point), 1) +
                               ",\"found_plates\":" + std::to_string(found) + ","),
                  std::string::npos)
            << summary;
    }
    EXPECT_NE(summary.find(",\"method\":\"learned\",\"model\":"), std::string::npos) << summary;
}

} // namespace
} // namespace platelocate
