/*
 * Names the redacted copies and keeps them away from the inputs. Clash must see every root before
 * Check is used, because Check compares a copy only with the inputs that Clash has kept.
 */
#include "batch/OutputFile.h"
#include "redact/Redact.h"

#include <algorithm>
#include <filesystem>
#include <iterator>

namespace platelocate {

namespace {

namespace fs = std::filesystem;

// Whether `path` is `folder` or lies inside it; both resolved.
bool WithinOrSame(const fs::path& path, const fs::path& folder)
{
    // Compares whole path components: from "/in", "/in/a" gives "a", "/in" gives "." and "/inner"
    // gives "../inner", so only the last is outside.
    const fs::path relative = path.lexically_relative(folder);
    return !relative.empty() && *relative.begin() != "..";
}

} // namespace

std::string CopyName(const std::string& folder, const std::string& root, const std::string& path)
{
    std::error_code error;
    if (fs::is_directory(root, error)) {
        const fs::path under = fs::path(path).lexically_relative(root);
        // A path that does not lie under the root falls through to its bare file name, as "..", if
        // kept, would lead out of `folder`.
        if (!under.empty() && *under.begin() != "..")
            return (fs::path(folder) / under).string();
    }
    return (fs::path(folder) / fs::path(path).filename()).string();
}

CopyFolder::CopyFolder(const std::string& folder)
    : folder_(folder), resolved_(ResolvedPath(folder).string())
{}

std::string CopyFolder::Clash(const std::string& root)
{
    std::error_code error;
    const fs::path input = ResolvedPath(root);
    if (fs::is_directory(input, error)) {
        if (WithinOrSame(resolved_, input))
            return "lies in the input folder " + root;
        inputFolders_.push_back(input.string());
        return "";
    }
    if (fs::exists(input, error)) {
        // For a single photograph only its own folder clashes; folders above or below it are
        // accepted.
        if (input.parent_path() == resolved_)
            return "is the folder of the input " + root;
        inputFiles_.push_back(input.string());
    }
    return "";
}

std::string CopyFolder::Check(const std::string& name) const
{
    // Resolved for each copy, since a link below the folder can lead elsewhere even when the
    // folder itself passed Clash.
    const fs::path copy = ResolvedPath(name);
    for (const std::string& folder : inputFolders_)
        if (WithinOrSame(copy, folder))
            return name + " lies in the input folder " + folder;
    for (const std::string& file : inputFiles_)
        if (copy == file)
            return name + " is the input " + file;
    return "";
}

} // namespace platelocate
