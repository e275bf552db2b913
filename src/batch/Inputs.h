#pragma once

// The photographs and videos of a run: paths as given, folders searched, lists read.

#include <functional>
#include <istream>
#include <string>
#include <string_view>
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
// Files as given, folders searched (recursively) for image and video files in sorted byte
// order, and for "-" each non-empty line of `list` treated the same way; in the order given. A
// file whose extension names a video container, or a path of `videoSources`, is a video item.
// With `shardCount` above 1 only the items of TakeShard(..., shardIndex, shardCount) are kept,
// so a shard never holds the whole list. `acceptRoot` sees every path before it is expanded
// (each PATH, each line of the list); when it returns false the expansion stops there.
std::vector<InputItem>
ExpandInputs(const std::vector<std::string>& paths, std::istream& list, int shardIndex = 1,
             int shardCount = 1,
             const std::function<bool(const std::string& root)>& acceptRoot = nullptr,
             const std::vector<std::string>& videoSources = {});
// Items at positions index - 1, index - 1 + count, ... of the input: a deterministic part that
// the other count - 1 shards complete.
std::vector<InputItem> TakeShard(const std::vector<InputItem>& items, int index, int count);

} // namespace platelocate
