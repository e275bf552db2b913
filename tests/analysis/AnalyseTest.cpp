/*
 * Runs the plate analysis with a sink that writes down the stages it is handed, and checks where a
 * refusal ends the run. The refusal cases send the sample photograph through Analyse and compare
 * the stages reached, the image size and the candidates left behind. Separate tests cover the
 * pixel view the analysis works on, a picture without edges, and the clipping of a plate's box to
 * the photograph.
 */
#include "TestPaths.h"
#include "analysis/Analysis.h"
#include "pipeline/Pipeline.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

namespace platelocate {
namespace {

TEST(ViewOfTest, FollowsTheRowStepOfARegion)
{
    cv::Mat parent(6, 10, CV_8UC1, cv::Scalar(0));
    // The region starts at column 3, row 2 of a parent with 10 one-byte pixels per row, so its
    // rows lie 10 bytes apart although it is 4 wide. View position (1, 2) is x then y, which lands
    // at parent row 2 + 2 = 4, column 3 + 1 = 4.
    cv::Mat region = parent(cv::Rect(3, 2, 4, 3));
    const GrayView view = ViewOf(region);
    EXPECT_EQ(view.width, 4);
    EXPECT_EQ(view.height, 3);
    EXPECT_EQ(view.step, 10);
    view.at(1, 2) = 9;
    EXPECT_EQ(parent.at<uchar>(4, 4), 9);
    // x = 4 equals the width, so it is the first column past the region, although the parent still
    // has memory there. The bounds are those of the region, not of the parent.
    EXPECT_EQ(view.get(4, 0), 0); // outside the region reads as background
    view.set(-1, 0, 5);
    EXPECT_EQ(parent.at<uchar>(2, 2), 0); // and writes there are dropped
}

// Records the stages it is given and refuses one of them.
class RecordingSink : public StageSink
{
public:
    explicit RecordingSink(std::optional<Stage> refused = std::nullopt) : refused_(refused) {}

    // The stage is recorded before the answer is given, so a refused stage is still the last or a
    // later-followed entry in the list. The two overlay stages must come with an empty image, the
    // others with an 8-bit gray one. An empty refused_ compares unequal to any stage, so the sink
    // then accepts everything.
    bool Take(Stage stage, cv::Mat& image, const Analysis&) override
    {
        stages.push_back(stage);
        const bool overlay = stage == Stage::Candidates || stage == Stage::Plates;
        EXPECT_EQ(image.empty(), overlay) << static_cast<int>(stage);
        if (!overlay) {
            EXPECT_EQ(image.type(), CV_8UC1) << static_cast<int>(stage);
        }
        return stage != refused_;
    }

    std::vector<Stage> stages;

private:
    std::optional<Stage> refused_;
};

cv::Mat Sample()
{
    return cv::imread((test::SourceDir() / "examples" / "sample.jpg").string(), cv::IMREAD_COLOR);
}

struct RefusalCase
{
    const char* name;
    std::optional<Stage> refused;
    // Includes the refused stage itself, because the sink records it before refusing.
    std::vector<Stage> reached;
    bool refined;
    friend void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }
};

class AnalyseRefusalTest : public testing::TestWithParam<RefusalCase>
{};

// A refusal stops the analysis at once, but at the fine edges, which only skip refinement.
TEST_P(AnalyseRefusalTest, StopsWhereTheSinkRefuses)
{
    const RefusalCase& c = GetParam();
    RecordingSink sink(c.refused);
    AnalysisScratch scratch;
    const Analysis analysis = Analyse(Sample(), PipelineSettings{}, scratch, sink);
    EXPECT_EQ(sink.stages, c.reached);
    // The size is expected in every row, even when Gray, the first stage, is refused.
    EXPECT_EQ(analysis.width, 800);
    EXPECT_EQ(analysis.height, 600);
    if (c.refined) {
        ASSERT_EQ(analysis.candidates.size(), 1u);
        EXPECT_EQ(PlateLine(PlateOf(analysis.candidates[0])),
                  " Group $1 - 6: Left = 341, Right = 456, Top = 467, Bottom = 442\t 4.600\n");
    } else if (!analysis.grouped.empty()) {
        // Without refinement the first candidate must keep the top it had after grouping. Rows
        // refused before grouping have nothing to compare and skip this.
        EXPECT_EQ(analysis.candidates.front().top, analysis.grouped.front().top);
    }
}

using S = Stage;
INSTANTIATE_TEST_SUITE_P(
    Stages, AnalyseRefusalTest,
    testing::Values(
        RefusalCase{"Nothing",
                    std::nullopt,
                    {S::Gray, S::Equalized, S::Smoothed, S::RoughEdges, S::RoughLocation,
                     S::Candidates, S::FineEdges, S::Refined, S::Plates},
                    true},
        RefusalCase{"Gray", S::Gray, {S::Gray}, false},
        RefusalCase{"Smoothed", S::Smoothed, {S::Gray, S::Equalized, S::Smoothed}, false},
        RefusalCase{"RoughLocation",
                    S::RoughLocation,
                    {S::Gray, S::Equalized, S::Smoothed, S::RoughEdges, S::RoughLocation},
                    false},
        RefusalCase{
            "FirstOverlay",
            S::Candidates,
            {S::Gray, S::Equalized, S::Smoothed, S::RoughEdges, S::RoughLocation, S::Candidates},
            false},
        RefusalCase{"FineEdgesSkipRefinementOnly",
                    S::FineEdges,
                    {S::Gray, S::Equalized, S::Smoothed, S::RoughEdges, S::RoughLocation,
                     S::Candidates, S::FineEdges, S::Plates},
                    false},
        RefusalCase{"Refined",
                    S::Refined,
                    {S::Gray, S::Equalized, S::Smoothed, S::RoughEdges, S::RoughLocation,
                     S::Candidates, S::FineEdges, S::Refined},
                    true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AnalyseTest, WithoutAValidCandidateEndsAfterRoughLocation)
{
    RecordingSink sink;
    AnalysisScratch scratch;
    // A uniform picture gives no edges and so no components. The sink refuses nothing here, so the
    // analysis itself has to stop.
    const Analysis analysis =
        Analyse(cv::Mat(60, 80, CV_8UC3, cv::Scalar::all(90)), PipelineSettings{}, scratch, sink);
    EXPECT_EQ(sink.stages, (std::vector<Stage>{S::Gray, S::Equalized, S::Smoothed, S::RoughEdges,
                                               S::RoughLocation}));
    EXPECT_EQ(analysis.componentCount, 0);
    EXPECT_TRUE(analysis.grouped.empty());
}

// Refinement enlarges a plate by two pixels on three sides, so the printed rectangle can reach
// past the photograph; the box to crop with stays inside.
TEST(PlateOfTest, BoxIsClippedToThePhotographAndTheRawBoxKeepsThePrintedValues)
{
    struct Case
    {
        const char* name;
        int left, right, bottom, top;
        cv::Rect box;
    };
    // The photograph is 80 x 40, so its last column is 79 and its last row 39. Both ends of a
    // plate count: rows 30 to 40 make a raw height of 11, clipped to 10. Columns -2 to 80 make a
    // raw width of 83, clipped to 80 from column 0.
    const Case cases[] = {
        {"Inside", 10, 69, 20, 31, {10, 20, 60, 12}},
        {"TopOnePastTheLastRow", 10, 69, 30, 40, {10, 30, 60, 10}},
        {"PastLeftAndRight", -2, 80, 0, 5, {0, 0, 80, 6}},
    };
    for (const Case& c : cases) {
        PlateCandidate candidate;
        candidate.id = 3;
        candidate.memberCount = 4;
        candidate.valid = true;
        candidate.left = c.left;
        candidate.right = c.right;
        candidate.bottom = c.bottom;
        candidate.top = c.top;
        const Plate plate = PlateOf(candidate, 80, 40);
        EXPECT_EQ(plate.box(), c.box) << c.name;
        EXPECT_EQ(plate.rawBox(),
                  cv::Rect(c.left, c.bottom, c.right - c.left + 1, c.top - c.bottom + 1))
            << c.name;
        EXPECT_EQ(plate.top, c.top) << c.name;
        // Taking a region that leaves the matrix makes OpenCV throw, so this proves the box can be
        // used for cropping. The pixels are left unset because just the size matters.
        const cv::Mat photo(40, 80, CV_8UC3);
        EXPECT_NO_THROW((void)photo(plate.box())) << c.name;
    }
}

} // namespace
} // namespace platelocate
