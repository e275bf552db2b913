// The name helpers on arbitrary strings. Input: a suffix (a length-prefixed piece from the
// front, as FuzzedDataProvider cuts it), then the name as the rest of the bytes.
#include "pipeline/Pipeline.h"

#include <cstdio>
#include <cstdlib>
#include <fuzzer/FuzzedDataProvider.h>
#include <string>

namespace {

using platelocate::ReplaceExtension;

// Printing through c_str() stops at a NUL byte, so the byte count shows when the printed name is
// cut short.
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
    // The size test must come first: for a longer ending the subtraction would wrap and compare
    // would throw.
    return text.size() >= ending.size() &&
           text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
}

// Recovers the kept part by length, so dots or slashes inside the suffix don't matter. For
// "a/b.c.d" and ".x" the result should be "a/b.x": kept is "a/b", and the cut falls on the '.' at
// index 3.
void CheckReplaceExtension(const std::string& name, const std::string& suffix)
{
    const std::string result = ReplaceExtension(name, suffix);
    Require(EndsWith(result, suffix), "result ends with the suffix", name, suffix);
    const std::string kept = result.substr(0, result.size() - suffix.size());
    Require(StartsWith(name, kept), "kept part is a prefix of the name", name, suffix);

    const std::size_t slash = name.rfind('/');
    // Strictly greater, because slash is an index: for "dir/" it is 3 and at least 4 characters
    // must stay.
    Require(slash == std::string::npos || kept.size() > slash,
            "everything up to the last '/' is kept", name, suffix);
    const std::size_t componentStart = slash == std::string::npos ? 0 : slash + 1;
    // Leading dots don't start an extension: ".a.b" gives index 1 and keeps ".a". It is npos when
    // the component is empty or only dots, and then no cut is allowed.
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

// Every file of a run has a name of its own, and those named after newfile share one base.
void CheckRunFiles(const std::string& name)
{
    // Passing one string for both arguments is the hardest case for distinct names, since nothing
    // in the inputs tells the files apart.
    const platelocate::RunFiles files = platelocate::RunFilesOf(name, name);
    const std::vector<std::string> all = files.all();
    for (std::size_t i = 0; i < all.size(); ++i)
        for (std::size_t j = i + 1; j < all.size(); ++j)
            Require(all[i] != all[j], "the files of a run have different names", name, all[i]);
    // An empty suffix leaves the bare base, "a/b" for "a/b.jpg". Searching for '/' from its end
    // shows that a stage file stays in the same directory.
    const std::string base = ReplaceExtension(name, "");
    for (const std::string* file :
         {&files.gray, &files.equalized, &files.smoothed, &files.roughEdges, &files.roughLocated})
        Require(StartsWith(*file, base) && file->find('/', base.size()) == std::string::npos,
                "the stage files are newfile's base and a suffix", name, *file);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider provider(data, size);
    const std::string suffix = provider.ConsumeRandomLengthString(64);
    // Must come after the suffix is taken, as it uses up all that is left. Either string may be
    // empty or hold NUL bytes.
    const std::string name = provider.ConsumeRemainingBytesAsString();
    CheckReplaceExtension(name, suffix);
    CheckRunFiles(name);
    return 0;
}
