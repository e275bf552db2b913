#pragma once

// The photographs and videos of a run: paths as given, folders searched, lists read.

#include <cstddef>
#include <functional>
#include <istream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platelocate {

// One photograph to process: its path, or a reason it cannot even be looked at.
struct InputItem
{
    std::string path;
    std::string error;
    bool video = false;    // read frame by frame (its extension, or --video, says so)
    std::string root = ""; // the PATH, or the line of the list, it was found from
};

bool IsImageFileName(std::string_view name);
// A path whose extension names a video container is read frame by frame.
bool IsVideoFileName(std::string_view name);

// The items of a run in input order, held compactly: each path is kept as the length of what it
// shares with the path before it and the rest of its bytes, so paths of the same folders cost a
// few bytes each, and nothing else is kept per item but for the videos, the rare items with an
// error and the folders items were found in (once per run of items from one folder). Read back
// in order.
class InputList
{
public:
    // `root` is the PATH, or the line of the list, the item was found from; empty: the path itself.
    void Add(std::string_view path, bool video, std::string_view error = {},
             std::string_view root = {});
    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    // The positions of the whole input, before a shard took its part of them.
    std::size_t inputSize() const { return inputSize_; }
    void SetInputSize(std::size_t positions) { inputSize_ = positions; }
    // How many photographs follow one another from `position` on, up to the next video.
    std::size_t PhotosFrom(std::size_t position) const;

    class Reader
    {
    public:
        explicit Reader(const InputList& list) : list_(list) {}
        // The next item into `item`; false after the last.
        bool Next(InputItem& item);
        // Whether the next item is a video; false after the last.
        bool NextIsVideo() const;
        std::size_t position() const { return position_; } // of the next item

    private:
        const InputList& list_;
        std::size_t chunk_ = 0; // where the next item starts
        std::size_t offset_ = 0;
        std::size_t position_ = 0;
        std::size_t nextError_ = 0;
        std::size_t nextRoot_ = 0;
        std::string path_; // the item read last, which the next one shares from
    };

private:
    // per item: the length shared with the path before * 4, + 2 when its root is another path,
    // + 1 for a video; the length of the rest; the rest; in chunks that fill up, so the list
    // grows without a copy of itself
    std::vector<std::string> chunks_;
    std::string last_;
    std::size_t count_ = 0;
    std::size_t inputSize_ = 0;
    std::vector<std::pair<std::size_t, std::string>> errors_; // by position, in order
    std::vector<std::size_t> videos_;                         // the positions of the videos
    // the roots other than the items' own paths, each from the position where it starts
    std::vector<std::pair<std::size_t, std::string>> roots_;
};

// Files as given, folders searched (recursively) for image and video files in sorted byte
// order, and for "-" each non-empty line of `list` treated the same way; in the order given. A
// file whose extension names a video container, or a path of `videoSources`, is a video item.
// With `shardCount` above 1 only the items of TakeShard(..., shardIndex, shardCount) are kept,
// so a shard never holds the whole list. `acceptRoot` sees every path before it is expanded
// (each PATH, each line of the list); when it returns false the expansion stops there.
InputList ExpandInputList(const std::vector<std::string>& paths, std::istream& list,
                          int shardIndex = 1, int shardCount = 1,
                          const std::function<bool(const std::string& root)>& acceptRoot = nullptr,
                          const std::vector<std::string>& videoSources = {});
// The same as a vector of items.
std::vector<InputItem> ExpandInputs(const std::vector<std::string>& paths, std::istream& list,
                                    int shardIndex = 1, int shardCount = 1);
// Items at positions index - 1, index - 1 + count, ... of the input: a deterministic part that
// the other count - 1 shards complete.
std::vector<InputItem> TakeShard(const std::vector<InputItem>& items, int index, int count);

} // namespace platelocate
