/*
 * Checks the path from a photograph's truth text to the printed summary: parsing lines into boxes
 * and texts, finding the text file beside the photograph, measuring overlap, pairing truths with
 * found boxes, scoring one photograph and adding scores up into JSON. The tests feed small literal
 * inputs and compare exact results, so the wording of error messages and the order of JSON keys
 * are fixed here too. Each test builds its own data and shares no state with the others.
 */
#include "results/Truth.h"

#include "BatchFixtures.h"
#include "results/Summary.h"

#include <gtest/gtest.h>
#include <sstream>

namespace platelocate {
namespace {

// Wraps the text in a stream, so parsing needs no file on disk. The name car.txt turns up as the
// start of the error messages, which the tests below compare in full.
TruthFile Parse(const std::string& text)
{
    std::istringstream in(text);
    return ParseTruth(in, "car.txt");
}

// The input has six lines, one empty and one of spaces. Those two are skipped without an error,
// which leaves four plates.
TEST(ParseTruthTest, ReadsTabsSpacesAndWindowsLines)
{
    const TruthFile truth =
        Parse("car.jpg\t396\t340\t203\t46\tM5XSX\r\n\n  \ncar.jpg 10 20 30 40 AB\n"
              "car.jpg\t1\t2\t3\t4\tAB 123\n" // a tab-separated text may hold spaces
              "car.jpg\t-5\t0\t8\t9\n");      // a box may start outside; the text may be absent
    ASSERT_EQ(truth.error, "");
    // This has to stop the test on failure: the checks below index up to plates[3], which would
    // read past the end of a shorter vector.
    ASSERT_EQ(truth.plates.size(), 4u);
    EXPECT_EQ(truth.plates[0].box, cv::Rect(396, 340, 203, 46));
    // The first line ends in a carriage return and a newline; equality here shows that the return
    // did not become part of the text.
    EXPECT_EQ(truth.plates[0].text, "M5XSX");
    EXPECT_EQ(truth.plates[1].box, cv::Rect(10, 20, 30, 40));
    EXPECT_EQ(truth.plates[1].text, "AB");
    EXPECT_EQ(truth.plates[2].text, "AB 123");
    EXPECT_EQ(truth.plates[3].box, cv::Rect(-5, 0, 8, 9));
    EXPECT_EQ(truth.plates[3].text, "");
    // Empty input is valid and means no plates, not an error.
    EXPECT_TRUE(Parse("").plates.empty());
    EXPECT_EQ(Parse("").error, "");
}

TEST(ParseTruthTest, NamesTheFirstBadLine)
{
    const std::string want = ": want FILE x y w h TEXT with whole numbers and w, h above 0";
    // In order: a missing number, a letter for x on the second line, zero width, negative height
    // and a fraction.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"car.jpg\t1\t2\t3\n", "car.txt line 1" + want},
        {"car.jpg\t1\t2\t3\t4\tA\ncar.jpg\tx\t2\t3\t4\tB\n", "car.txt line 2" + want},
        {"car.jpg\t1\t2\t0\t4\tA\n", "car.txt line 1" + want},
        {"car.jpg\t1\t2\t3\t-4\tA\n", "car.txt line 1" + want},
        {"car.jpg\t1.5\t2\t3\t4\tA\n", "car.txt line 1" + want},
    };
    for (const auto& [text, error] : cases) {
        const TruthFile truth = Parse(text);
        EXPECT_EQ(truth.error, error) << text;
        EXPECT_TRUE(truth.plates.empty());
    }
}

// A box's corners stay within the range of int, so no area or corner of it can overflow; a
// line has a length bound, so no file can make one line without end.
TEST(ParseTruthTest, BoundsBoxesAndLines)
{
    const std::string range = "car.txt line 1: the box leaves the range of whole numbers (x + w "
                              "and y + h at most 2147483647)";
    const std::string longLine = "car.txt line 1: longer than 4096 bytes";
    // The first two miss by one: 2147483000 + 648 = 2147483648, and 2147483647 + 1. The third
    // starts one below the smallest int. The fourth has a width of 2 to the power 32, which would
    // become 0 if cut to 32 bits before the check. The last line is 16 characters longer than the
    // bound.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"car.jpg\t2147483000\t0\t648\t10\tX\n", range},
        {"car.jpg\t0\t2147483647\t1\t1\tX\n", range},
        {"car.jpg\t0\t-2147483649\t1\t1\tX\n", range},
        {"car.jpg\t0\t0\t4294967296\t1\tX\n", range},
        {"car.jpg 1 2 3 4 " + std::string(MAX_TRUTH_LINE, 'X') + "\n", longLine},
    };
    // The cut keeps a failure message short, as the last input is longer than MAX_TRUTH_LINE.
    for (const auto& [text, error] : refused)
        EXPECT_EQ(Parse(text).error, error) << text.substr(0, 60);
    // The limits are inclusive: 2147483000 + 647 is exactly 2147483647, y is the smallest int, and
    // the second line is exactly MAX_TRUTH_LINE spaces, which passes as a blank line.
    const TruthFile edge = Parse("car.jpg\t2147483000\t-2147483648\t647\t10\tX\n" +
                                 std::string(MAX_TRUTH_LINE, ' ') + "\n");
    ASSERT_EQ(edge.error, "");
    EXPECT_EQ(edge.plates.at(0).box, cv::Rect(2147483000, -2147483648, 647, 10));
}

TEST(ParseTruthTest, FileColumnNamingAnotherPhotograph)
{
    const std::string twoLines = "car.jpg 1 2 3 4 A\nother.jpg 5 6 7 8 B\n";
    std::istringstream in(twoLines);
    // One line naming another photograph is enough to set the flag, even though the first line
    // names the right one.
    EXPECT_TRUE(ParseTruth(in, "car.txt", "car.jpg").fileMismatch);
    std::istringstream same("car.jpg 1 2 3 4 A\n");
    EXPECT_FALSE(ParseTruth(same, "car.txt", "car.jpg").fileMismatch);
}

TEST(ReadTruthTest, LooksBesideThePhotograph)
{
    // Only the last extension is replaced; the directory and earlier dots stay.
    EXPECT_EQ(TruthFileName("a/b.c.jpg"), "a/b.c.txt");
    EXPECT_EQ(TruthFileName("car.PNG"), "car.txt");
    test::ScratchDir dir;
    const std::string photo = (dir.path() / "car.jpg").string();
    // This read has to come before WriteTruth, while there is no truth file yet. A missing file
    // shows in present, and error stays empty, so it can be told from a malformed one.
    const TruthFile absent = ReadTruth(photo);
    EXPECT_FALSE(absent.present);
    EXPECT_EQ(absent.error, "");
    test::WriteTruth(photo, {cv::Rect(1, 2, 3, 4)});
    const TruthFile present = ReadTruth(photo);
    EXPECT_TRUE(present.present);
    ASSERT_EQ(present.plates.size(), 1u);
    EXPECT_EQ(present.plates[0].box, cv::Rect(1, 2, 3, 4));
}

TEST(IntersectionOverUnionTest, CountsWholePixels)
{
    const cv::Rect a(10, 10, 10, 10);
    EXPECT_DOUBLE_EQ(IntersectionOverUnion(a, a), 1.0);
    EXPECT_DOUBLE_EQ(IntersectionOverUnion(a, cv::Rect(20, 10, 10, 10)), 0.0); // edges touch
    // The boxes share 5 x 10 = 50 pixels, and the union is 100 + 100 - 50 = 150.
    EXPECT_DOUBLE_EQ(IntersectionOverUnion(a, cv::Rect(15, 10, 10, 10)), 50.0 / 150.0);
    // The small box lies inside a, so 25 shared pixels stand over a union of 100.
    EXPECT_DOUBLE_EQ(IntersectionOverUnion(a, cv::Rect(12, 12, 5, 5)), 0.25);
    EXPECT_DOUBLE_EQ(IntersectionOverUnion(a, cv::Rect(100, 100, 3, 3)), 0.0);
    // boxes whose areas int cannot hold
    const cv::Rect huge(513, 30, 11339, 378779);
    // 11339 * 378779 = 4294975081, which cut to 32 bits would leave 7785. With that wrong area the
    // box against itself would still give 1, but the next check, 2000 over the true area, would
    // fail.
    EXPECT_DOUBLE_EQ(IntersectionOverUnion(huge, huge), 1.0);
    EXPECT_DOUBLE_EQ(IntersectionOverUnion(huge, cv::Rect(600, 100, 100, 20)),
                     2000.0 / (11339.0 * 378779.0));
    // Here x + width is exactly the largest int, the furthest corner that ParseTruth accepts.
    const cv::Rect farEdge(2147483000, 2147483000, 647, 647);
    EXPECT_DOUBLE_EQ(IntersectionOverUnion(farEdge, farEdge), 1.0);
    EXPECT_EQ(OverlapArea(cv::Rect(0, 0, 70000, 70000), cv::Rect(0, 0, 70000, 70000)),
              std::int64_t{70000} * 70000);
}

TEST(MatchBoxesTest, OneToOneFromTheBestOverlapDown)
{
    const cv::Rect truthA(0, 0, 100, 20);
    const cv::Rect truthB(0, 10, 100, 20);
    const cv::Rect exactA(0, 0, 100, 20); // IoU 1 with A, 1/3 with B
    const cv::Rect halfA(0, 0, 100, 10);  // IoU exactly 0.5 with A, 0 with B
    // a found box counts once: two truths over one box give one match, to the better truth
    const std::vector<BoxMatch> one = MatchBoxes({truthB, truthA}, {exactA}, 0.3);
    ASSERT_EQ(one.size(), 1u);
    // The results are indices into the two lists. truthB stands first and its 1/3 passes the
    // threshold of 0.3, so taking truths in list order would give 0 here.
    EXPECT_EQ(one[0].truth, 1);
    EXPECT_EQ(one[0].found, 0);
    // a truth counts once: the second box over it is left unmatched
    EXPECT_EQ(MatchBoxes({truthA}, {halfA, exactA}, 0.5).size(), 1u);
    // halfA stands first and passes 0.5 as well, so index 1 shows that the better overlap wins
    // over list order.
    EXPECT_EQ(MatchBoxes({truthA}, {halfA, exactA}, 0.5)[0].found, 1);
    // the threshold includes its bound
    EXPECT_EQ(MatchBoxes({truthA}, {halfA}, 0.5).size(), 1u);
    // An IoU of 1/3 lies between the two thresholds: refused at 0.5, accepted at 0.3.
    EXPECT_EQ(MatchBoxes({truthB}, {exactA}, 0.5).size(), 0u);
    EXPECT_EQ(MatchBoxes({truthB}, {exactA}, 0.3).size(), 1u);
    EXPECT_TRUE(MatchBoxes({}, {exactA}, 0.3).empty());
}

TEST(EditDistanceTest, CountsInsertionsDeletionsAndReplacements)
{
    // KITTEN to SITTING replaces K and E and adds G. RK0O9 to RKO99 takes two edits, either two
    // replacements or deleting 0 and adding 9.
    const struct
    {
        const char* a;
        const char* b;
        int distance;
    } cases[] = {{"", "", 0},       {"AB123", "AB123", 0},   {"AB123", "", 5},
                 {"", "AB1", 3},    {"RK0O9", "RKO99", 2},   {"9RK115AN", "RK115AN", 1},
                 {"ABC", "CBA", 2}, {"KITTEN", "SITTING", 3}};
    for (const auto& c : cases) {
        EXPECT_EQ(EditDistance(c.a, c.b), c.distance) << c.a << " " << c.b;
        // Swapping the arguments turns insertions into deletions, so the distance must not change.
        EXPECT_EQ(EditDistance(c.b, c.a), c.distance) << c.b << " " << c.a;
    }
}

// A plate found at a box, read as `text` (none: not read).
Plate ReadPlate(const cv::Rect& box, const char* text)
{
    Plate plate;
    plate.left = box.x;
    // The edges are inclusive and bottom holds the smaller row: a box at 0, 0 of 100 by 20 becomes
    // left 0, right 99, bottom 0, top 19.
    plate.right = box.x + box.width - 1;
    plate.bottom = box.y;
    plate.top = box.y + box.height - 1;
    // A plate that was not read differs from one read as empty text, so a null pointer leaves the
    // optional unset.
    if (text != nullptr) {
        plate.reading.emplace();
        plate.reading->text = text;
    }
    return plate;
}

TEST(ScorePhotoTest, ComparesTheTextsOfMatchedPlatesOnly)
{
    const std::vector<TruthPlate> truth = {{{0, 0, 100, 20}, "AB123"},
                                           {{200, 0, 100, 20}, "CD456"},
                                           {{400, 0, 100, 20}, "EF789"},
                                           {{600, 0, 100, 20}, "GH012"}};
    // A shift of 5 pixels leaves an IoU of 95 / 105, about 0.9, which still matches; a shift of 70
    // leaves 30 / 170.
    const std::vector<Plate> plates = {
        ReadPlate({0, 0, 100, 20}, "AB123"),   // matched, read exactly
        ReadPlate({205, 0, 100, 20}, "CD45"),  // matched, one character short
        ReadPlate({470, 0, 100, 20}, "EF789"), // IoU 0.18: no match, its text does not count
        ReadPlate({600, 0, 100, 20}, nullptr), // matched, not read
    };
    const PhotoScore score = ScorePhoto(truth, plates);
    EXPECT_EQ(score.matchedStrict, 3);
    EXPECT_EQ(score.readPlates, 2);
    EXPECT_EQ(score.readExactly, 1);
    EXPECT_EQ(score.characterErrors, 1);
    // 5 from AB123 and 5 from CD456. GH012 is matched but has no reading, so its characters stay
    // out of the divisor.
    EXPECT_EQ(score.truthCharacters, 10);
}

TEST(SummaryTest, ReadingGivesItsThreeFractionsAfterTheOthers)
{
    PhotoScore score;
    // The divisors differ, so a mix-up would show: read_exactly is 2 / 3 over the plates read, the
    // error rate 1 / 20 over truth characters, and the end-to-end figure 2 / 4 over truth plates.
    score.truthPlates = 4;
    score.foundPlates = 3;
    score.matchedStrict = 3;
    score.readPlates = 3;
    score.readExactly = 2;
    score.characterErrors = 1;
    score.truthCharacters = 20;
    Summary summary;
    summary.Add(score);
    // The other keys do not contain the letters "read", so a plain search is enough.
    EXPECT_EQ(SummaryJson(summary).find("read"), std::string::npos); // a run that did not read
    summary.read = true;
    // The second argument is a ready-made JSON member, expected after the last fraction.
    const std::string json = SummaryJson(summary, "\"version\":\"1\"");
    const std::vector<std::string> keys = test::KeysOf(json);
    ASSERT_GE(keys.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(keys.end() - 4, keys.end()),
              (std::vector<std::string>{"read_exactly", "character_error_rate",
                                        "read_exactly_end_to_end", "version"}));
    EXPECT_NE(json.find("\"read_exactly\":0.6666666666666666,\"character_error_rate\":0.05,"
                        "\"read_exactly_end_to_end\":0.5,"),
              std::string::npos)
        << json;
}

TEST(SummaryTest, FractionsAndTheirKeys)
{
    Summary summary;
    PhotoScore hit;
    hit.truthPlates = 1;
    hit.foundPlates = 2;
    hit.matchedStrict = 1;
    hit.matchedLoose = 1;
    PhotoScore loose;
    loose.truthPlates = 2;
    loose.matchedLoose = 1;
    loose.foundPlates = 1;
    summary.Add(hit);
    summary.Add(loose);
    // An empty score still counts as a photograph, which is why one hit gives 1 / 3.
    summary.Add(PhotoScore{});
    const std::string json = SummaryJson(summary);
    EXPECT_EQ(test::KeysOf(json),
              (std::vector<std::string>{"photographs", "truth_plates", "found_plates",
                                        "recall_iou50", "precision_iou50", "recall_iou30",
                                        "precision_iou30", "photographs_hit_iou50",
                                        "truth_file_mismatches", "truth_files_missing"}));
    // Strict matches add up to 1 and loose ones to 1 + 1 = 2, each over 3 truths and 3 found
    // plates. The text must agree to the closing newline.
    EXPECT_EQ(json, "{\"photographs\":3,\"truth_plates\":3,\"found_plates\":3,"
                    "\"recall_iou50\":0.3333333333333333,\"precision_iou50\":0.3333333333333333,"
                    "\"recall_iou30\":0.6666666666666666,\"precision_iou30\":0.6666666666666666,"
                    "\"photographs_hit_iou50\":0.3333333333333333,\"truth_file_mismatches\":0,"
                    "\"truth_files_missing\":0}\n");
    // nothing counted gives 0, not a division by zero
    EXPECT_EQ(
        SummaryJson(Summary{}),
        "{\"photographs\":0,\"truth_plates\":0,\"found_plates\":0,\"recall_iou50\":0,"
        "\"precision_iou50\":0,\"recall_iou30\":0,\"precision_iou30\":0,"
        "\"photographs_hit_iou50\":0,\"truth_file_mismatches\":0,\"truth_files_missing\":0}\n");
}

} // namespace
} // namespace platelocate
