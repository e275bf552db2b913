/*
 * Builds test paths from the compiled-in source directory; a failed directory check gives an empty
 * path, not an exception.
 */
#include "TestPaths.h"

namespace platelocate::test {

std::filesystem::path SourceDir()
{
    return PLATELOCATE_SOURCE_DIR;
}

std::filesystem::path SharedPhotosDir()
{
    const std::filesystem::path dir = SourceDir().parent_path() / "shared" / "data" / "photos";
    std::error_code error;
    return std::filesystem::is_directory(dir, error) ? dir : std::filesystem::path();
}

} // namespace platelocate::test
