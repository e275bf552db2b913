// The name helpers on arbitrary strings. Input: a suffix (a length-prefixed piece from the
// front, as FuzzedDataProvider cuts it), then the name as the rest of the bytes.
#include "pipeline/Pipeline.h"
#include "preprocess/Preprocess.h"

#include <cstdio>
#include <cstdlib>
#include <fuzzer/FuzzedDataProvider.h>
#include <string>

namespace {

using platelocate::ReplaceExtension;
using platelocate::StageBaseName;

void Require(bool condition, const char* what, const std::string& name, const std::string& suffix)
{
    if (condition)
        return;
    std::fprintf(stderr, "property failed: %s\n  name (%zu bytes): \"%s\"\n  suffix: \"%s\"\n",
                 what, name.size(), name.c_str(), suffix.c_str());
    std::abort();
}

bool StartsWith(const std::string& text, const std::string& prefix)
{
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool EndsWith(const std::string& text, const std::string& ending)
{
    return text.size() >= ending.size() &&
           text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
}

void CheckReplaceExtension(const std::string& name, const std::string& suffix)
{
    const std::string result = ReplaceExtension(name, suffix);
    Require(EndsWith(result, suffix), "result ends with the suffix", name, suffix);
    const std::string kept = result.substr(0, result.size() - suffix.size());
    Require(StartsWith(name, kept), "kept part is a prefix of the name", name, suffix);

    const std::size_t slash = name.rfind('/');
    Require(slash == std::string::npos || kept.size() > slash,
            "everything up to the last '/' is kept", name, suffix);
    const std::size_t componentStart = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t firstOther = kept.find_first_not_of('.', componentStart);
    Require(firstOther == std::string::npos || kept.find('.', firstOther) == std::string::npos,
            "no '.' in the kept last component after its leading dots", name, suffix);
    // the cut is at the first such '.', so nothing that could be kept is lost
    if (kept.size() < name.size())
        Require(name[kept.size()] == '.' && firstOther != std::string::npos &&
                    firstOther < kept.size(),
                "the cut is at a '.' that follows another character of the last component", name,
                suffix);
    Require(ReplaceExtension(kept, suffix) == result, "the kept part has nothing more to cut", name,
            suffix);
}

void CheckStageBaseName(const std::string& name, const std::string& suffix)
{
    const std::string base = StageBaseName(name);
    Require(StartsWith(name, base), "base is a prefix of the name", name, suffix);
    if (base.size() < name.size())
        Require(name[base.size()] == '_' && name.find('_', base.size() + 1) == std::string::npos,
                "base ends just before the last '_'", name, suffix);
    else
        Require(name.find('_') == std::string::npos, "only a name without '_' is its own base",
                name, suffix);

    std::string tail;
    for (const char c : suffix)
        if (c != '_')
            tail += c;
    Require(StageBaseName(name + "_" + tail) == name, "StageBaseName(x + \"_\" + tail) == x", name,
            suffix);
}

// The stages name their files after StageBaseName of the driver's names; for every newfile
// they must land exactly where the driver loads them back.
void CheckStageFilesMeetTheDriver(const std::string& newFile)
{
    const std::string equalized = ReplaceExtension(newFile, "_HistogramEqualization.bmp");
    const std::string smoothed = ReplaceExtension(newFile, "_GaussianSmooth.bmp");
    Require(StageBaseName(equalized) + "_GaussianSmooth.bmp" == smoothed,
            "smoothing writes the file the driver loads", newFile, "_GaussianSmooth.bmp");
    Require(StageBaseName(smoothed) + "_Canny.bmp" == ReplaceExtension(newFile, "_Canny.bmp"),
            "the edge stage writes the file the driver loads", newFile, "_Canny.bmp");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider provider(data, size);
    const std::string suffix = provider.ConsumeRandomLengthString(64);
    const std::string name = provider.ConsumeRemainingBytesAsString();
    CheckReplaceExtension(name, suffix);
    CheckStageBaseName(name, suffix);
    CheckStageFilesMeetTheDriver(name);
    return 0;
}
