#include "batch/Batch.h"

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

void SearchFolder(const std::string& folder, std::vector<InputItem>& items)
{
    std::vector<std::string> found;
    std::error_code error;
    fs::recursive_directory_iterator walk(folder, error);
    for (; !error && walk != fs::recursive_directory_iterator(); walk.increment(error)) {
        std::error_code typeError;
        if (walk->is_regular_file(typeError) && IsImageFileName(walk->path().filename().string()))
            found.push_back(walk->path().string());
    }
    if (error) {
        items.push_back({folder, "cannot search the folder: " + error.message()});
        return;
    }
    std::sort(found.begin(), found.end());
    for (std::string& path : found)
        items.push_back({std::move(path), ""});
}

void AddPath(const std::string& path, std::vector<InputItem>& items)
{
    std::error_code error;
    if (fs::is_directory(path, error))
        SearchFolder(path, items);
    else
        items.push_back({path, ""}); // a file as given: whatever it holds is tried
}

} // namespace

bool IsImageFileName(std::string_view name)
{
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return false;
    std::string extension(name.substr(dot + 1));
    for (char& c : extension)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return std::find(std::begin(IMAGE_EXTENSIONS), std::end(IMAGE_EXTENSIONS), extension) !=
           std::end(IMAGE_EXTENSIONS);
}

std::vector<InputItem> ExpandInputs(const std::vector<std::string>& paths, std::istream& list)
{
    std::vector<InputItem> items;
    for (const std::string& path : paths) {
        if (path != "-") {
            AddPath(path, items);
            continue;
        }
        std::string line;
        while (std::getline(list, line)) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back(); // a list written on Windows
            if (!line.empty())
                AddPath(line, items);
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
