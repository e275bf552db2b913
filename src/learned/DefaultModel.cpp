#include "learned/Learned.h"
#include "platelocate/detector.hpp"
#include "platelocate/reader.hpp"

#include <cstdlib>
#include <filesystem>

namespace platelocate {

namespace {

bool IsFile(const std::filesystem::path& path)
{
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

} // namespace

std::string DefaultModelFile(const char* variable, const char* fileName)
{
    if (const char* fromEnvironment = std::getenv(variable);
        fromEnvironment != nullptr && *fromEnvironment != '\0')
        return fromEnvironment;
    std::vector<std::filesystem::path> places;
    // an installed program: PREFIX/bin/program and PREFIX/share/platelocate/fileName
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error)
        places.push_back(program.parent_path().parent_path() / "share" / "platelocate" / fileName);
#ifdef PLATELOCATE_INSTALL_DATADIR
    places.push_back(std::filesystem::path(PLATELOCATE_INSTALL_DATADIR) / "platelocate" / fileName);
#endif
#ifdef PLATELOCATE_SOURCE_MODELS
    places.push_back(std::filesystem::path(PLATELOCATE_SOURCE_MODELS) / fileName);
#endif
    for (const std::filesystem::path& place : places)
        if (IsFile(place))
            return place.string();
    return {};
}

std::string DefaultModelPath()
{
    return DefaultModelFile("PLATELOCATE_MODEL", "plates.onnx");
}

std::string DefaultReaderModelPath()
{
    return DefaultModelFile("PLATELOCATE_READER_MODEL", "reader.onnx");
}

} // namespace platelocate
