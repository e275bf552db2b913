/*
 * Pins down how ReplaceExtension builds output names and which values PipelineSettings and the
 * preview flags hold when nothing is set. The functions are called directly on strings and default
 * objects, so no file is created.
 */
#include "pipeline/Pipeline.h"

#include <gtest/gtest.h>

namespace platelocate {
namespace {

TEST(ReplaceExtensionTest, CutsTheLastComponentAtItsFirstDot)
{
    // The cut is made at the first dot after any leading ones in the part behind the last
    // separator: "car.tar.gz" becomes "car". In ".." there are only leading dots and in "dir/"
    // that part is empty, so the suffix is simply appended.
    const std::pair<const char*, const char*> cases[] = {
        {"car.jpg", "car_Graying.bmp"},
        {"C:\\photos\\car.old.jpg", "C:\\photos\\car_Graying.bmp"},
        {"./out.jpg", "./out_Graying.bmp"},
        {"out", "out_Graying.bmp"},
        // a "." in a directory name does not cut the path
        {"dir.d/car.jpg", "dir.d/car_Graying.bmp"},
        {"../a.b/c.d/car.tar.gz", "../a.b/c.d/car_Graying.bmp"},
        // leading dots of the component are kept and skipped
        {"photos/.hidden.jpg", "photos/.hidden_Graying.bmp"},
        {"..", ".._Graying.bmp"},
        {"", "_Graying.bmp"},
        {"dir/", "dir/_Graying.bmp"},
        {"my car é.x.jpg", "my car é_Graying.bmp"},
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(ReplaceExtension(name, "_Graying.bmp"), expected) << name;
}

TEST(ReplaceExtensionTest, HasNoLengthLimit)
{
    // Longer than the 255 bytes that common file systems allow for a name; only the string is
    // built here.
    const std::string longName(300, 'a');
    EXPECT_EQ(ReplaceExtension(longName + ".jpg", "_AccurateExtraction.jpg"),
              longName + "_AccurateExtraction.jpg");
}

TEST(SettingsTest, HoldTheCompiledInValues)
{
    const PipelineSettings settings;
    EXPECT_EQ(settings.roughCannyLow, 150);
    EXPECT_EQ(settings.roughCannyHigh, 300);
    EXPECT_EQ(settings.fineCannyLow, 70);
    EXPECT_EQ(settings.fineCannyHigh, 140);
    // The ratios are compared exactly, not within a tolerance, so a field must hold the same
    // double as the literal.
    EXPECT_EQ(settings.charRatioMin1, 0.6);
    EXPECT_EQ(settings.charRatioMax1, 1.3);
    EXPECT_EQ(settings.charRatioMin2, 1.4);
    EXPECT_EQ(settings.charRatioMax2, 3.7);
    EXPECT_EQ(settings.peerWidthRatioMin, 0.1);
    EXPECT_EQ(settings.peerHeightRatioMax, 1.5);
    EXPECT_EQ(settings.peerHeightRatioMin, 0.6);
    EXPECT_EQ(CheckSettings(settings), "");
    const PreviewFlags compiled = CompiledPreviews();
    // One macro decides all eight flags; the cast lets any nonzero value count as on.
    for (const bool flag : {compiled.showOriginal, compiled.showGraying, compiled.showEqualization,
                            compiled.showSmoothing, compiled.showCanny, compiled.showRoughLocation,
                            compiled.showDisplay, compiled.showAccurateExtraction})
        EXPECT_EQ(flag, static_cast<bool>(PLATELOCATE_PREVIEWS));
}

} // namespace
} // namespace platelocate
