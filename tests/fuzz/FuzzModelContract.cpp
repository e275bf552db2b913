// The model file's metadata reader on arbitrary bytes (the bytes of an ONNX file), then the
// contract read from the entries it found.
#include "learned/Learned.h"
#include "read/Read.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <vector>

namespace {

using namespace platelocate;

// Aborting is what makes the fuzzer count an input as a failure and keep it, so a broken property
// must end here rather than in a return value.
void Require(bool condition, const char* what)
{
    if (condition)
        return;
    std::fprintf(stderr, "property failed: %s\n", what);
    std::abort();
}

// Compares only the first count entries, in order, and ignores later ones, so a list with one
// appended entry can be held against the shorter one. A list shorter than count is unequal, which
// also keeps the indexing in bounds.
bool SameEntries(const std::vector<MetadataEntry>& a, const std::vector<MetadataEntry>& b,
                 std::size_t count)
{
    if (a.size() < count || b.size() < count)
        return false;
    for (std::size_t i = 0; i < count; ++i)
        if (a[i].key != b[i].key || a[i].value != b[i].value)
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::span<const std::uint8_t> bytes(data, size);
    const MetadataResult result = ReadOnnxMetadata(bytes);
    std::size_t text = 0;
    for (const MetadataEntry& entry : result.entries)
        text += entry.key.size() + entry.value.size();
    // Holds only if no input byte is counted in two entries and no length reaches past the end.
    Require(text <= size, "keys and values come from the input's bytes");

    // Compared before looking at the error, so a failed read must also repeat its message and
    // whatever entries it gathered.
    const MetadataResult again = ReadOnnxMetadata(bytes);
    Require(again.error == result.error && again.entries.size() == result.entries.size() &&
                SameEntries(again.entries, result.entries, result.entries.size()),
            "the same bytes read the same");

    if (result.error.empty()) {
        // a message with one more entry appended reads as the same entries and that one
        std::vector<std::uint8_t> longer(bytes.begin(), bytes.end());
        // Built as Field in FuzzMetadata.cpp builds one: 14 << 3 | 2 is 0x72, and 0x06 counts the
        // six bytes that follow it. Changing the key or value length means changing that count as
        // well.
        const std::uint8_t entry[] = {0x72, 0x06, 0x0a, 0x01, 'k', 0x12, 0x01, 'v'};
        longer.insert(longer.end(), std::begin(entry), std::end(entry));
        const MetadataResult appended = ReadOnnxMetadata(longer);
        Require(appended.error.empty() && appended.entries.size() == result.entries.size() + 1 &&
                    SameEntries(appended.entries, result.entries, result.entries.size()) &&
                    appended.entries.back().key == "k" && appended.entries.back().value == "v",
                "an appended entry is read after the others");

        const ContractResult contract = ReadContract(result.entries);
        if (contract.error.empty()) {
            const ModelContract& c = contract.contract;
            // The order matters: outputStride >= 1 is tested before it divides, and inputMultiple
            // >= 1 before the geometry check below divides by it. A NaN fractional setting would
            // fail, since comparisons with it are false.
            Require(c.inputMaxSide >= 32 && c.inputMinSide >= 1 &&
                        c.inputMinSide <= c.inputMaxSide && c.inputMultiple >= 1 &&
                        c.outputStride >= 1 && c.inputMultiple % c.outputStride == 0 &&
                        c.peakWindow % 2 == 1 && c.maxDetections >= 1 && c.overlapIou >= 0 &&
                        c.overlapIou <= 1 && c.scoreFloor >= 0 && c.scoreFloor <= 1 &&
                        c.defaultMinScore >= 0 && c.defaultMinScore <= 1,
                    "a contract that reads is in its ranges");
            // One past the limit, so scaling has to act: with inputMaxSide 32 the side is 33 and
            // scaled.width may be at most 32.
            const InputGeometry g = GeometryFor({c.inputMaxSide + 1, 1}, c);
            Require(g.scaled.width <= c.inputMaxSide && g.padded.width % c.inputMultiple == 0,
                    "its geometry keeps to it");
            // With a lookCount of 0 the other look settings are not checked.
            if (c.lookCount > 0) {
                const int largest = g.padded.width;
                // A width or height of 0 would pass the modulus tests, hence the separate >= 1.
                Require(c.lookCount <= 100 && c.lookLow >= 0 && c.lookLow <= c.lookHigh &&
                            c.lookHigh <= 1 && c.lookWidth % c.inputMultiple == 0 &&
                            c.lookHeight % c.inputMultiple == 0 && c.lookWidth >= 1 &&
                            c.lookHeight >= 1 && c.lookWidth <= largest &&
                            c.lookHeight <= largest && c.lookPlateWidth >= 1 && c.lookMinZoom > 0 &&
                            c.lookMinZoom <= c.lookMaxZoom && c.lookMatchIou >= 0 &&
                            c.lookMatchIou <= 1,
                        "a second look that reads is in its ranges, its window no larger than "
                        "the largest input");
                ScoredBox box;
                box.x1 = 0.5;
                box.y1 = 0.5;
                const LookWindow w = LookWindowFor(box, 2.0, c);
                // With look limits 0.5 and 3, zoom must lie in 1 to 6. There is no tolerance, so a
                // limit multiplied out differently in LookWindowFor could fail by rounding.
                Require(w.zoom >= 2.0 * c.lookMinZoom && w.zoom <= 2.0 * c.lookMaxZoom,
                        "a window's zoom keeps to the look's limits");
            }
        }
        // the plate reader's numbers come from the same entries
        ReaderContract reader;
        // Tried even when ReadContract refused the entries. A non-empty return is a refusal and
        // asks nothing more; with two classes, an accepted blank is 0 or 1.
        if (ContractFromMetadata(result.entries, reader).empty())
            Require(reader.inputWidth >= 1 && reader.inputHeight >= 1 &&
                        reader.classes.size() >= 2 && reader.blank >= 0 &&
                        reader.blank < static_cast<int>(reader.classes.size()),
                    "an accepted reader contract has an input and a blank among its classes");
    }
    return 0;
}
