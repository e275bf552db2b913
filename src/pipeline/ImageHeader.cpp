/*
 * Finds the width and height a picture file declares without decoding its pixels, so that an
 * enormous picture can be refused before memory is allocated for it. The beginning of the file is
 * offered to one reader per format, and the first size found is the answer. JPEG and TIFF files
 * whose size lies further in are followed on disk with a few more reads. No size means only that
 * none was found: callers then leave the verdict to the decoder. Every offset taken from a file
 * has to be checked against the bytes at hand before it is read.
 */
#include "pipeline/Pipeline.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <string_view>

namespace platelocate {

namespace {

// Bounds-checked reads over the bytes of a file's beginning.
class Bytes
{
public:
    Bytes(const std::uint8_t* data, std::size_t count) : data_(data), count_(count) {}

    std::size_t size() const { return count_; }
    bool has(std::size_t offset, std::size_t length) const
    {
        // Written as a subtraction because offset + length could wrap around for values taken from
        // a file. With 10 bytes, offset 8 and length 4, the test is 4 <= 2 and fails.
        return offset <= count_ && length <= count_ - offset;
    }
    bool startsWith(std::string_view text, std::size_t offset = 0) const
    {
        return has(offset, text.size()) && std::memcmp(data_ + offset, text.data(), text.size()) == 0;
    }
    // Neither this nor the multi-byte reads below check bounds, so has() must have covered the
    // bytes first. The result is 32 bits unsigned so that the shifts cannot reach a sign bit.
    std::uint32_t byte(std::size_t offset) const { return data_[offset]; }
    std::uint32_t be16(std::size_t o) const { return byte(o) << 8 | byte(o + 1); }
    std::uint32_t le16(std::size_t o) const { return byte(o + 1) << 8 | byte(o); }
    std::uint32_t be32(std::size_t o) const { return be16(o) << 16 | be16(o + 2); }
    std::uint32_t le32(std::size_t o) const { return le16(o + 2) << 16 | le16(o); }
    std::uint32_t le24(std::size_t o) const { return byte(o + 2) << 16 | le16(o); }
    std::string_view text(std::size_t offset, std::size_t length) const
    {
        return {reinterpret_cast<const char*>(data_) + offset, length};
    }

private:
    const std::uint8_t* data_;
    std::size_t count_;
};

// Takes 64-bit values so that readers can pass unsigned 32-bit fields and differences unchanged; a
// negative one becomes 0.
std::optional<ImageSize> Size(std::int64_t width, std::int64_t height)
{
    // a size beyond int cannot be decoded at all; report it as the largest one
    constexpr std::int64_t LIMIT = 0x7fffffff;
    return ImageSize{static_cast<int>(std::clamp<std::int64_t>(width, 0, LIMIT)),
                     static_cast<int>(std::clamp<std::int64_t>(height, 0, LIMIT))};
}

std::optional<ImageSize> PngSize(const Bytes& b)
{
    // After the 8-byte signature come the chunk's length at 8 and its type at 12, so the width
    // starts at 16 and the height at 20, both big-endian.
    if (!b.startsWith("\x89PNG\r\n\x1a\n") || !b.has(16, 8) || !b.startsWith("IHDR", 12))
        return std::nullopt;
    return Size(b.be32(16), b.be32(20));
}

// Steps from marker to marker until a frame header gives the size. Nothing is returned when the
// bytes end first, and DeclaredImageSize then walks the file itself.
std::optional<ImageSize> JpegSize(const Bytes& b)
{
    if (!b.has(0, 3) || b.byte(0) != 0xFF || b.byte(1) != 0xD8)
        return std::nullopt;
    std::size_t at = 2;
    while (b.has(at, 2)) {
        if (b.byte(at) != 0xFF)
            return std::nullopt;
        const std::uint32_t marker = b.byte(at + 1);
        if (marker == 0xFF) { // fill byte
            ++at;
            continue;
        }
        // From here on the offset points at the segment's length field, not at its marker.
        at += 2;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8))
            continue; // no length follows
        if (!b.has(at, 2))
            return std::nullopt;
        const std::uint32_t length = b.be16(at);
        // The frame markers share their range with three that start no frame: C4 holds Huffman
        // tables, C8 is reserved and CC holds arithmetic coding settings.
        const bool startOfFrame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 &&
                                  marker != 0xC8 && marker != 0xCC;
        if (startOfFrame) {
            if (!b.has(at, 7))
                return std::nullopt;
            // The length takes two bytes and the sample precision one, so the height is at 3 and
            // the width, which comes second, at 5.
            return Size(b.be16(at + 5), b.be16(at + 3));
        }
        // A length counts its own two bytes, so less than 2 is malformed. After the end of the
        // image or the start of a scan no frame header is looked for.
        if (length < 2 || marker == 0xD9 || marker == 0xDA)
            return std::nullopt;
        // Lands on the next marker: a segment at 2 with length 16 has its length field at 4 and is
        // followed by a marker at 20.
        at += length;
    }
    return std::nullopt;
}

std::optional<ImageSize> BmpSize(const Bytes& b)
{
    if (!b.startsWith("BM") || !b.has(14, 4))
        return std::nullopt;
    // The header's own length tells the two layouts apart.
    if (b.le32(14) == 12) { // the old core header: 16-bit sizes
        if (!b.has(18, 4))
            return std::nullopt;
        return Size(b.le16(18), b.le16(20));
    }
    if (!b.has(18, 8))
        return std::nullopt;
    // Read as signed 32 bits but kept in 64, so that negating the smallest value does not
    // overflow.
    const std::int64_t width = static_cast<std::int32_t>(b.le32(18));
    const std::int64_t height = static_cast<std::int32_t>(b.le32(22)); // negative: top down
    return Size(width < 0 ? -width : width, height < 0 ? -height : height);
}

std::optional<ImageSize> WebpSize(const Bytes& b)
{
    if (!b.startsWith("RIFF") || !b.startsWith("WEBP", 8) || !b.has(12, 4))
        return std::nullopt;
    // The extended header stores each canvas side less one in 24 bits: 639 means 640.
    if (b.startsWith("VP8X", 12) && b.has(24, 6))
        return Size(std::int64_t(b.le24(24)) + 1, std::int64_t(b.le24(27)) + 1);
    if (b.startsWith("VP8L", 12) && b.has(21, 4)) {
        const std::uint32_t bits = b.le32(21);
        // Lossless files pack both sides, each less one, into 14 bits apiece, the width in the
        // lowest.
        return Size((bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1);
    }
    // In lossy files the low 14 bits are the side itself; the upper two are a scaling hint and are
    // masked off.
    if (b.startsWith("VP8 ", 12) && b.has(26, 4))
        return Size(b.le16(26) & 0x3FFF, b.le16(28) & 0x3FFF);
    return std::nullopt;
}

std::optional<ImageSize> TiffSize(const Bytes& b)
{
    // The length is given because the literal contains a zero byte, at which the view would
    // otherwise end.
    const bool little = b.startsWith(std::string_view("II*\0", 4));
    if (!little && !b.startsWith(std::string_view("MM\0*", 4)))
        return std::nullopt;
    const auto u16 = [&](std::size_t o) { return little ? b.le16(o) : b.be16(o); };
    const auto u32 = [&](std::size_t o) { return little ? b.le32(o) : b.be32(o); };
    if (!b.has(4, 4))
        return std::nullopt;
    // The offset counts from the start of the file, so this works only while the directory lies
    // within the bytes given.
    const std::size_t ifd = u32(4);
    if (!b.has(ifd, 2))
        return std::nullopt;
    const std::size_t entries = u16(ifd);
    std::int64_t width = -1;
    std::int64_t height = -1;
    for (std::size_t i = 0; i < entries; ++i) {
        // A directory is a 2-byte count followed by 12-byte entries: tag, type, count, and the
        // value at 8.
        const std::size_t entry = ifd + 2 + 12 * i;
        // A directory cut short gives no size even if both tags were already seen; the file
        // overload then reads it again in full.
        if (!b.has(entry, 12))
            return std::nullopt;
        const std::uint32_t tag = u16(entry);
        const std::uint32_t type = u16(entry + 2);
        // A SHORT fills only the first two bytes of its field. Read as four big-endian bytes, 640
        // would come out as 640 * 65536.
        const std::int64_t value = type == 3 ? u16(entry + 8) : u32(entry + 8); // SHORT or LONG
        if (tag == 256)
            width = value;
        else if (tag == 257)
            height = value;
    }
    // Still -1 means that the tag was not found.
    if (width < 0 || height < 0)
        return std::nullopt;
    return Size(width, height);
}

// Reads the whitespace- and comment-separated decimal numbers of a text header.
class TextHeader
{
public:
    TextHeader(const Bytes& b, std::size_t start) : b_(b), at_(start) {}

    // Gives nothing when no digit follows the blanks, and leaves the position just after the last
    // digit.
    std::optional<std::int64_t> number()
    {
        skipBlanks();
        std::int64_t value = 0;
        std::size_t digits = 0;
        while (at_ < b_.size() && std::isdigit(static_cast<int>(b_.byte(at_)))) {
            // Held at 2^40 so that a long run of digits cannot overflow. That is still beyond what
            // Size() lets through, and the remaining digits are consumed so that the next read
            // starts in the right place.
            value = std::min<std::int64_t>(value * 10 + (b_.byte(at_) - '0'), 1LL << 40);
            ++at_;
            ++digits;
        }
        if (digits == 0)
            return std::nullopt;
        return value;
    }
    // An empty word means the bytes have ended. The view points into the caller's bytes and copies
    // nothing.
    std::string_view word()
    {
        skipBlanks();
        const std::size_t start = at_;
        while (at_ < b_.size() && !std::isspace(static_cast<int>(b_.byte(at_))))
            ++at_;
        return b_.text(start, at_ - start);
    }

private:
    void skipBlanks()
    {
        while (at_ < b_.size()) {
            const std::uint32_t c = b_.byte(at_);
            if (c == '#') {
                // Stops on the newline, which the next pass skips as a blank.
                while (at_ < b_.size() && b_.byte(at_) != '\n')
                    ++at_;
            } else if (std::isspace(static_cast<int>(c))) {
                ++at_;
            } else {
                return;
            }
        }
    }

    // Held by reference, so the bytes object must outlive the header reader.
    const Bytes& b_;
    std::size_t at_;
};

std::optional<ImageSize> PortableMapSize(const Bytes& b)
{
    if (!b.has(0, 3) || b.byte(0) != 'P')
        return std::nullopt;
    const std::uint32_t kind = b.byte(1);
    if (kind == '7') { // arbitrary map: keyword lines up to ENDHDR
        TextHeader header(b, 2);
        std::int64_t width = -1;
        std::int64_t height = -1;
        // Other keywords and their values pass through as plain words, so "DEPTH 3" uses up two of
        // the 64. The limit ends the search in data that has no ENDHDR.
        for (int words = 0; words < 64; ++words) {
            const std::string_view key = header.word();
            if (key.empty() || key == "ENDHDR")
                break;
            if (key == "WIDTH" || key == "HEIGHT") {
                const std::optional<std::int64_t> value = header.number();
                if (!value)
                    return std::nullopt;
                (key == "WIDTH" ? width : height) = *value;
            }
        }
        // Both keywords are required, in either order.
        if (width < 0 || height < 0)
            return std::nullopt;
        return Size(width, height);
    }
    const bool portable = kind >= '1' && kind <= '6';
    const bool floating = kind == 'F' || kind == 'f';
    if (!portable && !floating)
        return std::nullopt;
    // Starts after the two-character kind; in all these variants the width comes before the
    // height.
    TextHeader header(b, 2);
    const std::optional<std::int64_t> width = header.number();
    const std::optional<std::int64_t> height = header.number();
    if (!width || !height)
        return std::nullopt;
    return Size(*width, *height);
}

std::optional<ImageSize> RadianceSize(const Bytes& b)
{
    if (!b.startsWith("#?"))
        return std::nullopt;
    // header lines end at an empty line; the next line gives the two axes, e.g. "-Y 480 +X 640"
    std::size_t at = 0;
    // Stops on the first of two newlines in a row, or where fewer than two bytes are left.
    while (b.has(at, 2) && !(b.byte(at) == '\n' && b.byte(at + 1) == '\n'))
        ++at;
    if (!b.has(at, 2))
        return std::nullopt;
    TextHeader header(b, at + 2);
    const std::string_view firstAxis = header.word();
    const std::optional<std::int64_t> first = header.number();
    const std::string_view secondAxis = header.word();
    const std::optional<std::int64_t> second = header.number();
    if (firstAxis.size() != 2 || secondAxis.size() != 2 || !first || !second)
        return std::nullopt;
    // The axis named first is the one that counts the lines. "-Y 480 +X 640" therefore gives 640
    // by 480, while a file with X first has its numbers taken in the order written.
    return firstAxis[1] == 'Y' ? Size(*second, *first) : Size(*first, *second);
}

std::optional<ImageSize> SunRasterSize(const Bytes& b)
{
    if (!b.has(0, 12) || b.be32(0) != 0x59A66A95)
        return std::nullopt;
    // Both fields are big-endian, like the magic number before them.
    return Size(b.be32(4), b.be32(8));
}

std::optional<ImageSize> Jpeg2000Size(const Bytes& b)
{
    if (b.has(0, 2) && b.be16(0) == 0xFF4F) { // a bare codestream: its SIZ segment comes first
        if (!b.has(2, 22) || b.be16(2) != 0xFF51)
            return std::nullopt;
        // The picture is the reference grid less its offset, so a grid 700 wide with an offset of
        // 60 gives 640. The 64-bit type keeps an offset larger than the grid from wrapping around.
        const std::int64_t width = std::int64_t(b.be32(8)) - b.be32(16);
        const std::int64_t height = std::int64_t(b.be32(12)) - b.be32(20);
        return Size(width, height);
    }
    if (!b.startsWith(std::string_view("\0\0\0\x0cjP  \r\n\x87\n", 12)))
        return std::nullopt;
    // boxes follow one another; the header box holds the image header box
    std::size_t at = 12;
    // Narrowed to the end of the header box once the walk has stepped into it, so that later boxes
    // are not searched.
    std::size_t end = b.size();
    while (b.has(at, 8) && at < end) {
        std::uint64_t length = b.be32(at);
        const std::string_view type = b.text(at + 4, 4);
        std::size_t header = 8;
        // A length of 1 says that the real one follows as 64 bits, which makes the box's header 16
        // bytes long; 0 says that the box runs to the end.
        if (length == 1) {
            if (!b.has(at, 16))
                return std::nullopt;
            length = std::uint64_t(b.be32(at + 8)) << 32 | b.be32(at + 12);
            header = 16;
        } else if (length == 0) {
            length = b.size() - at;
        }
        // A box counts its own header in its length, so a smaller value is malformed and could
        // keep the walk from advancing.
        if (length < header)
            return std::nullopt;
        if (type == "jp2h") {
            // Moves past the header alone, so the next pass reads the first box inside. The end is
            // capped because the box may reach past the bytes at hand.
            end = static_cast<std::size_t>(std::min<std::uint64_t>(at + length, b.size()));
            at += header;
            continue;
        }
        if (type == "ihdr") {
            if (!b.has(at + header, 8))
                return std::nullopt;
            // The height is stored before the width here.
            return Size(b.be32(at + header + 4), b.be32(at + header));
        }
        // Compared with what is left before adding, so the offset stays within the bytes.
        if (length > b.size() - at)
            return std::nullopt;
        at += static_cast<std::size_t>(length);
    }
    return std::nullopt;
}

std::optional<ImageSize> ExrSize(const Bytes& b)
{
    if (!b.has(0, 8) || b.le32(0) != 20000630)
        return std::nullopt;
    // attributes: name, type, size, value; an empty name ends the header
    std::size_t at = 8;
    // The bound limits the work on a header that does not end.
    for (int attributes = 0; attributes < 1024; ++attributes) {
        // Returns the text without its terminating zero, hence the + 1 wherever the offset moves
        // past one; text that has no terminator within the bytes gives nothing.
        const auto cString = [&](std::size_t from) -> std::optional<std::string_view> {
            std::size_t end = from;
            while (end < b.size() && b.byte(end) != 0)
                ++end;
            if (end >= b.size())
                return std::nullopt;
            return b.text(from, end - from);
        };
        const std::optional<std::string_view> name = cString(at);
        if (!name || name->empty())
            return std::nullopt;
        at += name->size() + 1;
        const std::optional<std::string_view> type = cString(at);
        if (!type)
            return std::nullopt;
        at += type->size() + 1;
        if (!b.has(at, 4))
            return std::nullopt;
        const std::size_t size = b.le32(at);
        at += 4;
        // Name, type and size must all match before the value is read as four signed corners.
        if (*name == "dataWindow" && *type == "box2i" && size == 16 && b.has(at, 16)) {
            const std::int64_t xMin = static_cast<std::int32_t>(b.le32(at));
            const std::int64_t yMin = static_cast<std::int32_t>(b.le32(at + 4));
            const std::int64_t xMax = static_cast<std::int32_t>(b.le32(at + 8));
            const std::int64_t yMax = static_cast<std::int32_t>(b.le32(at + 12));
            // Both corners belong to the window, so 0 to 639 is 640 wide. In 64 bits the
            // difference of two extreme corners cannot overflow.
            return Size(xMax - xMin + 1, yMax - yMin + 1);
        }
        if (!b.has(at, size))
            return std::nullopt;
        at += size;
    }
    return std::nullopt;
}

// Walks a JPEG file's segments on disk, for frames that start past the bytes read first (large
// metadata segments come before them).
std::optional<ImageSize> JpegFileSize(std::ifstream& file)
{
    // The first read sets the fail state on a file shorter than its buffer, and seeking would then
    // do nothing.
    file.clear();
    // Skips the two-byte start marker, which the caller has already checked.
    std::streamoff at = 2;
    // Fill bytes use up a pass too, so the bound limits the number of disk reads whatever the file
    // holds.
    for (int segments = 0; segments < 100000; ++segments) {
        // Just enough for a frame header: marker 2, length 2, precision 1, height 2, width 2.
        std::uint8_t head[9] = {};
        file.seekg(at);
        file.read(reinterpret_cast<char*>(head), sizeof head);
        if (file.gcount() < 4)
            return std::nullopt;
        const Bytes b(head, static_cast<std::size_t>(file.gcount()));
        if (b.byte(0) != 0xFF)
            return std::nullopt;
        const std::uint32_t marker = b.byte(1);
        if (marker == 0xFF) {
            ++at;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
            at += 2;
            continue;
        }
        const bool startOfFrame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 &&
                                  marker != 0xC8 && marker != 0xCC;
        // Offsets count from the marker here, two more than in JpegSize, which has already stepped
        // over it.
        if (startOfFrame)
            return b.has(2, 7) ? Size(b.be16(7), b.be16(5)) : std::nullopt;
        const std::uint32_t length = b.be16(2);
        if (length < 2 || marker == 0xD9 || marker == 0xDA)
            return std::nullopt;
        // The length leaves out the two marker bytes, so they are added.
        at += 2 + length;
    }
    return std::nullopt;
}

} // namespace

std::optional<ImageSize> DeclaredImageSize(const std::uint8_t* bytes, std::size_t count)
{
    const Bytes b(bytes, count);
    // The formats differ in their leading bytes, so at most one reader gets past its signature
    // test and their order does not affect the answer.
    for (const auto reader : {PngSize, JpegSize, BmpSize, WebpSize, TiffSize, PortableMapSize,
                              RadianceSize, SunRasterSize, Jpeg2000Size, ExrSize})
        if (const std::optional<ImageSize> size = reader(b))
            return size;
    return std::nullopt;
}

std::optional<ImageSize> DeclaredImageSize(const std::string& fileName)
{
    std::ifstream file(fileName, std::ios::binary);
    if (!file)
        return std::nullopt;
    // nearly every header lies in the first bytes; JPEG frames and TIFF directories are looked
    // up further in the file where needed
    std::vector<std::uint8_t> head(HEADER_BYTES);
    file.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(file.gcount()));
    std::optional<ImageSize> size = DeclaredImageSize(head.data(), head.size());
    // A JPEG without a size may have its frame beyond the bytes read, so its segments are followed
    // on disk.
    if (!size && head.size() >= 2 && head[0] == 0xFF && head[1] == 0xD8)
        return JpegFileSize(file);
    // Only the byte-order mark is tested here. The rest of the signature is copied along below and
    // tested by TiffSize.
    if (size || head.size() < 8 || !(head[0] == 'I' || head[0] == 'M') || head[1] != head[0])
        return size;
    // A TIFF's first directory can lie anywhere, often at the end: read the header and that
    // directory alone, laid out as if the directory followed the header.
    const bool little = head[0] == 'I';
    const auto u32 = [&](const std::uint8_t* p) {
        return little ? std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
                            std::uint32_t(p[3]) << 24
                      : std::uint32_t(p[3]) | std::uint32_t(p[2]) << 8 | std::uint32_t(p[1]) << 16 |
                            std::uint32_t(p[0]) << 24;
    };
    const std::uint32_t offset = u32(head.data() + 4);
    // Room for the header, the entry count and the largest number of entries a 16-bit count can
    // give.
    std::vector<std::uint8_t> directory(8 + 2 + 12 * 0xFFFF);
    std::copy(head.begin(), head.begin() + 8, directory.begin());
    // Rewrites the directory offset as 8 in the file's own byte order: 08 00 00 00 or 00 00 00 08.
    directory[4] = little ? 8 : 0;
    directory[5] = 0;
    directory[6] = 0;
    directory[7] = little ? 0 : 8;
    file.clear();
    file.seekg(offset);
    file.read(reinterpret_cast<char*>(directory.data() + 8),
              static_cast<std::streamsize>(directory.size() - 8));
    // Trimmed to what was read, so an offset past the end leaves the 8 header bytes alone and
    // gives no size.
    directory.resize(8 + static_cast<std::size_t>(file.gcount()));
    return DeclaredImageSize(directory.data(), directory.size());
}

bool TooLarge(const ImageSize& size)
{
    // Widened before multiplying, because 65536 by 65536 already overflows an int. A picture of
    // exactly the limit is accepted.
    return static_cast<std::int64_t>(size.width) * size.height > MAX_PHOTO_PIXELS;
}

} // namespace platelocate
