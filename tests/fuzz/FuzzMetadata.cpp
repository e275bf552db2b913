// The reader of a model's metadata on arbitrary bytes, and the reader's numbers from what it
// finds. Input: the bytes of a model file.
#include "read/Read.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

namespace {

void Require(bool condition, const char* what)
{
    if (condition)
        return;
    std::fprintf(stderr, "property failed: %s\n", what);
    std::abort();
}

std::string Varint(std::uint64_t value)
{
    std::string bytes;
    do {
        bytes += static_cast<char>((value & 0x7f) | (value > 0x7f ? 0x80 : 0));
        value >>= 7;
    } while (value != 0);
    return bytes;
}

std::string Field(int number, const std::string& contents)
{
    return Varint(static_cast<std::uint64_t>(number) << 3 | 2) + Varint(contents.size()) + contents;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::map<std::string, std::string> metadata;
    if (!platelocate::ReadModelMetadata(data, size, metadata))
        return 0;
    // what was read, written again as entries alone, reads back the same
    std::string written;
    for (const auto& [key, value] : metadata)
        written += Field(14, Field(1, key) + Field(2, value));
    std::map<std::string, std::string> again;
    Require(platelocate::ReadModelMetadata(reinterpret_cast<const std::uint8_t*>(written.data()),
                                           written.size(), again),
            "the entries written again are read");
    Require(again == metadata, "the entries written again read back the same");
    platelocate::ReaderContract contract;
    if (platelocate::ContractFromMetadata(metadata, contract).empty())
        Require(contract.inputWidth >= 1 && contract.inputHeight >= 1 &&
                    contract.classes.size() >= 2 && contract.blank >= 0 &&
                    contract.blank < static_cast<int>(contract.classes.size()),
                "an accepted contract has an input and a blank among its classes");
    return 0;
}
