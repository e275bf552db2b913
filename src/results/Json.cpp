/*
 * Turns text and numbers into pieces of JSON and makes raw bytes fit to travel in it. JsonString,
 * IsValidUtf8 and ValidUtf8 walk their input with one shared helper that measures the sequence at
 * a position, so they agree on which bytes are valid. PercentEncoded works byte by byte and keeps
 * what the U+FFFD replacement loses.
 */
#include "results/Json.h"

#include <charconv>
#include <cstdio>

namespace platelocate {

namespace {

constexpr const char* REPLACEMENT = "\xEF\xBF\xBD"; // U+FFFD

// The length of the valid UTF-8 sequence at `i`, or 0 when the byte there starts none: no
// overlong forms, no surrogates, nothing past U+10FFFF.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t i)
{
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80)
        return 1;
    std::size_t length = 0;
    unsigned char low = 0x80; // bounds of the second byte
    unsigned char high = 0xBF;
    // The lead byte sets the length, and four leads narrow the second byte. C0 and C1 could only
    // start overlong forms and are refused. E0 needs A0 or more for the same reason, ED stops at
    // 9F before the surrogates, and F4 at 8F, which ends at U+10FFFF.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;
        if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    // The length is checked first, so a sequence cut off by the end of the text is refused without
    // reading past it.
    if (i + length > text.size() || byte(i + 1) < low || byte(i + 1) > high)
        return 0;
    for (std::size_t k = 2; k < length; ++k)
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF)
            return 0;
    return length;
}

} // namespace

bool IsValidUtf8(std::string_view text)
{
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = Utf8SequenceLength(text, i);
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}

std::string JsonString(std::string_view text)
{
    std::string json = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = Utf8SequenceLength(text, i);
        if (length == 0) {
            json += REPLACEMENT;
            // Only one byte is skipped, so a valid character after a broken sequence survives: E2
            // 82 41 gives two U+FFFD and then "A".
            ++i;
            continue;
        }
        const char c = text[i];
        if (length > 1) {
            json.append(text.substr(i, length));
        } else if (c == '"') {
            json += "\\\"";
        } else if (c == '\\') {
            json += "\\\\";
        } else if (c == '\n') {
            json += "\\n";
        } else if (c == '\r') {
            json += "\\r";
        } else if (c == '\t') {
            json += "\\t";
        } else if (c == '\b') {
            json += "\\b";
        } else if (c == '\f') {
            json += "\\f";
        } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned char>(c));
            json += escape;
        } else {
            json += c;
        }
        i += length;
    }
    return json + "\"";
}

std::string ValidUtf8(std::string_view text)
{
    std::string valid;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = Utf8SequenceLength(text, i);
        if (length == 0) {
            valid += REPLACEMENT;
            ++i;
        } else {
            valid.append(text.substr(i, length));
            i += length;
        }
    }
    return valid;
}

std::string PercentEncoded(std::string_view bytes)
{
    std::string encoded;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        // "%" is encoded as well, as %25, so that decoding gives back the exact bytes; C3 A9
        // becomes %C3%A9.
        if (byte >= 0x20 && byte < 0x7F && c != '%') {
            encoded += c;
        } else {
            char escape[4];
            std::snprintf(escape, sizeof escape, "%%%02X", byte);
            encoded += escape;
        }
    }
    return encoded;
}

std::string JsonNumber(double value)
{
    char text[32];
    const auto [end, error] = std::to_chars(text, text + sizeof text, value);
    return error == std::errc() ? std::string(text, end) : "0";
}

// Keeps trailing zeros, unlike JsonNumber: 2.5 with 4 decimals gives "2.5000", where JsonNumber
// gives "2.5".
std::string FixedNumber(double value, int decimals)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

} // namespace platelocate
