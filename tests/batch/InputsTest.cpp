#include "batch/Inputs.h"

#include "BatchFixtures.h"

#include <gtest/gtest.h>
#include <sstream>

namespace platelocate {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> Paths(const std::vector<InputItem>& items)
{
    std::vector<std::string> paths;
    for (const InputItem& item : items)
        paths.push_back(item.path);
    return paths;
}

// A folder is searched with its subfolders for image names, in byte order; a file named on
// the command line or in the list is taken whatever its name.
TEST(ExpandInputsTest, FoldersAreSearchedAndSortedFilesTakenAsGiven)
{
    test::ScratchDir dir;
    const fs::path set = dir.path() / "set";
    fs::create_directories(set / "b_sub" / "deeper");
    for (const char* name : {"b.JPG", "a10.png", "a2.jpeg", "notes.txt", "b_sub/c.tif",
                             "b_sub/deeper/d.webp", "b_sub/e.jpg.bak", "noextension"})
        test::WriteText(set / name, "x");
    fs::create_directory(set / "folder.jpg"); // a folder with an image's name is searched
    test::WriteText(set / "folder.jpg" / "inside.bmp", "x");
    test::WriteText(dir.path() / "notes.txt", "x");

    std::istringstream none;
    const std::string s = set.string();
    EXPECT_EQ(
        Paths(ExpandInputs({s, (dir.path() / "notes.txt").string(), "missing.jpg"}, none)),
        (std::vector<std::string>{s + "/a10.png", s + "/a2.jpeg", s + "/b.JPG", s + "/b_sub/c.tif",
                                  s + "/b_sub/deeper/d.webp", s + "/folder.jpg/inside.bmp",
                                  (dir.path() / "notes.txt").string(), "missing.jpg"}));

    // the list: one path a line, folders searched the same way, CRLF and blank lines allowed
    std::istringstream list("first.jpg\r\n\n" + s + "/b_sub\nlast name.png");
    EXPECT_EQ(Paths(ExpandInputs({"before.jpg", "-", "after.jpg"}, list)),
              (std::vector<std::string>{"before.jpg", "first.jpg", s + "/b_sub/c.tif",
                                        s + "/b_sub/deeper/d.webp", "last name.png", "after.jpg"}));
}

// The compact list gives back every item as it was added, across its chunks: paths that share
// more or less with the one before, none at all, a path larger than a chunk, videos, errors, and
// the roots they were found from (a folder's run of items, a file of its own between them).
TEST(InputListTest, GivesBackEveryItemInOrder)
{
    std::vector<InputItem> items = {{"set/a/b.jpg", "", false, "set"},
                                    {"set/a/bc.jpg", "", false, "set"},
                                    {"set/a.jpg", "", true, "set/a.jpg"},
                                    {"other.png", "cannot search the folder: denied", false, "o"},
                                    {"other.png", "", false, "other.png"},
                                    {std::string(3 << 20, 'x'), "", false, "set"},
                                    {"x", "", true, "x"}};
    for (int i = 0; i < 300000; ++i)
        items.push_back({"set/" + std::to_string(i % 7) + "/" + std::to_string(i) + ".jpg", "",
                         i % 1000 == 0, i < 1000 ? "set" : "set/" + std::to_string(i / 1000)});
    InputList list;
    for (const InputItem& item : items)
        list.Add(item.path, item.video, item.error, item.root);
    list.Add("given.jpg", false); // no root: the path itself
    items.push_back({"given.jpg", "", false, "given.jpg"});
    ASSERT_EQ(list.size(), items.size());
    EXPECT_EQ(list.PhotosFrom(0), 2u);
    EXPECT_EQ(list.PhotosFrom(3), 3u);
    EXPECT_EQ(list.PhotosFrom(7), 0u);
    EXPECT_EQ(list.PhotosFrom(8), 999u);
    InputList::Reader reader(list);
    InputItem item;
    for (const InputItem& expected : items) {
        ASSERT_EQ(reader.NextIsVideo(), expected.video);
        ASSERT_TRUE(reader.Next(item));
        ASSERT_EQ(item.path, expected.path);
        ASSERT_EQ(item.error, expected.error);
        ASSERT_EQ(item.video, expected.video);
        ASSERT_EQ(item.root, expected.root) << item.path;
    }
    EXPECT_FALSE(reader.NextIsVideo());
    EXPECT_FALSE(reader.Next(item));
    EXPECT_EQ(list.PhotosFrom(list.size()), 0u);
}

TEST(ExpandInputsTest, ImageNamesByExtension)
{
    for (const char* name : {"a.jpg", "a.JPEG", "x.y.Png", "a.bmp", "a.tiff", "a.webp", "a.pgm"})
        EXPECT_TRUE(IsImageFileName(name)) << name;
    for (const char* name : {"a.txt", "jpg", ".jpg", "a.jpg.txt", "a.", "a.jpgx"})
        EXPECT_FALSE(IsImageFileName(name)) << name;
}

// The shards of any count together are the input, each item in exactly one, in input order.
TEST(TakeShardTest, ShardsPartitionTheInputInOrder)
{
    for (std::size_t size = 0; size <= 7; ++size) {
        std::vector<InputItem> items;
        for (std::size_t i = 0; i < size; ++i)
            items.push_back({std::to_string(i), ""});
        for (int count = 1; count <= 4; ++count) {
            std::vector<int> owner(size, 0);
            for (int index = 1; index <= count; ++index) {
                int previous = -1;
                for (const InputItem& item : TakeShard(items, index, count)) {
                    const int position = std::stoi(item.path);
                    EXPECT_GT(position, previous);
                    previous = position;
                    ++owner[static_cast<std::size_t>(position)];
                }
            }
            for (std::size_t i = 0; i < size; ++i)
                EXPECT_EQ(owner[i], 1) << "size " << size << ", item " << i << " of " << count;
        }
    }
    // a shard taken while the folders are searched is the same part of the same list
    test::ScratchDir dir;
    for (const char* name : {"a.jpg", "b.png", "s/c.jpg", "s/d.jpg", "s/t/e.jpg", "z.jpg"}) {
        fs::create_directories((dir.path() / name).parent_path());
        test::WriteText(dir.path() / name, "x");
    }
    const std::vector<std::string> paths = {"first.jpg", dir.path().string(), "last.jpg"};
    std::istringstream none;
    const std::vector<InputItem> whole = ExpandInputs(paths, none);
    ASSERT_EQ(whole.size(), 8u);
    for (int count = 1; count <= 4; ++count)
        for (int index = 1; index <= count; ++index)
            EXPECT_EQ(Paths(ExpandInputs(paths, none, index, count)),
                      Paths(TakeShard(whole, index, count)))
                << index << "/" << count;

    // the same input always splits the same way
    const std::vector<InputItem> items = {{"a", ""}, {"b", ""}, {"c", ""}, {"d", ""}, {"e", ""}};
    EXPECT_EQ(Paths(TakeShard(items, 2, 2)), (std::vector<std::string>{"b", "d"}));
}

} // namespace
} // namespace platelocate
