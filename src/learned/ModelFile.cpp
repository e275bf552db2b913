/*
 * Loads a whole model file into memory, or throws an error that names the file and the reason. The
 * kind of file is checked before it is opened, and its size before the buffer is allocated.
 */
#include "learned/Learned.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace platelocate {

namespace {

// A file of exactly 67,108,864 bytes still passes; one byte more is refused.
constexpr std::uintmax_t MAX_MODEL_BYTES = 64u << 20;

} // namespace

std::runtime_error ModelError(const std::string& path, const std::string& reason)
{
    return std::runtime_error("cannot load the model " + path + ": " + reason);
}

std::vector<std::uint8_t> ReadModelBytes(const std::string& path)
{
    std::error_code error;
    // The error_code overload does not throw, so a missing file is reported below as a ModelError.
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    if (!std::filesystem::exists(status))
        throw ModelError(path, "no such file");
    if (std::filesystem::is_directory(status))
        throw ModelError(path, "it is a directory");
    if (!std::filesystem::is_regular_file(status)) // a pipe would block the read
        throw ModelError(path, "not a regular file");
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw ModelError(path, std::strerror(errno));
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    // tellg gives -1 on failure, which the unsigned cast below would turn into a huge size.
    if (size < 0)
        throw ModelError(path, "its size cannot be read");
    if (size == 0)
        throw ModelError(path, "the file is empty");
    if (static_cast<std::uintmax_t>(size) > MAX_MODEL_BYTES)
        throw ModelError(path, "larger than 64 MB");
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    in.seekg(0);
    if (!in.read(reinterpret_cast<char*>(bytes.data()), size))
        throw ModelError(path, "read error");
    return bytes;
}

} // namespace platelocate
