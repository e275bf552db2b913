#include "learned/Learned.h"
#include "platelocate/detector.hpp"
#include "platelocate/reader.hpp"

#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <link.h>

namespace platelocate {

namespace {

namespace fs = std::filesystem;

// An object of this code, whose address tells which file holds it.
const char CODE_MARKER = 0;

bool IsFile(const fs::path& path)
{
    std::error_code error;
    return fs::is_regular_file(path, error);
}

// The file that holds this code: a shared library (the installed library, the Python module) by
// the name it was loaded from, the program itself by its executable. Not the running program in
// every case: the Python module's program is the interpreter.
fs::path CodeFile()
{
    Dl_info info = {};
    link_map* map = nullptr;
    if (dladdr1(&CODE_MARKER, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) != 0 &&
        map != nullptr && map->l_name != nullptr && map->l_name[0] != '\0') {
        std::error_code error;
        const fs::path file = fs::absolute(map->l_name, error);
        return error ? fs::path() : file;
    }
    std::error_code error;
    const fs::path program = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::path() : program;
}

} // namespace

std::string DefaultModelFile(const char* variable, const char* fileName)
{
    if (const char* fromEnvironment = std::getenv(variable);
        fromEnvironment != nullptr && *fromEnvironment != '\0')
        return fromEnvironment;
    // PREFIX/bin/program, PREFIX/lib/libplatelocate.so and the Python module under
    // PREFIX/lib/python3/dist-packages alike find PREFIX/share/platelocate; so does a build tree
    const fs::path code = CodeFile();
    for (fs::path folder = code.parent_path(); !code.empty(); folder = folder.parent_path()) {
        const fs::path model = folder / "share" / "platelocate" / fileName;
        if (IsFile(model))
            return model.string();
        if (folder == folder.parent_path())
            break;
    }
#ifdef PLATELOCATE_INSTALL_DATADIR
    const fs::path configured = fs::path(PLATELOCATE_INSTALL_DATADIR) / "platelocate" / fileName;
    if (IsFile(configured))
        return configured.string();
#endif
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
