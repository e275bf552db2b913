/*
 * Turns the paths a user gives into the ordered list of photographs and videos to process. Each
 * path passes an optional check, then becomes one item or, for a folder, the sorted files found
 * under it. A filter counts every position but keeps only one shard's, so shards given the same
 * input divide it without overlap. Kept items go into a compact list that stores each path as its
 * difference from the one before, so a Reader must go through it in order from the start.
 */
#include "batch/Inputs.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <istream>

namespace platelocate {

namespace {

namespace fs = std::filesystem;

// The size of the compact list's chunks, but for a path larger than one.
constexpr std::size_t CHUNK_BYTES = std::size_t{1} << 20;

// The extensions of the formats the image library reads.
constexpr std::string_view IMAGE_EXTENSIONS[] = {"jpg",  "jpeg", "jpe", "png", "bmp", "dib", "tif",
                                                 "tiff", "webp", "pbm", "pgm", "ppm", "pnm", "pam",
                                                 "pfm",  "sr",   "ras", "hdr", "pic", "exr", "jp2"};

// The extensions of the video containers that are read as videos when a path or a folder
// names them; any other source is read as a video only when the user says so (--video).
constexpr std::string_view VIDEO_EXTENSIONS[] = {"mp4", "avi", "mkv", "mov", "webm", "mpg", "ts"};

// Compares what follows the last dot, in lower case: "A.JPG" gives "jpg", while ".jpg" and a name
// without a dot never match.
template <std::size_t N>
bool HasExtension(std::string_view name, const std::string_view (&extensions)[N])
{
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return false;
    std::string extension(name.substr(dot + 1));
    for (char& c : extension)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return std::find(std::begin(extensions), std::end(extensions), extension) !=
           std::end(extensions);
}

// Numbers of the compact list: seven bits a byte, the last byte below 0x80.
void PutNumber(std::string& bytes, std::size_t value)
{
    // The low bits go first: 300 is written as 0xAC (44 with the high bit set) and then 0x02.
    for (; value >= 0x80; value >>= 7)
        bytes += static_cast<char>((value & 0x7f) | 0x80);
    bytes += static_cast<char>(value);
}

// Counts the bytes PutNumber would write, so that room can be found beforehand: 127 takes one, 128
// takes two.
std::size_t NumberSize(std::size_t value)
{
    std::size_t size = 1;
    for (; value >= 0x80; value >>= 7)
        ++size;
    return size;
}

// Undoes PutNumber and moves `offset` past the number, where it must stand at the first byte: 0xAC
// 0x02 gives 44 + (2 << 7) = 300.
std::size_t TakeNumber(const std::string& bytes, std::size_t& offset)
{
    std::size_t value = 0;
    for (int shift = 0;; shift += 7) {
        const auto byte = static_cast<unsigned char>(bytes[offset++]);
        value |= std::size_t{byte & 0x7fu} << shift;
        if (byte < 0x80)
            return value;
    }
}

// Keeps the items of one shard as positions are counted.
class ShardFilter
{
public:
    // `index` counts from 1 and `count` must not be zero. Shard 2 of 3 keeps positions 1, 4, 7 and
    // so on.
    ShardFilter(int index, int count, InputList& items)
        : index_(static_cast<std::size_t>(index - 1)), count_(static_cast<std::size_t>(count)),
          items_(items)
    {}

    // The position advances for skipped items too, so that all shards number the input alike.
    void Add(std::string_view path, bool video, std::string_view error = {},
             std::string_view root = {})
    {
        if (position_++ % count_ == index_)
            items_.Add(path, video, error, root);
    }
    std::size_t positions() const { return position_; }

private:
    std::size_t index_;
    std::size_t count_;
    std::size_t position_ = 0;
    InputList& items_;
};

// The image and video files under `folder` and its subfolders (links to folders are not
// followed), and one error item per folder that cannot be searched, as find reports them;
// given to `shard` sorted by path. The paths wait in one buffer while the search goes on.
void SearchFolder(const std::string& folder, ShardFilter& shard)
{
    struct Found
    {
        // An offset, not a view, because `names` may move while it grows.
        std::size_t offset; // of the path in `names`
        std::uint32_t length;
        std::uint32_t kind; // 0: a photograph, 1: a video, 2 + i: the folder of errors[i]
    };
    std::string names;
    std::vector<Found> found;
    std::vector<std::string> errors;
    const auto add = [&](const std::string& path, std::uint32_t kind) {
        found.push_back({names.size(), static_cast<std::uint32_t>(path.size()), kind});
        names += path;
    };
    std::vector<fs::path> pending = {fs::path(folder)};
    while (!pending.empty()) {
        const fs::path current = std::move(pending.back());
        pending.pop_back();
        std::error_code error;
        fs::directory_iterator walk(current, error);
        for (; !error && walk != fs::directory_iterator(); walk.increment(error)) {
            std::error_code typeError;
            const std::string name = walk->path().filename().string();
            const bool video = IsVideoFileName(name);
            // Tested first because is_directory follows links. A link to a file is taken, one to a
            // folder is passed over, so a link back to a parent cannot make the search endless.
            if (walk->is_symlink(typeError)) {
                if (walk->is_regular_file(typeError) && (video || IsImageFileName(name)))
                    add(walk->path().string(), video ? 1 : 0);
            } else if (walk->is_directory(typeError)) {
                pending.push_back(walk->path());
            } else if (walk->is_regular_file(typeError) && (video || IsImageFileName(name))) {
                add(walk->path().string(), video ? 1 : 0);
            }
        }
        // A failure to open the folder or to go on walking it ends only this folder; files already
        // found in it stay.
        if (error) {
            errors.push_back("cannot search the folder: " + error.message());
            // The message is already stored, so the first error gets kind 2, which leads back to
            // errors[0].
            add(current.string(), static_cast<std::uint32_t>(errors.size() + 1));
        }
    }
    const auto path = [&](const Found& f) {
        return std::string_view(names).substr(f.offset, f.length);
    };
    // The order of a directory walk is unspecified; sorting gives each shard's run the same
    // positions for the same files.
    std::sort(found.begin(), found.end(),
              [&](const Found& a, const Found& b) { return path(a) < path(b); });
    for (const Found& f : found)
        shard.Add(path(f), f.kind == 1, f.kind >= 2 ? std::string_view(errors[f.kind - 2]) : "",
                  folder);
}

// Whatever is not a folder, a missing path included, becomes an item of its own. A source marked
// as video is not searched even when it is a folder.
void AddPath(const std::string& path, bool video, ShardFilter& shard)
{
    std::error_code error;
    if (video || !fs::is_directory(path, error)) {
        // a file as given: whatever it holds is tried, as a video when its name says so
        shard.Add(path, video || IsVideoFileName(fs::path(path).filename().string()));
        return;
    }
    SearchFolder(path, shard);
}

} // namespace

bool IsImageFileName(std::string_view name)
{
    return HasExtension(name, IMAGE_EXTENSIONS);
}

bool IsVideoFileName(std::string_view name)
{
    return HasExtension(name, VIDEO_EXTENSIONS);
}

// Stores an item as two numbers and the part of the path that differs from the previous one. After
// "a/img1.jpg", the video "a/img2.mp4" found under root "a" shares 5 bytes, so head is 5 * 4 + 2 +
// 1 = 23 and "2.mp4" follows.
void InputList::Add(std::string_view path, bool video, std::string_view error,
                    std::string_view root)
{
    const std::size_t shared = static_cast<std::size_t>(
        std::mismatch(path.begin(), path.end(), last_.begin(), last_.end()).first - path.begin());
    const bool otherRoot = !root.empty() && root != path;
    const std::size_t head = shared * 4 + (otherRoot ? 2 : 0) + (video ? 1 : 0);
    const std::string_view rest = path.substr(shared);
    const std::size_t size = NumberSize(head) + NumberSize(rest.size()) + rest.size();
    // An item is never split over two chunks; the Reader depends on this when it decodes from a
    // single string.
    if (chunks_.empty() || chunks_.back().size() + size > chunks_.back().capacity()) {
        chunks_.emplace_back();
        chunks_.back().reserve(std::max(CHUNK_BYTES, size));
    }
    std::string& bytes = chunks_.back();
    PutNumber(bytes, head);
    PutNumber(bytes, rest.size());
    bytes.append(rest);
    last_.assign(path);
    if (!error.empty())
        errors_.emplace_back(count_, error);
    if (video)
        videos_.push_back(count_);
    // A run of items under the same root shares one entry, which holds the position of the first
    // of them.
    if (otherRoot && (roots_.empty() || roots_.back().second != root))
        roots_.emplace_back(count_, root);
    // Raised last, since the entries above use the old value as this item's position. They are
    // therefore in ascending order, as the searches need.
    ++count_;
}

// Counts the items from `position` up to the next video or the end. With 10 items and videos at 4
// and 7, position 2 gives 2, position 4 gives 0 and position 8 gives 2.
std::size_t InputList::PhotosFrom(std::size_t position) const
{
    const auto video = std::lower_bound(videos_.begin(), videos_.end(), position);
    return (video == videos_.end() ? count_ : *video) - std::min(position, count_);
}

bool InputList::Reader::Next(InputItem& item)
{
    if (position_ == list_.count_)
        return false;
    // Reached only when another item exists, so there is a next chunk to move to.
    if (offset_ == list_.chunks_[chunk_].size()) {
        ++chunk_;
        offset_ = 0;
    }
    const std::string& bytes = list_.chunks_[chunk_];
    const std::size_t head = TakeNumber(bytes, offset_);
    const std::size_t rest = TakeNumber(bytes, offset_);
    // path_ still holds the previous path; cutting it to the shared length leaves the start of
    // this one.
    path_.resize(head / 4);
    path_.append(bytes, offset_, rest);
    offset_ += rest;
    item.path = path_;
    item.video = (head & 1) != 0;
    item.root = path_;
    if ((head & 2) != 0) {
        // Moves on to the last root entry that begins at or before this item.
        while (nextRoot_ + 1 < list_.roots_.size() &&
               list_.roots_[nextRoot_ + 1].first <= position_)
            ++nextRoot_;
        item.root = list_.roots_[nextRoot_].second;
    }
    item.error.clear();
    if (nextError_ < list_.errors_.size() && list_.errors_[nextError_].first == position_)
        item.error = list_.errors_[nextError_++].second;
    ++position_;
    return true;
}

bool InputList::Reader::NextIsVideo() const
{
    return position_ < list_.count_ &&
           std::binary_search(list_.videos_.begin(), list_.videos_.end(), position_);
}

// Expands the paths in the order given, with "-" standing for the lines of `list`. When acceptRoot
// refuses a path the expansion ends there, and the items added before it are kept.
InputList ExpandInputList(const std::vector<std::string>& paths, std::istream& list, int shardIndex,
                          int shardCount,
                          const std::function<bool(const std::string& root)>& acceptRoot,
                          const std::vector<std::string>& videoSources)
{
    InputList items;
    ShardFilter shard(shardIndex, shardCount, items);
    const auto add = [&](const std::string& path) {
        if (acceptRoot && !acceptRoot(path))
            return false;
        AddPath(path,
                std::find(videoSources.begin(), videoSources.end(), path) != videoSources.end(),
                shard);
        return true;
    };
    bool going = true;
    for (std::size_t p = 0; p < paths.size() && going; ++p) {
        if (paths[p] != "-") {
            going = add(paths[p]);
            continue;
        }
        std::string line;
        while (going && std::getline(list, line)) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back(); // a list written on Windows
            // An empty line is skipped without ending the list.
            going = line.empty() || add(line);
        }
    }
    // The size of the whole input, over all shards, not just of the items kept.
    items.SetInputSize(shard.positions());
    return items;
}

std::vector<InputItem> ExpandInputs(const std::vector<std::string>& paths, std::istream& list,
                                    int shardIndex, int shardCount)
{
    const InputList expanded = ExpandInputList(paths, list, shardIndex, shardCount);
    std::vector<InputItem> items(expanded.size());
    InputList::Reader reader(expanded);
    for (InputItem& item : items)
        reader.Next(item);
    return items;
}

// Picks the same positions as ShardFilter from a finished list: shard 2 of 3 over seven items
// takes positions 1 and 4.
std::vector<InputItem> TakeShard(const std::vector<InputItem>& items, int index, int count)
{
    std::vector<InputItem> shard;
    for (std::size_t i = static_cast<std::size_t>(index - 1); i < items.size();
         i += static_cast<std::size_t>(count))
        shard.push_back(items[i]);
    return shard;
}

} // namespace platelocate
