/*
 * Walks the protocol buffer bytes of an ONNX model and collects its key and value metadata without
 * building the network. ReadModelMetadata steps over the top-level fields with a Cursor and hands
 * each non-empty metadata field to ReadEntry, which walks it with a Cursor of its own. Other
 * fields are passed over, and bytes that cannot be parsed end the walk with false.
 */
#include "read/Read.h"

namespace platelocate {

namespace {

// Protocol buffer wire types and the fields read here.
constexpr int VARINT = 0;
constexpr int FIXED64 = 1;
constexpr int LENGTH_DELIMITED = 2;
constexpr int FIXED32 = 5;
constexpr std::uint64_t METADATA_PROPS = 14; // ModelProto.metadata_props
constexpr std::uint64_t ENTRY_KEY = 1;       // StringStringEntryProto.key
constexpr std::uint64_t ENTRY_VALUE = 2;     // StringStringEntryProto.value

// Reads bytes from `at` up to `end`, never past it.
struct Cursor
{
    const std::uint8_t* at;
    const std::uint8_t* end;

    // Seven bits per byte, lowest group first, the top bit saying that more follow: 0xAC 0x02
    // gives 44 + (2 << 7) = 300.
    bool varint(std::uint64_t& value)
    {
        value = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            if (at == end)
                return false;
            const std::uint8_t byte = *at++;
            value |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
            if ((byte & 0x80) == 0)
                return true;
        }
        return false; // more than ten bytes
    }

    bool skip(std::uint64_t count)
    {
        // Compared with the bytes left before `at` moves, so that a huge count cannot carry the
        // pointer past `end`.
        if (count > static_cast<std::uint64_t>(end - at))
            return false;
        at += count;
        return true;
    }

    // The next field's number and wire type, and for a length-delimited field its bytes.
    bool field(std::uint64_t& number, Cursor& contents)
    {
        std::uint64_t tag = 0;
        if (!varint(tag))
            return false;
        // The low three bits are the wire type and the rest the number: a tag of 114 is field 14,
        // length-delimited.
        number = tag >> 3;
        std::uint64_t length = 0;
        switch (static_cast<int>(tag & 7)) {
        case VARINT:
            contents = {at, at};
            return varint(length);
        case FIXED64:
            contents = {at, at};
            return skip(8);
        case FIXED32:
            contents = {at, at};
            return skip(4);
        case LENGTH_DELIMITED:
            if (!varint(length) || length > static_cast<std::uint64_t>(end - at))
                return false;
            contents = {at, at + length};
            at += length;
            return true;
        default: // groups, long deprecated, and invalid types
            return false;
        }
    }
};

bool ReadEntry(Cursor entry, std::map<std::string, std::string>& metadata)
{
    std::string key, value;
    while (entry.at != entry.end) {
        std::uint64_t number = 0;
        Cursor contents{nullptr, nullptr};
        if (!entry.field(number, contents))
            return false;
        if (number == ENTRY_KEY)
            key.assign(contents.at, contents.end);
        else if (number == ENTRY_VALUE)
            value.assign(contents.at, contents.end);
    }
    // A repeated key keeps its last value, and a missing key or value counts as an empty string.
    metadata[key] = value;
    return true;
}

} // namespace

bool ReadModelMetadata(const std::uint8_t* bytes, std::size_t size,
                       std::map<std::string, std::string>& metadata)
{
    // Entries of an earlier call go, but a failure further on leaves those read up to then in the
    // map.
    metadata.clear();
    Cursor model{bytes, bytes + size};
    while (model.at != model.end) {
        std::uint64_t number = 0;
        Cursor contents{nullptr, nullptr};
        if (!model.field(number, contents))
            return false;
        // A field 14 of another wire type arrives with empty contents and is passed over here too.
        if (number == METADATA_PROPS && contents.end != contents.at &&
            !ReadEntry(contents, metadata))
            return false;
    }
    return true;
}

} // namespace platelocate
