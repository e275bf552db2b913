#include "batch/Report.h"

#include "BatchFixtures.h"
#include "TestPaths.h"
#include "batch/Inputs.h"
#include "batch/Options.h"
#include "results/Json.h"

#include <gtest/gtest.h>
#include <map>
#include <opencv2/imgcodecs.hpp>
#include <regex>
#include <tuple>

namespace platelocate {
namespace {

namespace fs = std::filesystem;

// The page as headless Chromium leaves it after loading: its scripts have run and its
// pictures have been decoded, or not. `fragment` is added to its address ("#show=miss").
std::string RenderedPage(const fs::path& page, const fs::path& scratch,
                         const std::string& fragment = "")
{
    const test::ProcessResult run =
        test::RunProcess(PLATELOCATE_CHROMIUM,
                         {"--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                          "--user-data-dir=" + (scratch / "browser-profile").string(), "--dump-dom",
                          "file://" + page.string() + fragment},
                         scratch);
    EXPECT_EQ(run.status, 0) << run.err;
    return run.out;
}

// The cells of the summary table by id, and the count of pictures the browser decoded.
std::map<std::string, std::string> SummaryCells(const std::string& page)
{
    const std::string html = page.substr(0, page.find("</table>"));
    std::map<std::string, std::string> cells;
    const std::regex cell("<td id=\"([a-z0-9-]+)\">([^<]*)</td>");
    for (auto it = std::sregex_iterator(html.begin(), html.end(), cell);
         it != std::sregex_iterator(); ++it)
        cells[(*it)[1]] = (*it)[2];
    std::smatch rendered;
    if (std::regex_search(
            page, rendered,
            std::regex("<span id=\"thumbnails-rendered\">([^<]*)</span> of ([0-9]+)")))
        cells["thumbnails-rendered"] = rendered[1].str() + " of " + rendered[2].str();
    return cells;
}

// The classes of the photographs' sections, in the order of the page; " hidden" after those
// the page's filter hides.
std::vector<std::string> SectionClasses(const std::string& html)
{
    std::vector<std::string> classes;
    const std::regex section("<section class=\"photo ([a-z ]+)\"( hidden(=\"\")?)?>");
    for (auto it = std::sregex_iterator(html.begin(), html.end(), section);
         it != std::sregex_iterator(); ++it)
        classes.push_back((*it)[1].str() + ((*it)[2].matched ? " hidden" : ""));
    return classes;
}

// The rendered summary says what the summary file says, to the three decimals shown.
void ExpectSameSummary(const std::map<std::string, std::string>& cells, const std::string& json)
{
    for (const auto& [cell, key] : std::vector<std::pair<std::string, std::string>>{
             {"recall-iou50", "recall_iou50"},
             {"precision-iou50", "precision_iou50"},
             {"recall-iou30", "recall_iou30"},
             {"precision-iou30", "precision_iou30"},
             {"photographs-hit-iou50", "photographs_hit_iou50"}}) {
        ASSERT_TRUE(cells.count(cell)) << cell;
        EXPECT_EQ(cells.at(cell), FixedNumber(test::NumberAfter(json, key), 3)) << cell;
    }
    for (const auto& [cell, key] :
         std::vector<std::pair<std::string, std::string>>{{"photographs", "photographs"},
                                                          {"truth-plates", "truth_plates"},
                                                          {"found-plates", "found_plates"}})
        EXPECT_EQ(cells.at(cell), std::to_string(static_cast<int>(test::NumberAfter(json, key))));
}

TEST(HtmlReportTest, RendersInABrowserWithProblemsFirst)
{
    if (std::string(PLATELOCATE_CHROMIUM).empty())
        GTEST_SKIP() << "no chromium to render the report";
    test::ScratchDir dir;
    const fs::path set = dir.path() / "set";
    fs::create_directory(set);
    test::CopySample(set / "a_elsewhere.jpg");
    test::WriteTruth(set / "a_elsewhere.jpg", {{20, 20, 120, 30}});
    test::WriteText(set / "b_broken.jpg", "not a picture");
    test::CopySample(set / "c_right.jpg");
    const LocateResult sample =
        LocatePlates(cv::imread(test::SamplePhoto().string(), cv::IMREAD_UNCHANGED));
    ASSERT_EQ(sample.plates.size(), 1u);
    test::WriteTruth(set / "c_right.jpg", {sample.plates[0].rawBox()});
    test::WriteFlatPhoto(set / "d_flat <&>.png");
    test::WriteTruth(set / "d_flat <&>.png", {{50, 50, 100, 25}});

    const test::ProcessResult run = test::RunBatchBinary(
        {"--report", "r.html", "--summary-json", "s.json", set.string()}, dir.path());
    EXPECT_EQ(run.status, BATCH_PHOTO_FAILED);
    const std::string page = test::ReadFile(dir.path() / "r.html");
    // self-contained: nothing is fetched from anywhere; the photographs are only linked to
    EXPECT_FALSE(std::regex_search(page, std::regex("src=\"(?!data:)|<link|url\\(")));
    EXPECT_NE(page.find("d_flat &lt;&amp;&gt;.png"), std::string::npos);
    EXPECT_NE(page.find("<a href=\"set/d_flat%20%3C%26%3E.png\">"), std::string::npos);

    const std::string rendered = RenderedPage(dir.path() / "r.html", dir.path());
    const std::map<std::string, std::string> cells = SummaryCells(rendered);
    ExpectSameSummary(cells, test::ReadFile(dir.path() / "s.json"));
    EXPECT_EQ(cells.at("failed"), "1");
    EXPECT_EQ(cells.at("thumbnails-rendered"), "3 of 3"); // every photograph that could be read
    // misses, false plates and failures come first, in input order; the right one last
    EXPECT_EQ(SectionClasses(rendered),
              (std::vector<std::string>{"miss false", "error", "miss", "correct"}));
    // the page's address can choose what it shows
    EXPECT_EQ(
        SectionClasses(RenderedPage(dir.path() / "r.html", dir.path(), "#show=error,correct")),
        (std::vector<std::string>{"miss false hidden", "error", "miss hidden", "correct"}));
}

// A miss names the candidates that lay over the plate and why each was rejected.
TEST(HtmlReportTest, MissNamesTheRejectedCandidatesOverIt)
{
    PhotoOutcome outcome;
    outcome.file = "car.jpg";
    outcome.truthAsked = true;
    outcome.truth.present = true;
    outcome.truth.plates = {{cv::Rect(100, 200, 80, 20), "AB123"}};
    outcome.result.componentCount = 9;
    outcome.result.candidates = {{1, 5, true, 90, 190, 225, 195, RejectionReason::NotPlateShaped},
                                 {2, 0, false, 0, 10, 10, 0, RejectionReason::TooFewMembers},
                                 {3, 4, false, 300, 700, 260, 240, RejectionReason::GroupTooWide}};
    outcome.score = ScorePhoto(outcome.truth.plates, outcome.result.plates);
    const std::string html = ReportSection(outcome);
    EXPECT_NE(html.find("<section class=\"photo miss\">"), std::string::npos);
    EXPECT_NE(html.find("Plate \"AB123\" at x 100, y 200, 80 x 20: missed (best IoU "
                        "0.00). Candidates over it: group 1 (5 members), rejected by "
                        "refinement: what was left is less than four times as wide as high."),
              std::string::npos)
        << html;
    EXPECT_NE(html.find("9 character-shaped components, 3 groups, 1 rough candidates, 0 plates. "
                        "Rejected: group 1 (5 members), rejected by refinement: what was left is "
                        "less than four times as wide as high; group 3 (4 members), rejected by "
                        "grouping: the row of characters is wider than 0.7 of the photograph; "
                        "1 group of fewer than two members."),
              std::string::npos)
        << html;

    outcome.result.candidates.clear();
    EXPECT_NE(ReportSection(outcome).find("Rough location made no group: 9 character-shaped "
                                          "edge components, none kept in a row of three."),
              std::string::npos);
}

// The pixels of a thumbnail that are drawn in the candidates' orange.
int OrangePixels(const std::vector<std::uint8_t>& jpeg)
{
    const cv::Mat image = cv::imdecode(jpeg, cv::IMREAD_COLOR);
    int count = 0;
    for (int y = 0; y < image.rows; ++y)
        for (int x = 0; x < image.cols; ++x) {
            const cv::Vec3b p = image.at<cv::Vec3b>(y, x);
            // red well above blue, green between: orange, not the red, green or gray around
            count += p[2] > p[0] + 100 && p[1] > p[0] + 40 && p[1] < p[2] - 40 ? 1 : 0;
        }
    return count;
}

// Over a missed plate the rejected candidates are drawn with their group numbers; over a plate
// that was found, or away from every plate, they are not.
TEST(ReportThumbnailTest, DrawsRejectedCandidatesOverMissedPlates)
{
    const cv::Mat photo(300, 400, CV_8UC3, cv::Scalar(128, 128, 128));
    LocateResult result;
    result.width = photo.cols;
    result.height = photo.rows;
    // group 7 lies over the plate, group 8 far from it, group 9 has no members (empty box)
    result.candidates = {{7, 3, true, 90, 230, 170, 130, RejectionReason::NotPlateShaped},
                         {8, 2, false, 300, 390, 40, 10, RejectionReason::GroupTooWide},
                         {9, 0, false, 400, 0, 0, 300, RejectionReason::TooFewMembers}};
    TruthFile truth;
    truth.present = true;
    truth.plates = {{cv::Rect(100, 140, 120, 25), "AB123"}};
    const PhotoScore missed = ScorePhoto(truth.plates, result.plates);
    const int drawn = OrangePixels(ReportThumbnail(photo, result, truth, missed));
    EXPECT_GT(drawn, 100); // the frame and the label

    truth.plates[0].box = cv::Rect(10, 250, 50, 20); // a missed plate no candidate lies over
    EXPECT_EQ(OrangePixels(
                  ReportThumbnail(photo, result, truth, ScorePhoto(truth.plates, result.plates))),
              0);
}

// A thumbnail fits 480 x 640 whatever the photograph's shape, and a crop of a box over much of a
// picture fits its own bounds; a photograph that fits stays as it is.
TEST(ReportThumbnailTest, BoundedOnBothSides)
{
    const std::vector<std::pair<cv::Size, cv::Size>> cases = {
        {{400, 30000}, {9, 640}},   {{30000, 400}, {480, 6}}, {{800, 600}, {480, 360}},
        {{3000, 4000}, {480, 640}}, {{300, 200}, {300, 200}}, {{1, 1}, {1, 1}}};
    for (const auto& [photoSize, expected] : cases) {
        const cv::Mat photo(photoSize, CV_8UC3, cv::Scalar(90, 100, 110));
        TruthFile truth;
        truth.present = true;
        truth.plates = {{cv::Rect(0, 0, photoSize.width, photoSize.height), "ALL"}};
        LocateResult result;
        const PhotoScore score = ScorePhoto(truth.plates, result.plates);
        const cv::Mat thumbnail =
            cv::imdecode(ReportThumbnail(photo, result, truth, score), cv::IMREAD_COLOR);
        EXPECT_EQ(thumbnail.size(), expected) << photoSize;
        const std::vector<PlateCrop> crops = ReportCrops(photo, result, truth, score);
        ASSERT_EQ(crops.size(), 1u) << photoSize;
        const cv::Mat crop = cv::imdecode(crops[0].jpeg, cv::IMREAD_COLOR);
        EXPECT_LE(crop.cols, CROP_WIDTH) << photoSize;
        EXPECT_LE(crop.rows, CROP_HEIGHT) << photoSize;
        EXPECT_GE(std::min(crop.cols, crop.rows), 1) << photoSize;
    }
}

// Each found plate and each missed truth plate is cut at full resolution with a margin of half
// its height; a matched truth plate has the found plate's crop only, a box outside the picture
// none, and a photograph with many plates at most MAX_CROPS.
TEST(ReportCropsTest, PlatesAndMissedTruthAtFullResolution)
{
    cv::Mat photo(600, 800, CV_8UC3);
    cv::randu(photo, 0, 255);
    LocateResult result;
    Plate plate;
    plate.group = 3;
    plate.left = 100, plate.right = 219, plate.bottom = 200, plate.top = 229; // 120 x 30
    result.plates = {plate};
    Plate outside = plate;
    outside.left = 900, outside.right = 950;
    result.plates.push_back(outside);
    TruthFile truth;
    truth.present = true;
    truth.plates = {{cv::Rect(100, 200, 120, 30), "HIT"}, {cv::Rect(500, 100, 80, 20), "AB<1>"}};
    std::vector<PlateCrop> crops =
        ReportCrops(photo, result, truth, ScorePhoto(truth.plates, result.plates));
    ASSERT_EQ(crops.size(), 2u);
    EXPECT_EQ(crops[0].label, "group 3");
    EXPECT_EQ(cv::imdecode(crops[0].jpeg, cv::IMREAD_COLOR).size(), cv::Size(150, 60));
    EXPECT_EQ(crops[1].label, "missed \"AB<1>\"");
    EXPECT_EQ(cv::imdecode(crops[1].jpeg, cv::IMREAD_COLOR).size(), cv::Size(100, 40));

    result.plates.assign(MAX_CROPS + 5, plate);
    EXPECT_EQ(ReportCrops(photo, result, truth, ScorePhoto(truth.plates, result.plates)).size(),
              MAX_CROPS);
    // boxes over most of the picture: each crop is 640 x 320 at most, and together they stay
    // within a thumbnail's 480 x 640 pixels, so the third is left out
    truth.plates = {{cv::Rect(0, 0, 800, 500), "A"},
                    {cv::Rect(0, 100, 800, 500), "B"},
                    {cv::Rect(0, 50, 800, 500), "C"}};
    result.plates.clear();
    crops = ReportCrops(photo, result, truth, ScorePhoto(truth.plates, result.plates));
    ASSERT_EQ(crops.size(), 2u);
    EXPECT_EQ(cv::imdecode(crops[0].jpeg, cv::IMREAD_COLOR).size(), cv::Size(427, 320));
}

// A point of 0 / 0 is not drawn (no truth plate: no recall at all; no plate found at the high
// scores: no precision there), a point alone is a dot, and the run's minimum score is marked.
TEST(CurveSvgTest, DrawsOnlyWhatWasCountedAndMarksTheMinimumScore)
{
    Summary summary;
    summary.foundAtScore = {9, 7, 5, 3, 0, 2, 0, 0, 0};
    summary.matchedAtScore = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    const std::string svg = CurveSvg(summary, 0.45f);
    EXPECT_EQ(svg.find("class=\"recall\""), std::string::npos) << svg;
    EXPECT_NE(svg.find("<polyline class=\"precision\" fill=\"none\" stroke=\"#c50\" "
                       "stroke-width=\"2\" stroke-dasharray=\"5 3\" points=\"76.0,210.0 "
                       "112.0,210.0 148.0,210.0 184.0,210.0\"/>"),
              std::string::npos)
        << svg;
    EXPECT_NE(svg.find("<circle class=\"precision\" fill=\"#c50\" r=\"2.5\" cx=\"256.0\" "
                       "cy=\"210.0\"/>"),
              std::string::npos)
        << svg;
    EXPECT_NE(svg.find("<line id=\"min-score-mark\" x1=\"202.0\""), std::string::npos);
    EXPECT_NE(svg.find("<tr><td>0.5</td><td>0</td><td>-</td><td>-</td></tr>"), std::string::npos);

    summary.truthPlates = 4;
    EXPECT_NE(CurveSvg(summary, 0.45f).find("<polyline class=\"recall\""), std::string::npos);
    EXPECT_EQ(CurveSvg(Summary{}, 0.45f), "");
}

// The learned method's page speaks of scores, the edge method's of groups; videos add their
// rows to the summary table.
TEST(HtmlReportTest, LegendAndRowsFollowTheRun)
{
    test::ScratchDir dir;
    for (const bool scored : {false, true}) {
        const std::string file = (dir.path() / (scored ? "l.html" : "e.html")).string();
        HtmlReport report(file);
        std::string error;
        ASSERT_TRUE(report.Open(error)) << error;
        Summary summary;
        if (scored) {
            report.SetMinScore(0.3f);
            summary.foundAtScore.assign(CURVE_POINTS, 1);
            summary.matchedAtScore.assign(CURVE_POINTS, 1);
            summary.videoFrames = 12;
            summary.videoFramesWithPlates = 5;
        }
        summary.truthFilesMissing = 2;
        ASSERT_TRUE(report.Finish(summary, error)) << error;
        const std::string page = test::ReadFile(file);
        EXPECT_EQ(page.find("with its score each box below the minimum score") != std::string::npos,
                  scored);
        EXPECT_EQ(page.find("with its group number each rejected candidate") != std::string::npos,
                  !scored);
        EXPECT_EQ(page.find("id=\"min-score-mark\"") != std::string::npos, scored);
        EXPECT_EQ(page.find("<td id=\"video-frames\">12</td>") != std::string::npos, scored);
        EXPECT_NE(page.find("<td id=\"truth-files-missing\">2</td>"), std::string::npos);
    }
}

// A photograph is linked by its path from the page's folder, every unsafe byte escaped.
TEST(PhotoLinkTest, RelativeToThePageAndEscaped)
{
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"set/a b#1.jpg", "r.html", "set/a%20b%231.jpg"},
        {"x.jpg", "out/r.html", "../x.jpg"},
        {"/srv/p/x.jpg", "/srv/out/r.html", "../p/x.jpg"},
        {"set/./\xff%.jpg", "r.html", "set/%FF%25.jpg"},
        {"set/x\".jpg", "set/r.html", "x%22.jpg"}};
    for (const auto& [photo, page, link] : cases)
        EXPECT_EQ(PhotoLink(photo, page), link) << photo;
}

// The page and the summary say which version made them, with which method, options, settings
// and command line; the default method is not named.
TEST(HtmlReportTest, TellsHowItWasMade)
{
    LocateOptions options;
    options.settings.roughCannyLow = 120;
    const std::vector<std::string> commandLine = {"platelocate-batch", "--set", "roughCannyLow=120",
                                                  "my car.jpg"};
    EXPECT_EQ(ProvenanceHtml(options, commandLine),
              std::string("<p class=\"made\">Made by platelocate-batch <span id=\"version\">") +
                  Version() +
                  "</span>, settings <span id=\"settings\">roughCannyLow=120</span>: <code "
                  "id=\"command-line\">platelocate-batch --set roughCannyLow=120 &#39;my "
                  "car.jpg&#39;</code></p>\n");
    EXPECT_EQ(ProvenanceJson(options, commandLine),
              std::string("\"version\":\"") + Version() +
                  "\",\"method\":\"edges\",\"settings\":{\"roughCannyLow\":120},"
                  "\"command_line\":[\"platelocate-batch\",\"--set\","
                  "\"roughCannyLow=120\",\"my car.jpg\"]");

    LocateOptions learned;
    learned.method = Method::Learned;
    learned.modelPath = "m<1>.onnx";
    learned.minScore = 0.3f;
    EXPECT_NE(ProvenanceHtml(learned, {"platelocate-batch"})
                  .find("</span>, method <span id=\"method\">learned</span> with the model <code "
                        "id=\"model\">m&lt;1&gt;.onnx</code> at the minimum score <span "
                        "id=\"min-score\">0.3</span>, settings"),
              std::string::npos);
    EXPECT_EQ(ProvenanceJson(learned, {}),
              std::string("\"version\":\"") + Version() +
                  "\",\"method\":\"learned\",\"model\":\"m<1>.onnx\",\"min_score\":0.3,"
                  "\"settings\":{},\"command_line\":[]");
    EXPECT_NE(
        ProvenanceHtml(LocateOptions{}, {}).find("settings <span id=\"settings\">as compiled in"),
        std::string::npos);
}

// The run of the shared European photographs: summary printed, report rendered.
TEST(HtmlReportTest, SharedPhotographsReport)
{
    const fs::path eu = test::SharedPhotosDir() / "eu";
    if (test::SharedPhotosDir().empty())
        GTEST_SKIP() << "no ../shared/data/photos beside the checkout";
    if (std::string(PLATELOCATE_CHROMIUM).empty())
        GTEST_SKIP() << "no chromium to render the report";
    std::size_t photographs = 0;
    for (const auto& entry : fs::directory_iterator(eu))
        photographs += IsImageFileName(entry.path().filename().string()) ? 1 : 0;
    test::ScratchDir dir;
    const test::ProcessResult run = test::RunBatchBinary(
        {"--truth", "--report", "r.html", "--summary-json", "s.json", eu.string()}, dir.path());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.rfind("photographs: " + std::to_string(photographs) +
                                " located, 0 could not be read\n",
                            0),
              0u)
        << run.err;
    EXPECT_NE(run.err.find("\nrecall:    "), std::string::npos);
    const std::map<std::string, std::string> cells =
        SummaryCells(RenderedPage(dir.path() / "r.html", dir.path()));
    ExpectSameSummary(cells, test::ReadFile(dir.path() / "s.json"));
    EXPECT_EQ(cells.at("thumbnails-rendered"),
              std::to_string(photographs) + " of " + std::to_string(photographs));
}

} // namespace
} // namespace platelocate
