#pragma once

#include <filesystem>

namespace platelocate::test {

// The project's checkout, for files it ships (the sample photograph).
std::filesystem::path SourceDir();

// ../shared/data/photos beside the checkout, or an empty path when it is absent.
std::filesystem::path SharedPhotosDir();

} // namespace platelocate::test
