/*
 * Runs the batch program on a copy of the sample photograph and checks what --read adds to the
 * JSON line, the truth entries, the summary and the HTML report, and how the run ends when the
 * model given is not a reader. A test that needs ground truth writes car.txt beside the photograph
 * before calling Run. As the reader's texts mean nothing, the tests match their form or take the
 * text from the output, and never expect a particular one.
 */
#include "BatchFixtures.h"
#include "TestPaths.h"

#include <gtest/gtest.h>
#include <regex>

namespace platelocate {
namespace {

namespace fs = std::filesystem;
using test::Lines;
using test::RunBatchHere;

// A tiny untrained reader (tests/read/make_tiny_reader.py): its texts mean nothing, but they
// come from the real reading on the real boxes.
fs::path TinyReader()
{
    return test::SourceDir() / "tests" / "read" / "data" / "tiny_reader.onnx";
}

// A plate's reading as the line writes it, after its box's fields.
const std::regex
    READING(",\"text\":\"[A-Z0-9]*\",\"text_score\":[01]\\.\\d{4},"
            "\"pattern\":(null|\"[LDX]+\"),\"by_pattern\":(true|false),"
            "\"alternatives\":\\[(\\{\"text\":\"[A-Z0-9]*\",\"score\":[01]\\.\\d{4}\\},?)*"
            "\\]");

// GoogleTest builds a new fixture for each test, so a car.txt or summary from one test is not seen
// by another; runs within one test do share the folder.
class ReadSampleTest : public testing::Test
{
protected:
    void SetUp() override { test::CopySample(dir.path() / "car.jpg"); }
    // The photograph goes last, so `args` holds only options, each complete with its value.
    test::ProcessResult Run(std::vector<std::string> args)
    {
        args.push_back((dir.path() / "car.jpg").string());
        return RunBatchHere(args);
    }
    test::ScratchDir dir;
};

// Each plate gains its reading after its own fields, and nothing else changes.
TEST_F(ReadSampleTest, EveryPlateGainsItsTextAndTheLineIsOtherwiseTheSame)
{
    // The empty list passes no --method and so exercises the program's default.
    for (const std::vector<std::string>& method :
         {std::vector<std::string>{}, std::vector<std::string>{"--method", "learned"}}) {
        // A `continue` rather than GTEST_SKIP, which would leave the test and mark it skipped
        // although the default method was checked.
        if (!method.empty() && !fs::exists(test::SourceDir() / "models" / "plates.onnx"))
            continue;
        std::vector<std::string> reading = method;
        reading.insert(reading.end(),
                       {"--read", "--reader-model", TinyReader().string(), "--region", "eu"});
        const test::ProcessResult plain = Run(method);
        const test::ProcessResult read = Run(reading);
        ASSERT_EQ(plain.status, 0) << plain.err;
        ASSERT_EQ(read.status, 0) << read.err;
        // The time differs from run to run, so it is taken out of both lines before they are
        // compared.
        const std::string line = test::WithoutTime(Lines(read.out).at(0));
        // Without this check a line with no reading at all would pass the comparison below, as
        // there would be nothing to remove.
        EXPECT_NE(line.find(",\"text\":\""), std::string::npos) << line;
        EXPECT_EQ(std::regex_replace(line, READING, ""), test::WithoutTime(Lines(plain.out).at(0)))
            << line;
    }
}

// No option names car.txt; the file beside the photograph is enough. Its first row equals the box
// found, hence an IoU of 1.000; the second ends at x 70, y 30, far from that box at 341, 442,
// hence 0.000 and a null reading.
TEST_F(ReadSampleTest, WithTruthEachTruthPlateSaysWhatItWasReadAs)
{
    // the sample's plate, and one where nothing is found
    test::WriteText(dir.path() / "car.txt", "car.jpg\t341\t442\t116\t26\tKX5829\n"
                                            "car.jpg\t10\t10\t60\t20\tNOTHERE\n");
    const fs::path summary = dir.path() / "summary.json";
    const test::ProcessResult run = Run({"--read", "--reader-model", TinyReader().string(),
                                         "--summary-json", summary.string(), "--quiet"});
    ASSERT_EQ(run.status, 0) << run.err;
    // Takes the first plate's text, and matches only if there is a plate. The match points into
    // `run.out`, which must therefore stay unchanged while `found` is used.
    const std::smatch found = [&] {
        std::smatch m;
        std::regex_search(run.out, m,
                          std::regex("\"plates\":\\[\\{[^\\]]*?\"text\":\"([A-Z0-9]*)\""));
        return m;
    }();
    ASSERT_FALSE(found.empty()) << run.out;
    const std::string text = found[1];
    EXPECT_NE(run.out.find("\"text\":\"KX5829\",\"best_iou\":1.000,\"hit_iou50\":true,"
                           "\"hit_iou30\":true,\"read\":\"" +
                           text + "\",\"read_exactly\":" + (text == "KX5829" ? "true" : "false")),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("\"text\":\"NOTHERE\",\"best_iou\":0.000,\"hit_iou50\":false,"
                           "\"hit_iou30\":false,\"read\":null,\"read_exactly\":false}"),
              std::string::npos)
        << run.out;
    const std::string json = test::ReadFile(summary);
    // The region is "any" because this run gives no --region.
    for (const char* key :
         {"\"read_exactly\":", "\"character_error_rate\":", "\"read_exactly_end_to_end\":",
          "\"read\":true,\"reader_model\":\"", "\"region\":\"any\""})
        EXPECT_NE(json.find(key), std::string::npos) << key << " in " << json;
    // without --read the summary and the truth are as they were
    const test::ProcessResult plain = Run({"--summary-json", summary.string(), "--quiet"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(plain.out.find("\"read"), std::string::npos) << plain.out;
    // The second run wrote to the same path, so the file is read again; `json` still holds the
    // first run's summary.
    EXPECT_EQ(test::ReadFile(summary).find("read"), std::string::npos);
}

// The model here is a plate detector, refused for its missing metadata. The empty standard output
// shows that no photograph's line was written.
TEST_F(ReadSampleTest, AModelThatIsNoReaderStopsTheRunBeforeAnyPhotograph)
{
    const fs::path detector = test::SourceDir() / "tests" / "learned" / "data" / "tiny_plates.onnx";
    const test::ProcessResult run = Run({"--read", "--reader-model", detector.string()});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "platelocate-batch: cannot load the model " + detector.string() +
                           ": not a plate reader model: no \"input_width\" in its metadata\n");
}

TEST_F(ReadSampleTest, TheReportShowsEachPlateBesideItsText)
{
    test::WriteText(dir.path() / "car.txt", "car.jpg\t341\t442\t116\t26\tKX5829\n");
    const fs::path report = dir.path() / "report.html";
    const test::ProcessResult run = Run({"--read", "--reader-model", TinyReader().string(),
                                         "--report", report.string(), "--quiet"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string html = test::ReadFile(report);
    // Either class is accepted, since whether the untrained reader is right does not matter here.
    EXPECT_TRUE(std::regex_search(
        html,
        std::regex("found as group 1 \\(IoU 1\\.00\\)\\. Read as <b class=\"text\">\"[A-Z0-9]*"
                   "\"</b> \\(score [01]\\.\\d\\d\\), <span class=\"(read|misread)\"[^>]*>"
                   "[^<]*</span>\\.</li>")))
        << html.substr(0, 4000);
    // its crop at full resolution, captioned with its text and the truth's
    EXPECT_TRUE(std::regex_search(
        html, std::regex("<img class=\"crop\" alt=\"group 1, read &quot;[A-Z0-9]*&quot;, truth "
                         "&quot;KX5829&quot;\" src=\"data:image/jpeg;base64,[^\"]+\">"
                         "<figcaption>group 1, read &quot;[A-Z0-9]*&quot;, truth "
                         "&quot;KX5829&quot;</figcaption>")))
        << html.substr(0, 4000);
    EXPECT_NE(html.find("id=\"read-exactly\""), std::string::npos);
}

} // namespace
} // namespace platelocate
