#include "TestPaths.h"
#include "platelocate/reader.hpp"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <opencv2/imgcodecs.hpp>
#include <sstream>

namespace platelocate {
namespace {

namespace fs = std::filesystem;

// The crop and the network are the same OpenCV calls on both sides, so the scores differ only by
// rounding in the decoding: far less than a crop moved by half a pixel changes them.
constexpr float SCORE_TOLERANCE = 1e-4f;

struct GoldenReading
{
    std::string path; // examples/... in the checkout, train/... in ../shared/data
    cv::Rect box;
    PlateRegion region = PlateRegion::Any;
    PlateText text;
    int line = 0;
};

// models/reader.golden.txt: "PATH x y w h REGION TEXT SCORE PATTERN BY_PATTERN [ALT SCORE]..."
// separated by tabs, "-" for an empty text or pattern, '#' lines for comments.
std::vector<GoldenReading> ReadGolden(const fs::path& file)
{
    std::vector<GoldenReading> readings;
    std::ifstream in(file);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (line.empty() || line[0] == '#')
            continue;
        std::vector<std::string> fields;
        std::istringstream split(line);
        for (std::string field; std::getline(split, field, '\t');)
            fields.push_back(field);
        GoldenReading r;
        r.line = number;
        const auto none = [](const std::string& s) { return s == "-" ? std::string() : s; };
        if (fields.size() < 10 || fields.size() % 2 != 0 || !ParseRegion(fields[5], r.region)) {
            ADD_FAILURE() << file << ":" << number << ": cannot read \"" << line << "\"";
            continue;
        }
        r.path = fields[0];
        r.box = {std::stoi(fields[1]), std::stoi(fields[2]), std::stoi(fields[3]),
                 std::stoi(fields[4])};
        r.text.text = none(fields[6]);
        r.text.score = std::stof(fields[7]);
        r.text.pattern = none(fields[8]);
        r.text.byPattern = fields[9] == "1";
        for (std::size_t i = 10; i + 1 < fields.size(); i += 2)
            r.text.alternatives.push_back({fields[i], std::stof(fields[i + 1])});
        readings.push_back(r);
    }
    return readings;
}

// Each golden alternative is among the reader's with its score, unless its score is so close to
// the last listed one that it may have changed places with a reading beyond the list.
void ExpectAlternatives(const PlateText& found, const GoldenReading& golden)
{
    const std::vector<TextCandidate>& want = golden.text.alternatives;
    ASSERT_EQ(found.alternatives.size(), want.size()) << golden.path << " line " << golden.line;
    for (const TextCandidate& w : want) {
        bool matched = false;
        for (const TextCandidate& f : found.alternatives)
            matched =
                matched || (f.text == w.text && std::abs(f.score - w.score) <= SCORE_TOLERANCE);
        EXPECT_TRUE(matched || std::abs(w.score - want.back().score) <= SCORE_TOLERANCE)
            << golden.path << " line " << golden.line << ": no alternative " << w.text << " "
            << w.score;
    }
}

TEST(ReaderGolden, ReaderEqualsTheTrainingTool)
{
    const fs::path models = test::SourceDir() / "models";
    if (!fs::exists(models / "reader.onnx") || !fs::exists(models / "reader.golden.txt"))
        GTEST_SKIP() << "no models/reader.onnx with models/reader.golden.txt in this checkout";
    const PlateReader reader((models / "reader.onnx").string());
    const fs::path shared = test::SourceDir().parent_path() / "shared" / "data";
    int compared = 0, skipped = 0;
    for (const GoldenReading& golden : ReadGolden(models / "reader.golden.txt")) {
        const bool inShared = golden.path.rfind("train/", 0) == 0;
        const fs::path file = (inShared ? shared : test::SourceDir()) / golden.path;
        if (inShared && !fs::exists(file)) {
            ++skipped;
            continue;
        }
        const cv::Mat photo = cv::imread(file.string(), cv::IMREAD_COLOR);
        ASSERT_FALSE(photo.empty()) << "cannot read " << file;
        const PlateText found = reader.read(photo, golden.box, golden.region);
        const std::string where = golden.path + " line " + std::to_string(golden.line);
        EXPECT_EQ(found.text, golden.text.text) << where;
        EXPECT_NEAR(found.score, golden.text.score, SCORE_TOLERANCE) << where;
        EXPECT_EQ(found.pattern, golden.text.pattern) << where;
        EXPECT_EQ(found.byPattern, golden.text.byPattern) << where;
        ExpectAlternatives(found, golden);
        ++compared;
    }
    EXPECT_GT(compared, 0) << "the golden file lists no plate";
    if (skipped > 0)
        std::cout << "skipped " << skipped << " readings of ../shared/data/train (absent)\n";
}

// Run by train_smoke.sh on the model that a few training iterations made; skipped otherwise.
TEST(TrainedReaderSmoke, LoadsAndReadsTheSample)
{
    const char* model = std::getenv("PLATELOCATE_SMOKE_READER");
    if (model == nullptr || *model == '\0')
        GTEST_SKIP() << "PLATELOCATE_SMOKE_READER is not set (train_smoke.sh sets it)";
    const PlateReader reader(model);
    const cv::Mat photo =
        cv::imread((test::SourceDir() / "examples" / "sample.jpg").string(), cv::IMREAD_UNCHANGED);
    ASSERT_FALSE(photo.empty());
    const PlateText text = reader.read(photo, {341, 442, 116, 26}, PlateRegion::Eu);
    EXPECT_TRUE(text.score >= 0 && text.score <= 1) << text.score;
}

} // namespace
} // namespace platelocate
