#include "batch/Inputs.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <istream>

namespace platelocate {

namespace {

namespace fs = std::filesystem;

// The extensions of the formats the image library reads.
constexpr std::string_view IMAGE_EXTENSIONS[] = {"jpg",  "jpeg", "jpe", "png", "bmp", "dib", "tif",
                                                 "tiff", "webp", "pbm", "pgm", "ppm", "pnm", "pam",
                                                 "pfm",  "sr",   "ras", "hdr", "pic", "exr", "jp2"};

// The extensions of the video containers that are read as videos when a path or a folder
// names them; any other source is read as a video only when the user says so (--video).
constexpr std::string_view VIDEO_EXTENSIONS[] = {"mp4", "avi", "mkv", "mov", "webm", "mpg", "ts"};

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

// The image files under `folder` and its subfolders (links to folders are not followed), and
// one error item per folder that cannot be searched, as find reports them; sorted by path.
std::vector<InputItem> SearchFolder(const std::string& folder)
{
    std::vector<InputItem> found;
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
            if (walk->is_symlink(typeError)) {
                if (walk->is_regular_file(typeError) && (video || IsImageFileName(name)))
                    found.push_back({walk->path().string(), "", video, folder});
            } else if (walk->is_directory(typeError)) {
                pending.push_back(walk->path());
            } else if (walk->is_regular_file(typeError) && (video || IsImageFileName(name))) {
                found.push_back({walk->path().string(), "", video, folder});
            }
        }
        if (error)
            found.push_back(
                {current.string(), "cannot search the folder: " + error.message(), false, folder});
    }
    std::sort(found.begin(), found.end(),
              [](const InputItem& a, const InputItem& b) { return a.path < b.path; });
    return found;
}

// Keeps the items of one shard as positions are counted.
class ShardFilter
{
public:
    ShardFilter(int index, int count, std::vector<InputItem>& items)
        : index_(static_cast<std::size_t>(index - 1)), count_(static_cast<std::size_t>(count)),
          items_(items)
    {}

    void Add(InputItem item)
    {
        if (position_++ % count_ == index_)
            items_.push_back(std::move(item));
    }

private:
    std::size_t index_;
    std::size_t count_;
    std::size_t position_ = 0;
    std::vector<InputItem>& items_;
};

void AddPath(const std::string& path, bool video, ShardFilter& shard)
{
    std::error_code error;
    if (video || !fs::is_directory(path, error)) {
        // a file as given: whatever it holds is tried, as a video when its name says so
        shard.Add({path, "", video || IsVideoFileName(fs::path(path).filename().string()), path});
        return;
    }
    for (InputItem& item : SearchFolder(path))
        shard.Add(std::move(item));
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

std::vector<InputItem> ExpandInputs(const std::vector<std::string>& paths, std::istream& list,
                                    int shardIndex, int shardCount,
                                    const std::function<bool(const std::string& root)>& acceptRoot,
                                    const std::vector<std::string>& videoSources)
{
    std::vector<InputItem> items;
    ShardFilter shard(shardIndex, shardCount, items);
    const auto add = [&](const std::string& path) {
        if (acceptRoot && !acceptRoot(path))
            return false;
        AddPath(path,
                std::find(videoSources.begin(), videoSources.end(), path) != videoSources.end(),
                shard);
        return true;
    };
    for (const std::string& path : paths) {
        if (path != "-") {
            if (!add(path))
                return items;
            continue;
        }
        std::string line;
        while (std::getline(list, line)) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back(); // a list written on Windows
            if (!line.empty() && !add(line))
                return items;
        }
    }
    return items;
}

std::vector<InputItem> TakeShard(const std::vector<InputItem>& items, int index, int count)
{
    std::vector<InputItem> shard;
    for (std::size_t i = static_cast<std::size_t>(index - 1); i < items.size();
         i += static_cast<std::size_t>(count))
        shard.push_back(items[i]);
    return shard;
}

} // namespace platelocate
