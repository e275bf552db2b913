#include "imageio/ImageIo.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string_view>

// The size of a picture is read here the way the image library's own readers will read it,
// format by format, after telling the format apart in the library's own order. What cannot be
// read with certainty is refused: a file whose size is unknown is never handed to a decoder,
// since some decoders allocate whatever a header claims.
namespace platelocate {

namespace {

// Random access to the bytes of a file or of memory; reads past the end find nothing.
class Source
{
public:
    virtual ~Source() = default;
    // False when fewer than `length` bytes exist from `offset`.
    virtual bool read(std::uint64_t offset, std::size_t length, std::uint8_t* out) = 0;

    bool has(std::uint64_t offset, std::size_t length)
    {
        std::uint8_t last = 0;
        return length == 0 || read(offset + length - 1, 1, &last);
    }
    std::optional<std::uint32_t> byte(std::uint64_t offset)
    {
        std::uint8_t value = 0;
        if (!read(offset, 1, &value))
            return std::nullopt;
        return value;
    }
    // Big- or little-endian unsigned values of 2, 3 or 4 bytes.
    std::optional<std::uint32_t> number(std::uint64_t offset, int bytes, bool little)
    {
        std::uint8_t raw[4] = {};
        if (!read(offset, static_cast<std::size_t>(bytes), raw))
            return std::nullopt;
        std::uint32_t value = 0;
        for (int i = 0; i < bytes; ++i)
            value = value << 8 | raw[little ? bytes - 1 - i : i];
        return value;
    }
    // The offset of the first byte `value` at or after `offset`, if any; entropy-coded data is
    // passed over this way rather than byte by byte.
    virtual std::optional<std::uint64_t> find(std::uint64_t offset, std::uint8_t value) = 0;
    bool matches(std::uint64_t offset, std::string_view text)
    {
        std::uint8_t raw[16] = {};
        return text.size() <= sizeof raw && read(offset, text.size(), raw) &&
               std::memcmp(raw, text.data(), text.size()) == 0;
    }
};

class MemorySource : public Source
{
public:
    MemorySource(const std::uint8_t* data, std::size_t count) : data_(data), count_(count) {}
    bool read(std::uint64_t offset, std::size_t length, std::uint8_t* out) override
    {
        if (offset > count_ || length > count_ - offset)
            return false;
        std::memcpy(out, data_ + offset, length);
        return true;
    }
    std::optional<std::uint64_t> find(std::uint64_t offset, std::uint8_t value) override
    {
        if (offset >= count_)
            return std::nullopt;
        const void* hit = std::memchr(data_ + offset, value, count_ - offset);
        if (!hit)
            return std::nullopt;
        return static_cast<std::uint64_t>(static_cast<const std::uint8_t*>(hit) - data_);
    }

private:
    const std::uint8_t* data_;
    std::size_t count_;
};

// Reads a file in blocks, keeping the last one; headers are read mostly in order.
class FileSource : public Source
{
public:
    explicit FileSource(std::ifstream& file) : file_(file)
    {
        file_.seekg(0, std::ios::end);
        const std::streamoff end = file_.tellg();
        size_ = end > 0 ? static_cast<std::uint64_t>(end) : 0;
    }
    bool read(std::uint64_t offset, std::size_t length, std::uint8_t* out) override
    {
        if (offset > size_ || length > size_ - offset)
            return false;
        for (std::size_t done = 0; done < length;) {
            const std::uint64_t at = offset + done;
            if (at < blockStart_ || at >= blockStart_ + block_.size()) {
                blockStart_ = at - at % HEADER_BYTES;
                block_.resize(static_cast<std::size_t>(
                    std::min<std::uint64_t>(HEADER_BYTES, size_ - blockStart_)));
                file_.clear();
                file_.seekg(static_cast<std::streamoff>(blockStart_));
                file_.read(reinterpret_cast<char*>(block_.data()),
                           static_cast<std::streamsize>(block_.size()));
                if (file_.gcount() != static_cast<std::streamsize>(block_.size())) {
                    block_.clear();
                    return false;
                }
            }
            const std::size_t inBlock = static_cast<std::size_t>(at - blockStart_);
            const std::size_t take = std::min(length - done, block_.size() - inBlock);
            std::memcpy(out + done, block_.data() + inBlock, take);
            done += take;
        }
        return true;
    }
    std::optional<std::uint64_t> find(std::uint64_t offset, std::uint8_t value) override
    {
        std::uint8_t first = 0;
        for (std::uint64_t at = offset; read(at, 1, &first);) {
            // `read` has loaded the block that holds `at`
            const std::size_t inBlock = static_cast<std::size_t>(at - blockStart_);
            const void* hit = std::memchr(block_.data() + inBlock, value, block_.size() - inBlock);
            if (hit)
                return blockStart_ + static_cast<std::uint64_t>(
                                         static_cast<const std::uint8_t*>(hit) - block_.data());
            at = blockStart_ + block_.size();
        }
        return std::nullopt;
    }

private:
    std::ifstream& file_;
    std::uint64_t size_ = 0;
    std::uint64_t blockStart_ = 0;
    std::vector<std::uint8_t> block_;
};

using Found = std::optional<ImageSize>;

Found Size(std::int64_t width, std::int64_t height)
{
    // an empty picture is never decoded; a size beyond int cannot be decoded at all, and is
    // reported as the largest one
    if (width <= 0 || height <= 0)
        return std::nullopt;
    constexpr std::int64_t LIMIT = 0x7fffffff;
    return ImageSize{static_cast<int>(std::clamp<std::int64_t>(width, 0, LIMIT)),
                     static_cast<int>(std::clamp<std::int64_t>(height, 0, LIMIT))};
}

bool IsSpace(std::uint32_t c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool IsDigit(std::uint32_t c)
{
    return c >= '0' && c <= '9';
}

Found BmpSize(Source& s)
{
    const auto header = s.number(14, 4, true);
    if (!header)
        return std::nullopt;
    if (*header == 12) { // the old core header: 16-bit sizes
        const auto width = s.number(18, 2, true);
        const auto height = s.number(20, 2, true);
        if (!width || !height)
            return std::nullopt;
        return Size(*width, *height);
    }
    if (*header < 36)
        return std::nullopt;
    const auto width = s.number(18, 4, true);
    const auto height = s.number(22, 4, true);
    if (!width || !height)
        return std::nullopt;
    const std::int64_t w = static_cast<std::int32_t>(*width);
    const std::int64_t h = static_cast<std::int32_t>(*height); // negative: stored top down
    return Size(w < 0 ? -w : w, h < 0 ? -h : h);
}

// One line as a 128-byte line reader gives it: up to and including '\n', at most 127 bytes.
std::optional<std::string> ReadLine(Source& s, std::uint64_t& at)
{
    std::string line;
    while (line.size() < 127) {
        const auto c = s.byte(at);
        if (!c)
            break;
        ++at;
        line += static_cast<char>(*c);
        if (*c == '\n')
            break;
    }
    if (line.empty())
        return std::nullopt;
    return line;
}

// Digits only, at most nine of them, so the value is what a scanf or atoi reading makes of it.
std::optional<std::int64_t> PlainNumber(std::string_view text)
{
    if (text.empty() || text.size() > 9 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return IsDigit(std::uint8_t(c)); }))
        return std::nullopt;
    std::int64_t value = 0;
    for (const char c : text)
        value = value * 10 + (c - '0');
    return value;
}

bool IsStartOfFrame(std::uint32_t marker)
{
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// A real camera's progressive JPEG has about ten scans; every scan is a pass of the decoder over
// the whole picture, so a file of many empty scans costs time out of all proportion to its size.
constexpr int MAX_JPEG_SCANS = 100;

// JPEG markers read as the codec reads them: bytes between segments are skipped up to the next
// 0xFF, fill bytes and stuffed zeros are passed over, and the first frame header gives the size.
// The markers after it are followed to the end of the picture to count its scans.
Found JpegSize(Source& s)
{
    Found size;
    int scans = 0;
    std::uint64_t at = 2;
    for (int segments = 0; segments < 1000000;) {
        const std::optional<std::uint64_t> next = s.find(at, 0xFF);
        if (!next)
            return size; // a truncated picture decodes as far as it goes
        at = *next;
        std::optional<std::uint32_t> c = s.byte(at++);
        while (c && *c == 0xFF)
            c = s.byte(at++);
        if (!c)
            return size;
        const std::uint32_t marker = *c;
        if (marker == 0x00)
            continue; // a stuffed zero, not a marker
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
            continue; // markers without a length
        if (size) {
            if (marker == 0xD9)
                return size; // the end of the picture
            if (marker == 0xDA && ++scans > MAX_JPEG_SCANS)
                return std::nullopt;
        } else if (marker == 0xD8 || marker == 0xD9 || marker == 0xDA) {
            return std::nullopt; // a second start, an end or the scan before any frame
        }
        ++segments;
        const auto length = s.number(at, 2, false);
        if (!length || *length < 2)
            return size;
        if (!size && IsStartOfFrame(marker)) {
            const auto height = s.number(at + 3, 2, false);
            const auto width = s.number(at + 5, 2, false);
            if (!height || !width)
                return std::nullopt;
            size = Size(*width, *height);
            if (!size)
                return std::nullopt;
        }
        at += *length;
    }
    return std::nullopt;
}

// WebP as its decoder recognises it from the first 32 bytes: a RIFF container with an extended,
// lossy or lossless chunk first, or a bare lossy or lossless bitstream.
Found WebpSize(Source& s)
{
    constexpr std::size_t HEADER = 32;
    std::uint8_t h[HEADER];
    if (!s.read(0, HEADER, h))
        return std::nullopt;
    const auto le16 = [&](std::size_t o) {
        return std::uint32_t(h[o]) | std::uint32_t(h[o + 1]) << 8;
    };
    const auto le24 = [&](std::size_t o) { return le16(o) | std::uint32_t(h[o + 2]) << 16; };
    const auto le32 = [&](std::size_t o) { return le24(o) | std::uint32_t(h[o + 3]) << 24; };
    const auto lossless = [&](std::size_t o) -> Found {
        if (h[o] != 0x2F || (h[o + 4] >> 5) != 0)
            return std::nullopt;
        const std::uint32_t bits = le32(o + 1);
        return Size((bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1);
    };
    // a lossy key frame: its tag, then the start code, then the two 14-bit sizes
    const auto lossy = [&](std::size_t o, std::uint32_t chunkSize) -> Found {
        const std::uint32_t tag = le24(o);
        const bool keyFrame = (tag & 1) == 0;
        const bool shown = ((tag >> 4) & 1) != 0;
        if (!keyFrame || ((tag >> 1) & 7) > 3 || !shown || (tag >> 5) >= chunkSize ||
            h[o + 3] != 0x9D || h[o + 4] != 0x01 || h[o + 5] != 0x2A)
            return std::nullopt;
        const std::uint32_t width = le16(o + 6) & 0x3FFF;
        const std::uint32_t height = le16(o + 8) & 0x3FFF;
        if (width == 0 || height == 0)
            return std::nullopt;
        return Size(width, height);
    };
    if (std::memcmp(h, "RIFF", 4) == 0) {
        if (std::memcmp(h + 8, "WEBP", 4) != 0 || le32(4) < 12)
            return std::nullopt;
        const std::uint32_t chunkSize = le32(16);
        if (std::memcmp(h + 12, "VP8X", 4) == 0)
            return chunkSize == 10 ? Size(std::int64_t(le24(24)) + 1, std::int64_t(le24(27)) + 1)
                                   : std::nullopt;
        if (std::memcmp(h + 12, "VP8L", 4) == 0)
            return lossless(20);
        if (std::memcmp(h + 12, "VP8 ", 4) == 0)
            return lossy(20, chunkSize);
        return std::nullopt;
    }
    if (const Found size = lossless(0))
        return size;
    return lossy(0, HEADER);
}

bool IsBareWebp(Source& s)
{
    if (s.matches(0, "RIFF"))
        return s.matches(8, "WEBP");
    return WebpSize(s).has_value();
}

Found SunRasterSize(Source& s)
{
    const auto width = s.number(4, 4, false);
    const auto height = s.number(8, 4, false);
    if (!width || !height)
        return std::nullopt;
    return Size(*width, *height);
}

// A number of a portable map header, read as its decoder reads one: blanks and comments (to
// the end of the line, '\r' or '\n') before it, and the one byte that ends it is taken too.
std::optional<std::int64_t> PortableNumber(Source& s, std::uint64_t& at)
{
    std::optional<std::uint32_t> c = s.byte(at++);
    while (c && !IsDigit(*c)) {
        if (*c == '#') {
            do
                c = s.byte(at++);
            while (c && *c != '\n' && *c != '\r');
            if (c)
                c = s.byte(at++);
        } else if (IsSpace(*c)) {
            while (c && IsSpace(*c))
                c = s.byte(at++);
        } else {
            return std::nullopt;
        }
    }
    if (!c)
        return std::nullopt;
    std::int64_t value = 0;
    do {
        value = value * 10 + (*c - '0');
        if (value > 0x7fffffff)
            return std::nullopt; // the decoder refuses it too
        c = s.byte(at++);
    } while (c && IsDigit(*c));
    return value;
}

Found PortableMapSize(Source& s)
{
    std::uint64_t at = 2;
    const auto width = PortableNumber(s, at);
    const auto height = width ? PortableNumber(s, at) : std::nullopt;
    if (!width || !height)
        return std::nullopt;
    return Size(*width, *height);
}

// The arbitrary map: plain "KEY value" lines up to ENDHDR, nothing else.
Found ArbitraryMapSize(Source& s)
{
    std::uint64_t at = 3;
    std::optional<std::int64_t> width;
    std::optional<std::int64_t> height;
    for (int lines = 0; lines < 64; ++lines) {
        const auto line = ReadLine(s, at);
        if (!line || line->back() != '\n')
            return std::nullopt;
        const std::string_view text(line->data(), line->size() - 1);
        if (text == "ENDHDR")
            break;
        if (text.empty() || text.front() == '#')
            continue;
        const std::size_t space = text.find(' ');
        if (space == std::string_view::npos)
            return std::nullopt;
        const std::string_view key = text.substr(0, space);
        const std::string_view value = text.substr(space + 1);
        if (key == "TUPLTYPE")
            continue;
        const auto number = PlainNumber(value);
        if (!number || (key != "WIDTH" && key != "HEIGHT" && key != "DEPTH" && key != "MAXVAL"))
            return std::nullopt;
        if (key == "WIDTH" || key == "HEIGHT") {
            std::optional<std::int64_t>& field = key == "WIDTH" ? width : height;
            if (field)
                return std::nullopt; // given twice: which one counts is not certain
            field = number;
        }
        if (lines == 63)
            return std::nullopt;
    }
    if (!width || !height)
        return std::nullopt;
    return Size(*width, *height);
}

// The TIFF reader holds one tile, or one strip, in memory, as large as the header says. Tiles
// are multiples of 16 pixels; larger than the picture rounded up to that, or than 1024 pixels
// on a side, one holds nothing but waste.
constexpr std::int64_t TIFF_TILE_GRAIN = 16;
constexpr std::int64_t TIFF_TILE_SIDE_ALWAYS_ALLOWED = 1024;
// "All the rows in one strip", as writers of a single strip say it
constexpr std::int64_t TIFF_WHOLE_IMAGE_STRIP = 0xFFFFFFFF;

bool TileSideFits(std::int64_t tileSide, std::int64_t imageSide)
{
    const std::int64_t rounded =
        (imageSide + TIFF_TILE_GRAIN - 1) / TIFF_TILE_GRAIN * TIFF_TILE_GRAIN;
    return tileSide <= std::max(rounded, TIFF_TILE_SIDE_ALWAYS_ALLOWED);
}

// The first directory of a TIFF file: its width and length tags, each once, as one value, and
// its tile or strip size, which must fit the picture.
Found TiffSize(Source& s, bool little)
{
    constexpr std::uint32_t IMAGE_WIDTH = 256;
    constexpr std::uint32_t IMAGE_LENGTH = 257;
    constexpr std::uint32_t ROWS_PER_STRIP = 278;
    constexpr std::uint32_t TILE_WIDTH = 322;
    constexpr std::uint32_t TILE_LENGTH = 323;
    const auto directory = s.number(4, 4, little);
    if (!directory)
        return std::nullopt;
    const auto entries = s.number(*directory, 2, little);
    if (!entries)
        return std::nullopt;
    std::optional<std::int64_t> width;
    std::optional<std::int64_t> height;
    std::optional<std::int64_t> rowsPerStrip;
    std::optional<std::int64_t> tileWidth;
    std::optional<std::int64_t> tileLength;
    for (std::uint32_t i = 0; i < *entries; ++i) {
        const std::uint64_t entry = std::uint64_t(*directory) + 2 + 12 * std::uint64_t(i);
        const auto tag = s.number(entry, 2, little);
        const auto type = s.number(entry + 2, 2, little);
        const auto count = s.number(entry + 4, 4, little);
        if (!tag || !type || !count)
            return std::nullopt;
        std::optional<std::int64_t>* field = nullptr;
        switch (*tag) {
        case IMAGE_WIDTH:
            field = &width;
            break;
        case IMAGE_LENGTH:
            field = &height;
            break;
        case ROWS_PER_STRIP:
            field = &rowsPerStrip;
            break;
        case TILE_WIDTH:
            field = &tileWidth;
            break;
        case TILE_LENGTH:
            field = &tileLength;
            break;
        default:
            continue;
        }
        if (*count != 1 || (*type != 3 && *type != 4))
            return std::nullopt;
        const auto value =
            *type == 3 ? s.number(entry + 8, 2, little) : s.number(entry + 8, 4, little);
        if (!value)
            return std::nullopt;
        if (*field)
            return std::nullopt; // a repeated tag: which one counts is not certain
        *field = *value;
    }
    if (!width || !height)
        return std::nullopt;
    if (tileWidth || tileLength) {
        if (!tileWidth || !tileLength || !TileSideFits(*tileWidth, *width) ||
            !TileSideFits(*tileLength, *height))
            return std::nullopt;
    } else if (rowsPerStrip && *rowsPerStrip != TIFF_WHOLE_IMAGE_STRIP &&
               !TileSideFits(*rowsPerStrip, *height)) {
        return std::nullopt;
    }
    return Size(*width, *height);
}

Found PngSize(Source& s)
{
    if (!s.matches(12, "IHDR"))
        return std::nullopt;
    const auto width = s.number(16, 4, false);
    const auto height = s.number(20, 4, false);
    if (!width || !height)
        return std::nullopt;
    return Size(*width, *height);
}

// The JPEG 2000 decoder sets up every tile before it decodes any; a real picture has at most a
// few thousand (tiles of 64 x 64 pixels and more), and more than one per 4096 pixels are only
// overhead.
constexpr std::uint64_t JPEG2000_TILES_ALWAYS_ALLOWED = 1024;
constexpr std::uint64_t JPEG2000_PIXELS_PER_TILE = 4096;

// The image and tile size segment of a JPEG 2000 codestream that starts at `at`.
Found CodestreamSize(Source& s, std::uint64_t at)
{
    if (s.number(at, 2, false) != std::optional<std::uint32_t>(0xFF4F) ||
        s.number(at + 2, 2, false) != std::optional<std::uint32_t>(0xFF51))
        return std::nullopt;
    const auto xSize = s.number(at + 8, 4, false);
    const auto ySize = s.number(at + 12, 4, false);
    const auto xOffset = s.number(at + 16, 4, false);
    const auto yOffset = s.number(at + 20, 4, false);
    const auto tileWidth = s.number(at + 24, 4, false);
    const auto tileHeight = s.number(at + 28, 4, false);
    const auto tileXOffset = s.number(at + 32, 4, false);
    const auto tileYOffset = s.number(at + 36, 4, false);
    if (!xSize || !ySize || !xOffset || !yOffset || *xOffset >= *xSize || *yOffset >= *ySize)
        return std::nullopt;
    if (!tileWidth || !tileHeight || !tileXOffset || !tileYOffset || *tileWidth == 0 ||
        *tileHeight == 0 || *tileXOffset > *xOffset || *tileYOffset > *yOffset)
        return std::nullopt;
    const std::int64_t width = std::int64_t(*xSize) - *xOffset;
    const std::int64_t height = std::int64_t(*ySize) - *yOffset;
    // at least one tile each way, since the tiles start at or before the picture
    const std::uint64_t columns =
        (std::uint64_t(*xSize) - *tileXOffset + *tileWidth - 1) / *tileWidth;
    const std::uint64_t rows =
        (std::uint64_t(*ySize) - *tileYOffset + *tileHeight - 1) / *tileHeight;
    const std::uint64_t allowed = std::max<std::uint64_t>(
        JPEG2000_TILES_ALWAYS_ALLOWED,
        std::uint64_t(width) * std::uint64_t(height) / JPEG2000_PIXELS_PER_TILE);
    if (rows > allowed / columns) // more than `allowed` tiles, without the product overflowing
        return std::nullopt;
    return Size(width, height);
}

// A JP2 file's size is that of its codestream, whatever its header box says.
Found Jp2Size(Source& s)
{
    std::uint64_t at = 12;
    for (int boxes = 0; boxes < 1024; ++boxes) {
        const auto length = s.number(at, 4, false);
        if (!length)
            return std::nullopt;
        std::uint64_t boxLength = *length;
        std::uint64_t header = 8;
        if (boxLength == 1) {
            const auto high = s.number(at + 8, 4, false);
            const auto low = s.number(at + 12, 4, false);
            if (!high || !low)
                return std::nullopt;
            boxLength = std::uint64_t(*high) << 32 | *low;
            header = 16;
        }
        if (s.matches(at + 4, "jp2c"))
            return CodestreamSize(s, at + header);
        if (boxLength < header)
            return std::nullopt;
        at += boxLength;
    }
    return std::nullopt;
}

Found Declared(Source& s)
{
    // the formats in the order the image library tries them; the first that claims the file
    // decodes it, so its reading alone counts
    if (s.matches(0, "BM"))
        return BmpSize(s);
    // Radiance, floating-point map and OpenEXR pictures hold floating-point pixels, which a run
    // refuses anyway; their readers are left out altogether
    if (s.has(0, 6) && (s.matches(0, "#?RGBE") || s.matches(0, "#?RADIANCE")))
        return std::nullopt;
    if (s.matches(0, "\xFF\xD8\xFF"))
        return JpegSize(s);
    if (s.has(0, 32) && IsBareWebp(s))
        return WebpSize(s);
    if (s.matches(0, "\x59\xA6\x6A\x95"))
        return SunRasterSize(s);
    const auto first = s.byte(0);
    const auto second = s.byte(1);
    const auto third = s.byte(2);
    if (first == std::optional<std::uint32_t>('P') && second && third) {
        if (*second >= '1' && *second <= '6' && IsSpace(*third))
            return PortableMapSize(s);
        if (*second == '7' && IsSpace(*third))
            return ArbitraryMapSize(s);
        if (*second == 'F' || *second == 'f')
            return std::nullopt;
    }
    if (s.matches(0, std::string_view("II*\0", 4)))
        return TiffSize(s, true);
    if (s.matches(0, std::string_view("MM\0*", 4)))
        return TiffSize(s, false);
    if (s.matches(0, "\x89PNG\r\n\x1a\n"))
        return PngSize(s);
    // the medical image reader comes next, before the JPEG 2000 readers; it aborts on bad input,
    // so nothing it would claim is decoded
    if (s.matches(128, "DICM"))
        return std::nullopt;
    if (s.matches(0, std::string_view("\0\0\0\x0cjP  \r\n\x87\n", 12)))
        return Jp2Size(s);
    if (s.matches(0, "\xFF\x4F\xFF\x51"))
        return CodestreamSize(s, 0);
    return std::nullopt;
}

// The extension under which the image library writes the format that Declared tells apart,
// told apart the same way.
std::string FormatExtension(Source& s)
{
    if (s.matches(0, "BM"))
        return ".bmp";
    if (s.matches(0, "\xFF\xD8\xFF"))
        return ".jpg";
    if (s.has(0, 32) && IsBareWebp(s))
        return ".webp";
    if (s.matches(0, "\x59\xA6\x6A\x95"))
        return ".ras";
    const auto second = s.byte(1);
    if (s.byte(0) == std::optional<std::uint32_t>('P') && second && s.byte(2)) {
        switch (*second) {
        case '1':
        case '4':
            return ".pbm";
        case '2':
        case '5':
            return ".pgm";
        case '3':
        case '6':
            return ".ppm";
        case '7':
            return ".pam";
        }
    }
    if (s.matches(0, std::string_view("II*\0", 4)) || s.matches(0, std::string_view("MM\0*", 4)))
        return ".tif";
    if (s.matches(0, "\x89PNG\r\n\x1a\n"))
        return ".png";
    if (s.matches(0, std::string_view("\0\0\0\x0cjP  \r\n\x87\n", 12)) ||
        s.matches(0, "\xFF\x4F\xFF\x51"))
        return ".jp2";
    return "";
}

} // namespace

std::optional<ImageSize> DeclaredImageSize(const std::uint8_t* bytes, std::size_t count)
{
    MemorySource source(bytes, count);
    return Declared(source);
}

std::optional<ImageSize> DeclaredImageSize(const std::string& fileName)
{
    std::ifstream file(fileName, std::ios::binary);
    if (!file)
        return std::nullopt;
    FileSource source(file);
    return Declared(source);
}

std::string ImageFormatOf(const std::string& fileName)
{
    std::ifstream file(fileName, std::ios::binary);
    if (!file)
        return "";
    FileSource source(file);
    return FormatExtension(source);
}

bool TooLarge(const ImageSize& size)
{
    return static_cast<std::int64_t>(size.width) * size.height > MAX_PHOTO_PIXELS;
}

} // namespace platelocate
