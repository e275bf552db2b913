/*
 * Turns key and value metadata into a checked ReaderContract, or into a one-line reason why it
 * cannot. The entries go into a map, numbers are parsed against their limits, then the alphabet is
 * checked before the blank index, whose limit is the alphabet's length. The caller's contract is
 * assigned only after every check has passed.
 */
#include "read/Read.h"

#include <charconv>
#include <cmath>

namespace platelocate {

namespace {

constexpr int MAX_INPUT_SIDE = 1024;
constexpr double MAX_MARGIN = 2;
constexpr char BLANK_MARK = '_';

// The pointer returned points into `metadata`, so it is valid only while that map lives.
const std::string* Find(const std::map<std::string, std::string>& metadata, const char* key,
                        std::string& error)
{
    const auto found = metadata.find(key);
    if (found == metadata.end()) {
        error = std::string("no \"") + key + "\" in its metadata";
        return nullptr;
    }
    return &found->second;
}

bool ReadInteger(const std::map<std::string, std::string>& metadata, const char* key, int low,
                 int high, int& value, std::string& error)
{
    const std::string* text = Find(metadata, key, error);
    if (text == nullptr)
        return false;
    const char* end = text->data() + text->size();
    const auto [at, code] = std::from_chars(text->data(), end, value);
    // from_chars stops at the first character it cannot use, so "12px" parses as 12 and is refused
    // only because `at` falls short of the end.
    if (code != std::errc() || at != end || text->empty() || value < low || value > high) {
        error = std::string("its \"") + key + "\" is \"" + *text + "\", want an integer from " +
                std::to_string(low) + " to " + std::to_string(high);
        return false;
    }
    return true;
}

bool ReadNumber(const std::map<std::string, std::string>& metadata, const char* key, double low,
                double high, double& value, std::string& error)
{
    const std::string* text = Find(metadata, key, error);
    if (text == nullptr)
        return false;
    const char* end = text->data() + text->size();
    const auto [at, code] = std::from_chars(text->data(), end, value);
    // from_chars also accepts "nan" and "inf"; a NaN is neither below `low` nor above `high`, so
    // only isfinite refuses it.
    if (code != std::errc() || at != end || text->empty() || !std::isfinite(value) || value < low ||
        value > high) {
        error = std::string("its \"") + key + "\" is \"" + *text + "\", want a number from " +
                std::to_string(low) + " to " + std::to_string(high);
        return false;
    }
    return true;
}

bool IsPlateCharacter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

} // namespace

std::string ContractFromMetadata(const std::vector<MetadataEntry>& entries,
                                 ReaderContract& contract)
{
    std::map<std::string, std::string> metadata;
    // A repeated key keeps its last value.
    for (const MetadataEntry& entry : entries)
        metadata[entry.key] = entry.value;
    ReaderContract read;
    std::string error;
    // The chain stops at the first failure, so `error` describes that key.
    const bool numbers =
        ReadInteger(metadata, "input_width", 1, MAX_INPUT_SIDE, read.inputWidth, error) &&
        ReadInteger(metadata, "input_height", 1, MAX_INPUT_SIDE, read.inputHeight, error) &&
        ReadInteger(metadata, "input_channels", 1, 3, read.inputChannels, error) &&
        ReadNumber(metadata, "pixel_scale", -1e6, 1e6, read.pixelScale, error) &&
        ReadNumber(metadata, "pixel_offset", -1e6, 1e6, read.pixelOffset, error) &&
        ReadNumber(metadata, "margin_x", 0, MAX_MARGIN, read.marginX, error) &&
        ReadNumber(metadata, "margin_y", 0, MAX_MARGIN, read.marginY, error);
    if (!numbers)
        return error;
    if (read.inputChannels == 2)
        return "its \"input_channels\" is 2, want 1 or 3";
    const std::string* alphabet = Find(metadata, "alphabet", error);
    if (alphabet == nullptr)
        return error;
    // find gives a character's first place, so a repeat shows up as a smaller index: in "ABA" the
    // check at 2 finds 0.
    for (std::size_t i = 0; i < alphabet->size(); ++i)
        if (!IsPlateCharacter((*alphabet)[i]) ||
            alphabet->find((*alphabet)[i]) != i) // its first place
            return "its \"alphabet\" is \"" + *alphabet + "\", want distinct A-Z and 0-9";
    if (alphabet->empty())
        return "its \"alphabet\" is empty";
    // The alphabet's length itself is allowed: it puts the blank after the last character.
    if (!ReadInteger(metadata, "blank", 0, static_cast<int>(alphabet->size()), read.blank, error))
        return error;
    read.classes = *alphabet;
    // Characters from the blank's index on move up by one: "ABC" becomes "_ABC" for blank 0 and
    // "ABC_" for blank 3. The mark cannot clash with the alphabet, which holds only A-Z and 0-9.
    read.classes.insert(read.classes.begin() + read.blank, BLANK_MARK);
    contract = read;
    return {};
}

} // namespace platelocate
