/*
 * Walks the top-level fields of a protocol buffer message, copies the key/value entries and skips
 * the rest. ReadOnnxMetadata moves a Reader over the whole input and hands each entry to ReadEntry
 * as a smaller Reader, so a length inside an entry cannot reach past that entry. The first
 * malformed field ends the read with `error` set; entries read before it stay in the result.
 */
#include "learned/OnnxMetadata.h"

namespace platelocate {

namespace {

// The field numbers of onnx.ModelProto and onnx.StringStringEntryProto that are read here.
constexpr std::uint64_t METADATA_PROPS_FIELD = 14;
constexpr std::uint64_t ENTRY_KEY_FIELD = 1;
constexpr std::uint64_t ENTRY_VALUE_FIELD = 2;

enum WireType : std::uint64_t
{
    VARINT = 0,
    FIXED64 = 1,
    LENGTH_DELIMITED = 2,
    FIXED32 = 5
};

// A read position in a byte range that never moves past its end.
struct Reader
{
    const std::uint8_t* at;
    const std::uint8_t* end;

    bool done() const { return at == end; }

    // Seven bits per byte, lowest first; a set high bit says another byte follows. The bytes 0xAC
    // 0x02 give 44 + (2 << 7) = 300.
    bool varint(std::uint64_t& value)
    {
        value = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            if (at == end)
                return false;
            const std::uint8_t byte = *at++;
            if (shift == 63 && byte > 1) // the tenth byte holds the 64th bit only
                return false;
            value |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
            if ((byte & 0x80) == 0)
                return true;
        }
        return false;
    }

    bool skip(std::uint64_t count)
    {
        // Compares with the bytes left instead of advancing first, since a huge count would carry
        // the pointer out of the range.
        if (count > static_cast<std::uint64_t>(end - at))
            return false;
        at += count;
        return true;
    }

    // A length-delimited field's bytes, as a reader of their own.
    bool piece(Reader& inner)
    {
        std::uint64_t length = 0;
        if (!varint(length) || length > static_cast<std::uint64_t>(end - at))
            return false;
        inner = {at, at + length};
        at += length;
        return true;
    }

    // Skips one field's value of `wire` type; groups and unknown types are refused.
    bool skipValue(std::uint64_t wire)
    {
        std::uint64_t ignored = 0;
        Reader inner{};
        switch (wire) {
        case VARINT:
            return varint(ignored);
        case FIXED64:
            return skip(8);
        case LENGTH_DELIMITED:
            return piece(inner);
        case FIXED32:
            return skip(4);
        default:
            return false;
        }
    }

    bool tag(std::uint64_t& field, std::uint64_t& wire)
    {
        std::uint64_t value = 0;
        // Field number 0 is not valid. The tag 0x72 splits into field 14 (0x72 >> 3) and wire type
        // 2 (0x72 & 7).
        if (!varint(value) || (value >> 3) == 0)
            return false;
        field = value >> 3;
        wire = value & 7;
        return true;
    }
};

// `entry` is a copy, so the caller's position does not move. A missing field leaves its string
// empty, and a repeated one replaces the earlier text.
bool ReadEntry(Reader entry, MetadataEntry& out)
{
    while (!entry.done()) {
        std::uint64_t field = 0, wire = 0;
        if (!entry.tag(field, wire))
            return false;
        if ((field == ENTRY_KEY_FIELD || field == ENTRY_VALUE_FIELD) && wire == LENGTH_DELIMITED) {
            Reader text{};
            if (!entry.piece(text))
                return false;
            (field == ENTRY_KEY_FIELD ? out.key : out.value)
                .assign(reinterpret_cast<const char*>(text.at), text.end - text.at);
        } else if (!entry.skipValue(wire)) {
            return false;
        }
    }
    return true;
}

} // namespace

MetadataResult ReadOnnxMetadata(std::span<const std::uint8_t> bytes)
{
    MetadataResult result;
    Reader model{bytes.data(), bytes.data() + bytes.size()};
    // Empty input skips the loop and gives neither entries nor an error.
    while (!model.done()) {
        std::uint64_t field = 0, wire = 0;
        if (!model.tag(field, wire)) {
            result.error = "not a protocol buffer message";
            return result;
        }
        if (field == METADATA_PROPS_FIELD && wire == LENGTH_DELIMITED) {
            Reader entry{};
            MetadataEntry read;
            if (!model.piece(entry) || !ReadEntry(entry, read)) {
                result.error = "a damaged metadata entry";
                return result;
            }
            result.entries.push_back(std::move(read));
        } else if (!model.skipValue(wire)) {
            result.error = "not a protocol buffer message";
            return result;
        }
    }
    return result;
}

} // namespace platelocate
