#include "platelocate/detector.hpp"

#include <cstdlib>
#include <filesystem>

namespace platelocate {

namespace {

constexpr const char* MODEL_FILE = "plates.onnx";

bool IsFile(const std::filesystem::path& path)
{
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

} // namespace

std::string DefaultModelPath()
{
    if (const char* fromEnvironment = std::getenv("PLATELOCATE_MODEL");
        fromEnvironment != nullptr && *fromEnvironment != '\0')
        return fromEnvironment;
    std::vector<std::filesystem::path> places;
    // an installed program: PREFIX/bin/program and PREFIX/share/platelocate/plates.onnx
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error)
        places.push_back(program.parent_path().parent_path() / "share" / "platelocate" /
                         MODEL_FILE);
#ifdef PLATELOCATE_INSTALL_DATADIR
    places.push_back(std::filesystem::path(PLATELOCATE_INSTALL_DATADIR) / "platelocate" /
                     MODEL_FILE);
#endif
#ifdef PLATELOCATE_SOURCE_MODELS
    places.push_back(std::filesystem::path(PLATELOCATE_SOURCE_MODELS) / MODEL_FILE);
#endif
    for (const std::filesystem::path& place : places)
        if (IsFile(place))
            return place.string();
    return {};
}

} // namespace platelocate
