#include "TestPaths.h"
#include "locate/Locate.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <stdexcept>

namespace platelocate {
namespace {

namespace fs = std::filesystem;

// A tiny untrained network with the model's input and output: its boxes mean nothing, but they
// come from the real network code.
fs::path TinyModel()
{
    return test::SourceDir() / "tests" / "learned" / "data" / "tiny_plates.onnx";
}

cv::Mat Sample()
{
    return cv::imread((test::SourceDir() / "examples" / "sample.jpg").string(),
                      cv::IMREAD_UNCHANGED);
}

LocateOptions TinyLearned(float minScore)
{
    LocateOptions options;
    options.method = Method::Learned;
    options.modelPath = TinyModel().string();
    options.minScore = minScore;
    return options;
}

std::vector<std::pair<cv::Rect, std::optional<float>>> Boxes(const std::vector<Plate>& plates)
{
    std::vector<std::pair<cv::Rect, std::optional<float>>> boxes;
    for (const Plate& plate : plates)
        boxes.emplace_back(plate.rawBox(), plate.score);
    return boxes;
}

// Every method the factory knows gives a locator of that method, known by its name, whose
// results name it.
TEST(MakeLocatorTest, MakesEveryMethodAndItsResultsNameIt)
{
    ASSERT_EQ(Methods(), (std::vector<Method>{Method::Edges, Method::Learned}));
    for (const Method method : Methods()) {
        LocateOptions options = TinyLearned(0.5f);
        options.method = method;
        const std::unique_ptr<const Locator> locator = MakeLocator(options);
        EXPECT_EQ(locator->method(), method);
        EXPECT_EQ(MethodNamed(MethodName(method)), method);
        const LocateResult result = locator->locate(Sample());
        ASSERT_TRUE(result.ok()) << result.error;
        EXPECT_EQ(result.method, method);
        EXPECT_EQ(cv::Size(result.width, result.height), cv::Size(800, 600));
    }
    EXPECT_EQ(MethodNamed("Edges"), std::nullopt);
}

TEST(MakeLocatorTest, TheEdgeLocatorIsLocatePlatesWithItsSettings)
{
    LocateOptions options;
    options.settings.charRatioMax2 = 1.5; // the sample's characters are taller than that
    const std::unique_ptr<const Locator> locator = MakeLocator(options);
    const LocateResult byLocator = locator->locate(Sample());
    const LocateResult direct = LocatePlates(Sample(), options.settings);
    EXPECT_EQ(Boxes(byLocator.plates), Boxes(direct.plates));
    EXPECT_EQ(byLocator.componentCount, direct.componentCount);
    EXPECT_NE(direct.componentCount, LocatePlates(Sample()).componentCount)
        << "the settings must change what is found";
    EXPECT_FALSE(byLocator.scored());
    EXPECT_EQ(locator->model(), "");
}

// The learned locator splits the detector's boxes, down to its floor, at the minimum score: the
// plates reach it, the others are below it, best first in both.
TEST(MakeLocatorTest, TheLearnedLocatorSplitsTheDetectorsBoxesAtTheMinimumScore)
{
    const std::vector<DetectedPlate> boxes =
        PlateDetector(TinyModel().string()).detect(Sample(), 0.05f);
    ASSERT_GT(boxes.size(), 2u);
    const float minScore = boxes[boxes.size() / 2].score; // a box on each side, one at it
    const std::unique_ptr<const Locator> locator = MakeLocator(TinyLearned(minScore));
    EXPECT_EQ(locator->model(), TinyModel().string());
    const LocateResult result = locator->locate(Sample());
    ASSERT_TRUE(result.scored());
    EXPECT_EQ(*result.minScore, minScore);
    EXPECT_EQ(result.scoreFloor, 0.05f);
    EXPECT_TRUE(result.candidates.empty());
    std::vector<Plate> all = result.plates;
    all.insert(all.end(), result.belowMinScore.begin(), result.belowMinScore.end());
    ASSERT_EQ(all.size(), boxes.size());
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        EXPECT_EQ(all[i].rawBox(), boxes[i].box) << i;
        EXPECT_EQ(all[i].score, boxes[i].score) << i;
        EXPECT_EQ(i < result.plates.size(), boxes[i].score >= minScore) << i;
    }
}

TEST(MakeLocatorTest, TheModelsBytesGiveThePlatesOfItsFile)
{
    std::ifstream file(TinyModel(), std::ios::binary);
    LocateOptions options = TinyLearned(0.1f);
    options.modelBytes.assign(std::istreambuf_iterator<char>(file), {});
    options.modelPath = "tiny.onnx"; // only its name now
    const std::unique_ptr<const Locator> fromBytes = MakeLocator(options);
    EXPECT_EQ(fromBytes->model(), "tiny.onnx");
    EXPECT_EQ(Boxes(fromBytes->locate(Sample()).plates),
              Boxes(MakeLocator(TinyLearned(0.1f))->locate(Sample()).plates));
}

// A photograph a method cannot use is an error in its result; options it cannot use and a model
// it cannot load throw when the locator is made, naming what is wrong.
TEST(MakeLocatorTest, PhotographsFailInTheResultAndOptionsAtOnce)
{
    const cv::Mat refused[] = {cv::Mat(), cv::Mat(8, 8, CV_32FC3, cv::Scalar(0.5)),
                               cv::Mat(8, 8, CV_8UC2, cv::Scalar(1)),
                               cv::Mat(std::vector<int>{4, 4, 3}, CV_8UC1, cv::Scalar(1))};
    for (const Method method : Methods()) {
        LocateOptions options = TinyLearned(0.5f);
        options.method = method;
        const std::unique_ptr<const Locator> locator = MakeLocator(options);
        for (const cv::Mat& photo : refused) {
            const LocateResult result = locator->locate(photo);
            EXPECT_FALSE(result.ok()) << MethodName(method) << " " << photo.dims;
            EXPECT_TRUE(result.plates.empty());
        }
    }
    const auto message = [](const LocateOptions& options) {
        try {
            (void)MakeLocator(options);
        } catch (const std::invalid_argument& error) {
            return "invalid: " + std::string(error.what());
        } catch (const std::runtime_error& error) {
            return "runtime: " + std::string(error.what());
        }
        return std::string("made");
    };
    LocateOptions crossed;
    crossed.settings.roughCannyLow = 400;
    EXPECT_EQ(message(crossed), "invalid: roughCannyLow is above roughCannyHigh");
    EXPECT_EQ(message(TinyLearned(1.5f)).rfind("invalid: minimum score 1.5", 0), 0u);
    LocateOptions missing = TinyLearned(0.5f);
    missing.modelPath = "/nowhere/m.onnx";
    EXPECT_EQ(message(missing), "runtime: cannot load the model /nowhere/m.onnx: no such file");
    LocateOptions text = TinyLearned(0.5f);
    text.modelBytes = {'n', 'o'};
    text.modelPath.clear();
    EXPECT_EQ(message(text).rfind("runtime: cannot load the model in memory: not an ONNX", 0), 0u)
        << message(text);
}

// Steps run in order after the plates are found, with the photograph as it was given; never
// after an error.
TEST(LocatorStepTest, StepsRunInOrderOnTheFoundPlates)
{
    struct Step final : PlateStep
    {
        std::function<void(const cv::Mat&, LocateResult&)> work;
        void run(const cv::Mat& photo, LocateResult& result) const override { work(photo, result); }
    };
    std::vector<std::string> seen;
    const auto add = [](int by) {
        return [by](const cv::Mat&, LocateResult& result) {
            for (Plate& plate : result.plates)
                plate.group = plate.group * 10 + by;
        };
    };
    auto first = std::make_shared<Step>();
    first->work = [&](const cv::Mat& photo, LocateResult& result) {
        seen.push_back(std::to_string(photo.cols) + "x" + std::to_string(photo.rows) + " " +
                       std::to_string(photo.channels()));
        add(1)(photo, result);
    };
    auto second = std::make_shared<Step>();
    second->work = add(2);
    LocateOptions options;
    options.steps = {first, second};
    const std::unique_ptr<const Locator> locator = MakeLocator(options);
    cv::Mat gray;
    cv::cvtColor(Sample(), gray, cv::COLOR_BGR2GRAY);
    const LocateResult result = locator->locate(Sample());
    ASSERT_EQ(result.plates.size(), 1u);
    EXPECT_EQ(result.plates[0].group, 112); // group 1, then the first step, then the second
    (void)locator->locate(gray);
    (void)locator->locate(cv::Mat());
    EXPECT_EQ(seen, (std::vector<std::string>{"800x600 3", "800x600 1"}));
}

} // namespace
} // namespace platelocate
