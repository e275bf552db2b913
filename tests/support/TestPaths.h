#pragma once

#include <filesystem>

namespace platelocate::test {

// The project's checkout, for files it ships (the sample photograph).
std::filesystem::path SourceDir();

// ../shared/data/photos beside the checkout, or an empty path when it is absent.
std::filesystem::path SharedPhotosDir();

// What `platelocate` prints for examples/sample.jpg.
constexpr const char* SAMPLE_OUTPUT =
    "Original image size: 800 x 600, \n"
    "The origin: TopLeft,\n"
    "Channels = 3.\n"
    "count = 6\n"
    "total group: 1 \n"
    " Group $1 - 6: Left = 341, Right = 456, Top = 467, Bottom = 442\t 4.600\n";

} // namespace platelocate::test
