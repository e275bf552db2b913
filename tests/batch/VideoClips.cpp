/*
 * Makes video files byte by byte, so that tests need no encoder for them. FlatJpeg builds one
 * single-coloured picture, and WriteMjpegAvi wraps a list of such pictures in an AVI file with
 * headers and an index. DeclareSamples instead edits an existing MPEG-4 file in place, so that its
 * tables claim a chosen number of samples. The files are assembled or changed in memory and
 * written in one go, because the size fields come before the data they measure.
 */
#include "VideoClips.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace platelocate::test {

namespace {

// Keeps the low 16 bits, so values above 65535 would lose their upper part. 640 becomes 02 80.
void Put16(Bytes& out, int value) // big-endian, as JPEG and MPEG-4 store numbers
{
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

void PutLittle(Bytes& out, std::uint32_t value, int bytes = 4) // as AVI stores them
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Copies exactly four characters without the terminating zero, so a tag must have at least four.
void PutTag(Bytes& out, const char* tag)
{
    out.insert(out.end(), tag, tag + 4);
}

// Overwrites four bytes without changing the length. at() throws if the position lies past the
// end, so a table cut short raises an exception.
void PutBig32(Bytes& bytes, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes.at(at + i) = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

std::uint32_t Big32(const Bytes& bytes, std::size_t at)
{
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value = value << 8 | bytes.at(at + i);
    return value;
}

} // namespace

Bytes FlatJpeg(int width, int height, bool fullChroma)
{
    Bytes out = {0xFF, 0xD8};
    // The length 0x43 is 67: two bytes for itself, one for the table number and 64 entries.
    out.insert(out.end(), {0xFF, 0xDB, 0x00, 0x43, 0x00}); // one table of ones
    out.insert(out.end(), 64, 1);
    out.insert(out.end(), {0xFF, 0xC0, 0x00, 0x11, 0x08});
    // JPEG stores the height before the width.
    Put16(out, height);
    Put16(out, width);
    // 0x22 gives luma two blocks each way per unit while chroma keeps one, so chroma has half the
    // resolution in both directions.
    const std::uint8_t luma = fullChroma ? 0x11 : 0x22;
    out.insert(out.end(), {0x03, 0x01, luma, 0x00, 0x02, 0x11, 0x00, 0x03, 0x11, 0x00});
    // one code each, "0": the DC table's category 0 (no difference), the AC table's end of block
    out.insert(out.end(), {0xFF, 0xC4, 0x00, 0x26});
    // Each table is its number, 16 counts of codes by length (one code of one bit, then 15 zeros)
    // and the single symbol 0. That makes 18 bytes, and 2 + 2 * 18 = 38 is the length 0x26 above.
    for (const std::uint8_t table : {0x00, 0x10}) {
        out.push_back(table);
        out.push_back(1);
        out.insert(out.end(), 15, 0);
        out.push_back(0);
    }
    out.insert(out.end(), {0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x00,
                           0x3F, 0x00});
    const int mcu = fullChroma ? 8 : 16;
    // Units at the right and lower edges count in full, so the division rounds up: a width of 17
    // needs two units of 16.
    const std::int64_t mcus = std::int64_t{(width + mcu - 1) / mcu} * ((height + mcu - 1) / mcu);
    // A unit has 3 blocks, or 4 luma and 2 chroma blocks, and each block takes two one-bit codes.
    // A 16 by 16 picture without full chroma has 12 bits: one zero byte, then four zero bits and
    // four ones, 0x0F.
    const std::int64_t bits = mcus * (fullChroma ? 3 : 6) * 2;
    out.insert(out.end(), static_cast<std::size_t>(bits / 8), 0);
    if (bits % 8 != 0) // the last byte padded with ones
        out.push_back(static_cast<std::uint8_t>((1 << (8 - bits % 8)) - 1));
    out.insert(out.end(), {0xFF, 0xD9});
    return out;
}

// The frames are copied as they are; width and height go into the headers unchecked, so they
// should be those of the frames. fps must not be 0, as it divides the microseconds per frame.
void WriteMjpegAvi(const std::filesystem::path& file, const std::vector<Bytes>& frames, int width,
                   int height, int fps)
{
    std::size_t largest = 0;
    for (const Bytes& frame : frames)
        largest = std::max(largest, frame.size());
    const auto frameCount = static_cast<std::uint32_t>(frames.size());

    Bytes header;
    PutTag(header, "avih");
    // 14 fields of four bytes each.
    PutLittle(header, 56);
    for (const std::uint32_t value :
         {1000000u / static_cast<std::uint32_t>(fps), 0u, 0u, 0x10u, frameCount, 0u, 1u,
          static_cast<std::uint32_t>(largest), static_cast<std::uint32_t>(width),
          static_cast<std::uint32_t>(height), 0u, 0u, 0u, 0u})
        PutLittle(header, value);
    Bytes stream;
    PutTag(stream, "strh");
    // Two tags, ten four-byte fields and four two-byte ones: 8 + 40 + 8 = 56. The rate is stored
    // as fps over 1, so it stays exact where the microseconds above are rounded down.
    PutLittle(stream, 56);
    PutTag(stream, "vids");
    PutTag(stream, "MJPG");
    for (const std::uint32_t value :
         {0u, 0u, 0u, 1u, static_cast<std::uint32_t>(fps), 0u, frameCount,
          static_cast<std::uint32_t>(largest), 0xFFFFFFFFu, 0u})
        PutLittle(stream, value);
    for (const int value : {0, 0, width, height})
        PutLittle(stream, static_cast<std::uint32_t>(value), 2);
    PutTag(stream, "strf");
    PutLittle(stream, 40);
    for (const std::uint32_t value :
         {40u, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)})
        PutLittle(stream, value);
    PutLittle(stream, 1, 2);
    PutLittle(stream, 24, 2);
    PutTag(stream, "MJPG");
    for (const std::uint32_t value :
         {static_cast<std::uint32_t>(width * height * 3), 0u, 0u, 0u, 0u})
        PutLittle(stream, value);
    const auto putList = [](Bytes& out, const char* type, const Bytes& body) {
        PutTag(out, "LIST");
        // The size of a list includes its type tag but not the LIST tag or the size field.
        PutLittle(out, static_cast<std::uint32_t>(body.size() + 4));
        PutTag(out, type);
        out.insert(out.end(), body.begin(), body.end());
    };
    Bytes headers = header;
    putList(headers, "strl", stream);

    Bytes movie;
    Bytes index;
    for (const Bytes& frame : frames) {
        PutTag(index, "00dc");
        PutLittle(index, 0x10); // a key frame
        // Taken before the frame is appended, so movie.size() is where its chunk starts; the 4 is
        // for the movi tag, from which offsets count. The first frame is at 4, and after a frame
        // of 101 bytes the next is at 4 + 8 + 101 + 1 = 114.
        PutLittle(index, static_cast<std::uint32_t>(movie.size() + 4));
        PutLittle(index, static_cast<std::uint32_t>(frame.size()));
        PutTag(movie, "00dc");
        PutLittle(movie, static_cast<std::uint32_t>(frame.size()));
        movie.insert(movie.end(), frame.begin(), frame.end());
        // Chunks start at even offsets; the padding byte is not counted in the frame's size.
        if (frame.size() % 2 != 0)
            movie.push_back(0);
    }
    Bytes body;
    PutTag(body, "AVI ");
    putList(body, "hdrl", headers);
    putList(body, "movi", movie);
    PutTag(body, "idx1");
    PutLittle(body, static_cast<std::uint32_t>(index.size()));
    body.insert(body.end(), index.begin(), index.end());
    Bytes riff;
    PutTag(riff, "RIFF");
    // No 4 is added here, as body already begins with its type tag.
    PutLittle(riff, static_cast<std::uint32_t>(body.size()));
    riff.insert(riff.end(), body.begin(), body.end());
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(riff.data()),
               static_cast<std::streamsize>(riff.size()));
}

// Rewrites four sample tables so that they describe one chunk of equal samples. The file keeps its
// length, and no media data is added for the claimed samples.
void DeclareSamples(const std::filesystem::path& file, std::uint32_t samples)
{
    std::ifstream in(file, std::ios::binary);
    Bytes bytes((std::istreambuf_iterator<char>(in)), {});
    // Closed before the same file is opened again for writing.
    in.close();
    // each table: size, tag, version and flags, then its fields
    const auto table = [&](const char* tag) {
        const auto found = std::search(bytes.begin(), bytes.end(), tag, tag + 4);
        // Four bytes of size must precede the tag; without this check the subtraction below could
        // wrap around.
        if (found == bytes.end() || found - bytes.begin() < 4)
            throw std::runtime_error(std::string("no ") + tag + " in " + file.string());
        return static_cast<std::size_t>(found - bytes.begin()) - 4;
    };
    const std::size_t stts = table("stts"); // entries, then (count, duration): one entry
    PutBig32(bytes, stts + 12, 1);
    PutBig32(bytes, stts + 16, samples);
    const std::size_t stsz = table("stsz"); // one size for every sample
    // A size other than 0 here applies to every sample, so the list of single sizes no longer
    // counts. It is copied from the first entry of that list, at 20, so the table must have one.
    PutBig32(bytes, stsz + 12, Big32(bytes, stsz + 20));
    PutBig32(bytes, stsz + 16, samples);
    const std::size_t stsc = table("stsc"); // every sample in the first chunk
    PutBig32(bytes, stsc + 12, 1);
    PutBig32(bytes, stsc + 16, 1);
    PutBig32(bytes, stsc + 20, samples);
    PutBig32(bytes, stsc + 24, 1);
    // The offset after the count stays, so the one chunk left begins where the first one did.
    PutBig32(bytes, table("stco") + 12, 1);
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

} // namespace platelocate::test
