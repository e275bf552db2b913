#include "RunProcess.h"
#include "TestPaths.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

namespace platelocate {
namespace {

namespace fs = std::filesystem;

// Every photograph of the shared set, as paths relative to the set's folder.
std::vector<std::string> SharedPhotos()
{
    std::vector<std::string> photos;
    const fs::path dir = test::SharedPhotosDir();
    if (dir.empty())
        return photos;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        const std::string extension = entry.path().extension().string();
        if (entry.is_regular_file() && (extension == ".jpg" || extension == ".png"))
            photos.push_back(fs::relative(entry.path(), dir).string());
    }
    std::sort(photos.begin(), photos.end());
    return photos;
}

class PhotographTest : public testing::TestWithParam<std::string>
{};

// The real program on a real photograph, without a display: it never waits for a key, prints
// the photograph's properties first and leaves the stage files in the working directory.
TEST_P(PhotographTest, RunsHeadlessWithItsPropertiesAndStageFiles)
{
    const fs::path photo = test::SharedPhotosDir() / GetParam();
    const cv::Mat stored = cv::imread(photo.string(), cv::IMREAD_UNCHANGED);
    ASSERT_FALSE(stored.empty());
    // The photograph's own stage files land beside it, so it is reached through a link in the
    // scratch directory: the shared folder is never written.
    test::ScratchDir dir;
    const std::string link = "photo" + photo.extension().string();
    fs::create_symlink(photo, dir.path() / link);
    const test::ProcessResult result = test::RunPlatelocate({link, "out.jpg"}, dir.path());
    ASSERT_EQ(result.status, 0) << result.err;
    const std::string properties = "Original image size: " + std::to_string(stored.cols) + " x " +
                                   std::to_string(stored.rows) + ", \nThe origin: TopLeft,\n" +
                                   "Channels = " + std::to_string(stored.channels()) + ".\n";
    EXPECT_EQ(result.out.substr(0, properties.size()), properties);
    for (const char* stage : {"out_Graying.bmp", "out_HistogramEqualization.bmp",
                              "out_GaussianSmooth.bmp", "out_Canny.bmp"}) {
        const cv::Mat image = cv::imread((dir.path() / stage).string(), cv::IMREAD_UNCHANGED);
        EXPECT_EQ(image.size(), stored.size()) << stage;
    }
    const bool found = result.out.find(" Group $") != std::string::npos;
    const bool notice =
        result.err.find("Could not find any license plate, please try other method.\n") !=
        std::string::npos;
    EXPECT_TRUE(found || notice || result.out.find("total group:") != std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Shared, PhotographTest, testing::ValuesIn(SharedPhotos()), [](const auto& info) {
        std::string name = info.param;
        std::replace_if(
            name.begin(), name.end(),
            [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
        return name;
    });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(PhotographTest);

} // namespace
} // namespace platelocate

namespace platelocate {
namespace {

TEST(SharedPhotographsTest, SetIsBesideTheCheckout)
{
    if (test::SharedPhotosDir().empty())
        GTEST_SKIP() << "no ../shared/data/photos beside the checkout";
    EXPECT_FALSE(SharedPhotos().empty());
}

} // namespace
} // namespace platelocate
