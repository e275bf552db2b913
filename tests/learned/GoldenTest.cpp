#include "TestPaths.h"
#include "platelocate/detector.hpp"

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

constexpr float GOLDEN_MIN_SCORE = 0.1f; // the score the training tool writes its file at
// Both sides run the same network on the same input, so their scores agree far closer than this.
constexpr float SCORE_TOLERANCE = 0.001f;
// A box side may differ by one pixel only where the training tool's side lies this close to a
// rounding boundary (x.5); elsewhere the integer boxes are equal, so that half a pixel of
// disagreement between the two sides, in the input's geometry or in the rounding, shows.
constexpr double BOUNDARY = 0.01;

struct GoldenPlate
{
    DetectedPlate plate;
    double sides[4] = {}; // x0, y0, x1, y1 before rounding
};

struct GoldenPhoto
{
    std::string path; // as written: examples/... in the checkout, train/... in ../shared/data
    std::vector<GoldenPlate> plates;
};

// models/plates.golden.txt: "PATH\tx\ty\tw\th\tscore\tx0\ty0\tx1\ty1" per box, "PATH\tnone" for
// no box, '#' lines for comments. Photographs keep the order of their first line.
std::vector<GoldenPhoto> ReadGolden(const fs::path& file)
{
    std::vector<GoldenPhoto> photos;
    std::map<std::string, std::size_t> index;
    std::ifstream in(file);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        std::string path, first;
        std::getline(fields, path, '\t');
        std::getline(fields, first, '\t');
        auto [at, added] = index.try_emplace(path, photos.size());
        if (added)
            photos.push_back({path, {}});
        if (first == "none")
            continue;
        GoldenPlate golden;
        DetectedPlate& plate = golden.plate;
        std::istringstream numbers(first + " " + fields.str().substr(fields.tellg()));
        numbers >> plate.box.x >> plate.box.y >> plate.box.width >> plate.box.height >> plate.score;
        for (double& side : golden.sides)
            numbers >> side;
        if (!numbers)
            ADD_FAILURE() << file << ":" << number << ": cannot read \"" << line << "\"";
        photos[at->second].plates.push_back(golden);
    }
    return photos;
}

// Whether an integer side may be `found` where the golden file has `want`, from `side`.
bool SideMatches(int found, int want, double side)
{
    const double fraction = side - std::floor(side);
    return found == want || (std::abs(found - want) == 1 && std::abs(fraction - 0.5) < BOUNDARY);
}

bool Near(const GoldenPlate& want, const DetectedPlate& found)
{
    const cv::Rect& a = want.plate.box;
    const cv::Rect& b = found.box;
    return SideMatches(b.x, a.x, want.sides[0]) && SideMatches(b.y, a.y, want.sides[1]) &&
           SideMatches(b.br().x, a.br().x, want.sides[2]) &&
           SideMatches(b.br().y, a.br().y, want.sides[3]) &&
           std::abs(want.plate.score - found.score) <= SCORE_TOLERANCE;
}

// A box may be on one side only when its score lies within the tolerance of the threshold.
bool AtTheThreshold(const DetectedPlate& plate)
{
    return plate.score < GOLDEN_MIN_SCORE + SCORE_TOLERANCE;
}

std::string Describe(const DetectedPlate& plate)
{
    std::ostringstream text;
    text << plate.box << " score " << plate.score;
    return text.str();
}

// The C++ detector against the training tool's own decoding of the exported model.
TEST(GoldenOutputs, DetectorEqualsTheTrainingTool)
{
    const fs::path models = test::SourceDir() / "models";
    if (!fs::exists(models / "plates.onnx") || !fs::exists(models / "plates.golden.txt"))
        GTEST_SKIP() << "no models/plates.onnx with models/plates.golden.txt in this checkout";
    const PlateDetector detector((models / "plates.onnx").string());
    const fs::path train = test::SourceDir().parent_path() / "shared" / "data";
    int compared = 0, skipped = 0;
    for (const GoldenPhoto& golden : ReadGolden(models / "plates.golden.txt")) {
        const bool shared = golden.path.rfind("train/", 0) == 0;
        const fs::path file = (shared ? train : test::SourceDir()) / golden.path;
        if (shared && !fs::exists(file)) {
            ++skipped;
            continue;
        }
        const cv::Mat photo = cv::imread(file.string(), cv::IMREAD_UNCHANGED);
        ASSERT_FALSE(photo.empty()) << "cannot read " << file;
        const std::vector<DetectedPlate> found = detector.detect(photo, GOLDEN_MIN_SCORE);
        std::vector<bool> used(found.size(), false);
        for (const GoldenPlate& want : golden.plates) {
            bool matched = false;
            for (std::size_t i = 0; i < found.size() && !matched; ++i)
                if (!used[i] && Near(want, found[i]))
                    used[i] = matched = true;
            EXPECT_TRUE(matched || AtTheThreshold(want.plate))
                << golden.path << ": no box near " << Describe(want.plate);
        }
        for (std::size_t i = 0; i < found.size(); ++i)
            EXPECT_TRUE(used[i] || AtTheThreshold(found[i]))
                << golden.path << ": " << Describe(found[i]) << " is not in the golden file";
        ++compared;
    }
    EXPECT_GT(compared, 0) << "the golden file lists no photograph";
    if (skipped > 0)
        std::cout << "skipped " << skipped << " photographs of ../shared/data/train (absent)\n";
}

// Run by train_smoke.sh on the model that two training iterations made; skipped otherwise.
TEST(TrainedModelSmoke, LoadsAndRunsOnTheSample)
{
    const char* model = std::getenv("PLATELOCATE_SMOKE_MODEL");
    if (model == nullptr || *model == '\0')
        GTEST_SKIP() << "PLATELOCATE_SMOKE_MODEL is not set (train_smoke.sh sets it)";
    const PlateDetector detector(model);
    const cv::Mat photo =
        cv::imread((test::SourceDir() / "examples" / "sample.jpg").string(), cv::IMREAD_UNCHANGED);
    ASSERT_FALSE(photo.empty());
    for (const DetectedPlate& plate : detector.detect(photo, 0.0f)) {
        EXPECT_EQ(plate.box & cv::Rect(0, 0, photo.cols, photo.rows), plate.box);
        EXPECT_TRUE(plate.score >= 0 && plate.score <= 1) << plate.score;
    }
}

} // namespace
} // namespace platelocate
