/*
 * Tests where the copies of a run are written and which places are refused. CopyName derives the
 * path of a copy from the input it was found under. A CopyFolder is first given the inputs one by
 * one through Clash, which returns a reason or an empty string. Check then tests the path of a
 * single copy against those inputs, so it has to come after the Clash calls.
 */
#include "RunProcess.h"
#include "redact/Redact.h"

#include <fstream>
#include <gtest/gtest.h>

namespace platelocate {
namespace {

namespace fs = std::filesystem;
using test::ScratchDir;

TEST(CopyNameTest, KeepsThePathUnderAFolderAndTheNameOfAFile)
{
    ScratchDir dir;
    // The folders exist but car.jpg does not: the names must come out right without the file.
    fs::create_directories(dir.path() / "photos" / "eu");
    const std::string photos = (dir.path() / "photos").string();
    EXPECT_EQ(CopyName("out", photos, photos + "/eu/car.jpg"), "out/eu/car.jpg");
    EXPECT_EQ(CopyName("out", photos + "/", photos + "/eu/car.jpg"), "out/eu/car.jpg");
    // Here the input is the file itself, so nothing of its folders is kept.
    EXPECT_EQ(CopyName("out", photos + "/eu/car.jpg", photos + "/eu/car.jpg"), "out/car.jpg");
    EXPECT_EQ(CopyName("out", "/dev/video0", "/dev/video0"), "out/video0");
}

// The photographs and folders that a copy folder may not touch, as the run gives them.
struct Inputs
{
    // Declared before the paths because members are initialised in this order and both paths are
    // built from it.
    ScratchDir dir;
    fs::path photos;
    fs::path photo;
    Inputs() : photos(dir.path() / "photos"), photo(dir.path() / "single" / "car.jpg")
    {
        fs::create_directories(photos / "eu");
        fs::create_directories(photo.parent_path());
        std::ofstream(photos / "eu" / "a.jpg") << "a";
        std::ofstream(photo) << "b";
    }
};

TEST(CopyFolderTest, RefusesTheInputsFoldersAndWhatLiesInThem)
{
    Inputs in;
    fs::create_symlink(in.photos, in.dir.path() / "link");
    // The same folder is reached directly, as a subfolder, as a folder not yet made, through a
    // link and through "..". The reason names the input as it was given, not the spelling of the
    // copy folder.
    const std::pair<fs::path, std::string> refused[] = {
        {in.photos, "lies in the input folder " + in.photos.string()},
        {in.photos / "eu", "lies in the input folder " + in.photos.string()},
        {in.photos / "new", "lies in the input folder " + in.photos.string()},
        {in.dir.path() / "link" / "eu", "lies in the input folder " + in.photos.string()},
        {in.photos / "eu" / ".." / "eu", "lies in the input folder " + in.photos.string()},
    };
    for (const auto& [folder, why] : refused) {
        // A new object for each case, so that no input of an earlier case is remembered.
        CopyFolder copies(folder.string());
        EXPECT_EQ(copies.Clash(in.photos.string()), why) << folder;
    }
    // For an input that is a single file, the folder around it is refused.
    CopyFolder beside(in.photo.parent_path().string());
    EXPECT_EQ(beside.Clash(in.photo.string()), "is the folder of the input " + in.photo.string());
    CopyFolder out((in.dir.path() / "out").string());
    EXPECT_EQ(out.Clash(in.photos.string()), "");
    EXPECT_EQ(out.Clash(in.photo.string()), "");
    // A stream address names no place on disk, so it clashes with no folder.
    EXPECT_EQ(out.Clash("rtsp://camera/stream"), "");
}

// A link inside the copy folder cannot carry a copy into an input folder or onto a photograph.
TEST(CopyFolderTest, ChecksEveryCopyThroughTheLinksOnItsWay)
{
    Inputs in;
    const fs::path out = in.dir.path() / "out";
    fs::create_directories(out);
    fs::create_symlink(in.photos / "eu", out / "eu");
    fs::create_symlink(in.photo, out / "car.jpg");
    CopyFolder copies(out.string());
    // The folder itself is clear of both inputs. These calls are still needed, as they tell
    // `copies` what Check must protect.
    ASSERT_EQ(copies.Clash(in.photos.string()), "");
    ASSERT_EQ(copies.Clash(in.photo.string()), "");
    const std::string throughLink = (out / "eu" / "a.jpg").string();
    EXPECT_EQ(copies.Check(throughLink),
              throughLink + " lies in the input folder " + in.photos.string());
    EXPECT_EQ(copies.Check((out / "car.jpg").string()),
              (out / "car.jpg").string() + " is the input " + in.photo.string());
    // The folder "us" does not exist yet, which is no reason to refuse the copy.
    EXPECT_EQ(copies.Check((out / "us" / "b.jpg").string()), "");
}

} // namespace
} // namespace platelocate
