// Writes the seed inputs of the fuzz targets: fuzz_seeds DIR makes DIR/<target>/<seed>.
// The seeds are committed; this program shows how they were made and remakes them.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Creates the target's directory first, because an output stream does not make missing parents.
// Opening truncates an existing file, so a second run replaces a seed instead of appending to it,
// and binary mode keeps newline bytes as they are on every platform.
void Write(const fs::path& file, const Bytes& bytes)
{
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// ---- fuzz_analysis: the input layout is described at the top of FuzzAnalysis.cpp

constexpr int RAW = 0;
constexpr int BITS = 1;
constexpr int SHAPES = 2;
// WINDOWS and DIRTY are bits combined with one of the three pixel codings above. A window seed
// with drawn shapes, for example, has mode 4 | 2 = 6.
constexpr int WINDOWS = 4;
constexpr int DIRTY = 0x80;
// How many pixels a coordinate may lie outside the image on either side. Position and Coordinate
// both build on it, so a change here changes the bytes of the shape and window seeds.
constexpr int REACH = 4;

// Appends the low 16 bits of the value, high byte first; anything above them is dropped.
void Word(Bytes& b, int value)
{
    b.push_back(std::uint8_t(value >> 8));
    b.push_back(std::uint8_t(value));
}

// Builds the six bytes that open each analysis seed. Sizes are stored less one, so 1 is the
// smallest that can be expressed and a width of 170 becomes 00 A9.
Bytes Header(int mode, int width, int height, int padding)
{
    Bytes b{std::uint8_t(mode)};
    Word(b, width - 1);
    Word(b, height - 1);
    b.push_back(std::uint8_t(padding));
    return b;
}

// The byte that the fuzzer maps back onto `position` (-REACH .. size + REACH - 1).
std::uint8_t Position(int position, int size)
{
    // Searches for the smallest byte whose scaled value reaches the position. For size 170 and
    // position 30, 49 * 178 / 256 is 34, and less 4 gives 30 exactly. Once size + 8 exceeds 256,
    // neighbouring bytes can lie more than a pixel apart, so the result may land past the
    // position.
    for (int byte = 0; byte < 256; ++byte)
        if (byte * (size + 2 * REACH) / 256 - REACH >= position)
            return std::uint8_t(byte);
    // Reached when the position lies beyond what a byte can express; the largest byte is the
    // nearest choice.
    return 255;
}

struct Shape
{
    int kind; // 0 outline, 1 filled, 2 row, 3 column; + 4 for a value other than 255
    int x, y, w, h;
};

// Appends a count byte and then five bytes for each shape. The count and the sizes must fit a
// byte: at most 255 shapes, with sides of 1 to 256 because they are stored less one.
void Shapes(Bytes& b, int width, int height, const std::vector<Shape>& shapes)
{
    b.push_back(std::uint8_t(shapes.size()));
    for (const Shape& s : shapes) {
        b.push_back(std::uint8_t(s.kind));
        b.push_back(Position(s.x, width));
        b.push_back(Position(s.y, height));
        b.push_back(std::uint8_t(s.w - 1));
        b.push_back(std::uint8_t(s.h - 1));
    }
}

// Ten character outlines in a row, crossed by a line inside the plate's window: rough location
// groups them and refinement removes the line and accepts the plate.
std::vector<Shape> Plate(int x, int y)
{
    std::vector<Shape> shapes;
    for (int i = 0; i < 10; ++i)
        shapes.push_back({0, x + 10 * i, y, 6, 12});
    // The three pieces abut, so they form one unbroken run of 120 pixels, two rows above the tops
    // of the outlines and reaching past them at both ends.
    for (int i = 0; i < 3; ++i)
        shapes.push_back({2, x - 6 + 40 * i, y - 2, 40, 1});
    return shapes;
}

// Shifts the value so that -REACH becomes 0 and no sign has to be stored; a value below -4 would
// wrap to a large number. Unlike Position, this is exact at any image size.
void Coordinate(Bytes& b, int value)
{
    Word(b, value + REACH);
}

// One step of a window seed, written as ten bytes: the kind, four coordinates of two bytes each,
// and the extra byte. The coordinates go out in the order declared here.
struct WindowOp
{
    int kind; // 0 clean, 1 trim, 2 candidate, 3 clean then trim
    int left, right, bottom, top;
    int extra; // run limit + 2, or candidate flags (bit 0 set: invalid)
};

// Puts the operations before the shapes, with their number stored less one. The list must
// therefore not be empty: a size of 0 would be written as 255.
Bytes WindowSeed(int coding, int width, int height, const std::vector<WindowOp>& ops,
                 const std::vector<Shape>& shapes)
{
    Bytes b = Header(WINDOWS | coding, width, height, 3);
    b.push_back(std::uint8_t(ops.size() - 1));
    for (const WindowOp& op : ops) {
        b.push_back(std::uint8_t(op.kind));
        Coordinate(b, op.left);
        Coordinate(b, op.right);
        Coordinate(b, op.bottom);
        Coordinate(b, op.top);
        b.push_back(std::uint8_t(op.extra));
    }
    Shapes(b, width, height, shapes);
    return b;
}

// Packs the rows into one continuous bit stream, lowest bit first, so "#..#" gives 9. Rows are not
// padded to whole bytes: when a width is not a multiple of 8, the next row starts in the middle of
// a byte.
Bytes BitRows(const std::vector<std::string>& rows)
{
    Bytes b;
    int bits = 0;
    int count = 0;
    for (const std::string& row : rows)
        for (const char c : row) {
            bits |= (c == '#' ? 1 : 0) << count;
            if (++count == 8) {
                b.push_back(std::uint8_t(bits));
                bits = count = 0;
            }
        }
    // Writes out the last, partly filled byte, whose unused high bits stay 0.
    if (count > 0)
        b.push_back(std::uint8_t(bits));
    return b;
}

void AnalysisSeeds(const fs::path& dir)
{
    // With Plate(30, 12) the outlines cover columns 30 to 125 and rows 12 to 23, and the line
    // covers columns 24 to 143 at row 10, all inside 170 x 40.
    const int w = 170, h = 40;
    {
        Bytes b = Header(SHAPES, w, h, 3);
        Shapes(b, w, h, Plate(30, 12));
        Write(dir / "plate_shapes", b);
    }
    {
        // near the top border, so the window ends one row past the image
        Bytes b = Header(SHAPES | 0x10, w, 36, 0);
        Shapes(b, w, 36, Plate(30, 22));
        Write(dir / "plate_at_top", b);
    }
    {
        Bytes b = Header(SHAPES | DIRTY | 0x30, w, h, 1);
        // This extra byte belongs to the DIRTY mode and has to stand between the header and the
        // shapes.
        b.push_back(0); // the scratch was last sized for this image, every flag set
        Shapes(b, w, h, Plate(30, 12));
        Write(dir / "plate_dirty_scratch", b);
    }
    {
        const int bw = 160, bh = 34;
        std::vector<std::string> rows(bh, std::string(bw, '.'));
        // Draws ten outlines of 5 x 10 pixels, 8 columns apart, straight into the rows: the first
        // covers columns 30 to 34, the last 102 to 106. The 160 x 34 pixels then pack into 680
        // bytes.
        for (int c = 0; c < 10; ++c)
            for (int y = 12; y < 22; ++y)
                for (int x = 30 + 8 * c; x < 35 + 8 * c; ++x)
                    if (y == 12 || y == 21 || x == 30 + 8 * c || x == 34 + 8 * c)
                        rows[y][x] = '#';
        Bytes b = Header(BITS, bw, bh, 5);
        const Bytes pixels = BitRows(rows);
        b.insert(b.end(), pixels.begin(), pixels.end());
        Write(dir / "plate_bits", b);
    }
    // Images down to a single pixel, row or column, with one byte per pixel. The values cycle
    // through 255, 254 and 0, so a value just short of 255 sits beside a full one.
    for (const auto& [tw, th] : {std::pair{1, 1}, {2, 2}, {3, 3}, {1, 40}, {40, 1}}) {
        Bytes b = Header(RAW, tw, th, 2);
        for (int i = 0; i < tw * th; ++i)
            b.push_back(i % 3 == 0 ? 255 : i % 3 == 1 ? 254 : 0);
        Write(dir / ("tiny_" + std::to_string(tw) + "x" + std::to_string(th)), b);
    }
    // The first window lies inside the image; the others cross one or more borders by up to REACH
    // pixels. The last goes 4 past each side, and its extra byte of 20 stands for a run limit of
    // 18.
    Write(dir / "windows_past_every_border", WindowSeed(SHAPES, w, h,
                                                        {{2, 23, 132, 9, 26, 0},
                                                         {2, -4, 60, 25, h, 0},
                                                         {2, 120, w + 3, -3, 14, 0},
                                                         {1, w - 8, w + 3, -3, 5, 0},
                                                         {3, -2, 10, 20, h, 0},
                                                         {0, -4, w + 4, -4, h + 4, 20}},
                                                        Plate(30, 12)));
    // The first five windows have left above right or bottom above top, several by just one, which
    // is the empty window. The last is in proper order, so a valid candidate follows the inverted
    // ones.
    Write(dir / "windows_inverted", WindowSeed(SHAPES, w, h,
                                               {{0, 40, 39, 5, 20, 10},
                                                {1, 41, 40, 5, 20, 0},
                                                {1, 0, -1, 0, 29, 0},
                                                {3, 10, 60, 20, 19, 0},
                                                {2, 50, 10, 5, 25, 0},
                                                {2, 26, 128, 9, 25, 0}},
                                               Plate(30, 12)));
}

// ---- fuzz_names: a suffix, a backslash and one more byte, then the name

void NameSeeds(const fs::path& dir)
{
    // The size must match the number of entries: a missing one would leave null pointers for the
    // length calls below. Files are numbered by position, so inserting an entry renames those
    // after it. The literal with accented letters is split because a hex escape would otherwise
    // take the following "e" as another digit.
    const std::array<std::pair<const char*, const char*>, 12> seeds = {{
        {"_Graying.bmp", "car.jpg"},
        {"_display.jpg", "C:/photos/car.old.jpg"},
        {"_Canny.bmp", "./out.jpg"},
        {"_GaussianSmooth.bmp", "../up.dir/my_car.v2.jpg"},
        {"_HistogramEqualization.bmp", "out"},
        {"_x", "..."},
        {"", ""},
        {"_RoughLocation.bmp", "_car_.jpg"},
        {"_AccurateExtraction.jpg", "a b/c d.e f"},
        {"_Graying.bmp", "\xc3\xa9t\xc3\xa9/Stra\xc3\x9f"
                         "e.jpg"},
        {".bmp", "dir/.hidden.jpg"},
        {"_a_b", "x/y/"},
    }};
    int n = 0;
    for (const auto& [suffix, name] : seeds) {
        Bytes b(suffix, suffix + std::char_traits<char>::length(suffix));
        // The first backslash ends the suffix, so a suffix must not contain one itself. The empty
        // pair still yields these two bytes.
        b.push_back('\\');
        b.push_back('-');
        b.insert(b.end(), name, name + std::char_traits<char>::length(name));
        Write(dir / ("name_" + std::to_string(++n)), b);
    }
}

// ---- fuzz_loading: small files of every format the loads meet, and damaged ones

Bytes Encode(const std::string& extension, const cv::Mat& image,
             const std::vector<int>& params = {})
{
    // A codec can fail by returning false or by throwing. Both end in the same message and exit
    // status 1, so callers may use the result without checking it.
    Bytes b;
    try {
        if (cv::imencode(extension, image, b, params))
            return b;
    } catch (const cv::Exception&) {
    }
    std::fprintf(stderr, "could not encode %s\n", extension.c_str());
    std::exit(1);
}

cv::Mat Picture(int width, int height, int type)
{
    // Paints a gradient in which each channel depends differently on the position, so swapped axes
    // or channels would show. Values wrap at 256: blue is 240 at x = 6 and 24 at x = 7.
    cv::Mat image(height, width, CV_8UC3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.at<cv::Vec3b>(y, x) =
                cv::Vec3b(std::uint8_t(x * 40), std::uint8_t(y * 60), std::uint8_t((x + y) * 25));
    cv::Mat converted;
    switch (type) {
    case CV_8UC1:
        cv::cvtColor(image, converted, cv::COLOR_BGR2GRAY);
        return converted;
    case CV_8UC4:
        cv::cvtColor(image, converted, cv::COLOR_BGR2BGRA);
        return converted;
    case CV_16UC3:
        // 257 stretches 8 bits over the full 16-bit range, since 255 * 257 = 65535.
        image.convertTo(converted, CV_16UC3, 257);
        return converted;
    case CV_32FC3:
        image.convertTo(converted, CV_32FC3, 1.0 / 255);
        return converted;
    default:
        return image;
    }
}

// The bitwise CRC-32 that PNG chunks use, with the register starting at all ones and inverted at
// the end. The subtraction makes a mask of all ones when the low bit is set and zero otherwise,
// which applies the polynomial without a branch.
std::uint32_t Crc32(const std::uint8_t* data, std::size_t count)
{
    std::uint32_t crc = 0xffffffff;
    for (std::size_t i = 0; i < count; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

// Overwrites four existing bytes, most significant first; the buffer must already reach at + 4.
void PutBe32(Bytes& b, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = std::uint8_t(v >> (24 - 8 * i));
}

void PutLe32(Bytes& b, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = std::uint8_t(v >> (8 * i));
}

// A real PNG whose header chunk claims another size, its checksum made right again.
Bytes PngDeclaring(std::uint32_t width, std::uint32_t height)
{
    Bytes b = Encode(".png", Picture(2, 2, CV_8UC3));
    // After the 8-byte signature and 4-byte length, the chunk type starts at 12, the width at 16
    // and the height at 20. The checksum at 29 covers the 17 bytes of type and data, so it has to
    // be computed after both sizes are in place.
    PutBe32(b, 16, width);
    PutBe32(b, 20, height);
    PutBe32(b, 29, Crc32(b.data() + 12, 17));
    return b;
}

Bytes JpegDeclaring(std::uint16_t width, std::uint16_t height)
{
    Bytes b = Encode(".jpg", Picture(8, 8, CV_8UC3));
    // Looks for the baseline frame marker, starting behind the two-byte start marker. Segment
    // length and precision take the next three bytes, then comes the height, before the width.
    // Without such a marker the picture would be returned unchanged.
    for (std::size_t i = 2; i + 8 < b.size(); ++i)
        if (b[i] == 0xFF && b[i + 1] == 0xC0) {
            b[i + 5] = std::uint8_t(height >> 8);
            b[i + 6] = std::uint8_t(height);
            b[i + 7] = std::uint8_t(width >> 8);
            b[i + 8] = std::uint8_t(width);
            break;
        }
    return b;
}

void LoadingSeeds(const fs::path& dir)
{
    Write(dir / "color.png", Encode(".png", Picture(3, 2, CV_8UC3)));
    Write(dir / "gray.png", Encode(".png", Picture(3, 2, CV_8UC1)));
    Write(dir / "alpha.png", Encode(".png", Picture(3, 2, CV_8UC4)));
    Write(dir / "deep.png", Encode(".png", Picture(3, 2, CV_16UC3)));
    Write(dir / "color.jpg",
          Encode(".jpg", Picture(8, 8, CV_8UC3), {cv::IMWRITE_JPEG_QUALITY, 50}));
    Write(dir / "gray.jpg", Encode(".jpg", Picture(8, 8, CV_8UC1), {cv::IMWRITE_JPEG_QUALITY, 50}));
    Write(dir / "color.bmp", Encode(".bmp", Picture(3, 2, CV_8UC3)));
    Write(dir / "gray.bmp", Encode(".bmp", Picture(3, 2, CV_8UC1)));
    Write(dir / "color.tif", Encode(".tif", Picture(3, 2, CV_8UC3)));
    // A WebP quality above 100 selects lossless coding.
    Write(dir / "color.webp",
          Encode(".webp", Picture(4, 4, CV_8UC3), {cv::IMWRITE_WEBP_QUALITY, 101}));
    Write(dir / "color.ppm", Encode(".ppm", Picture(3, 2, CV_8UC3)));
    // Turning the binary flag off gives the text form of the format, with pixels as decimal
    // numbers.
    Write(dir / "gray.pgm", Encode(".pgm", Picture(3, 2, CV_8UC1), {cv::IMWRITE_PXM_BINARY, 0}));
    Write(dir / "color.pfm", Encode(".pfm", Picture(2, 2, CV_32FC3)));
    Write(dir / "color.ras", Encode(".ras", Picture(3, 2, CV_8UC3)));
    Write(dir / "color.hdr", Encode(".hdr", Picture(2, 2, CV_32FC3)));
    Write(dir / "color.jp2", Encode(".jp2", Picture(32, 32, CV_8UC3)));

    const Bytes jpeg = Encode(".jpg", Picture(16, 16, CV_8UC3));
    Write(dir / "truncated.jpg",
          Bytes(jpeg.begin(), jpeg.begin() + std::ptrdiff_t(jpeg.size() / 2)));
    Bytes broken = Encode(".png", Picture(3, 2, CV_8UC3));
    broken[29] ^= 0x55; // a byte of the header chunk's checksum
    Write(dir / "broken_checksum.png", broken);

    Write(dir / "bomb_40000x40000.png", PngDeclaring(40000, 40000));
    Write(dir / "bomb_20000x20000.png", PngDeclaring(20000, 20000)); // below the codec's own cap
    Write(dir / "bomb_60000x60000.jpg", JpegDeclaring(60000, 60000));
    Bytes bmp = Encode(".bmp", Picture(3, 2, CV_8UC3));
    // Width and height stand at 18 and 22 in the bitmap header. The negative height is stored in
    // two's complement, as D0 8A FF FF.
    PutLe32(bmp, 18, 30000);
    PutLe32(bmp, std::size_t{22}, std::uint32_t(-30000)); // top-down rows
    Write(dir / "bomb_30000x30000.bmp", bmp);
    // Just a header: no pixel data follows the declared 900 million pixels.
    const std::string pgm = "P5\n30000 30000\n255\n";
    Write(dir / "bomb_30000x30000.pgm", Bytes(pgm.begin(), pgm.end()));
}

// ---- fuzz_model_contract: protocol buffer messages with the model file's metadata

void Varint(Bytes& b, std::uint64_t value)
{
    do {
        b.push_back(std::uint8_t((value & 0x7f) | (value > 0x7f ? 0x80 : 0)));
        value >>= 7;
    } while (value != 0);
}

// Appends a length-delimited field, wire type 2: the tag, the length, then the content. For field
// 14 the tag is 14 * 8 + 2 = 0x72. Nested messages are built by passing a finished message as the
// piece.
void Field(Bytes& b, int field, const Bytes& piece)
{
    Varint(b, std::uint64_t(field) << 3 | 2);
    Varint(b, piece.size());
    b.insert(b.end(), piece.begin(), piece.end());
}

Bytes Chars(const std::string& text)
{
    return {text.begin(), text.end()};
}

// One metadata entry (a model's field 14) for each key and value, in order.
template <std::size_t N>
void AddMetadata(Bytes& model, const std::pair<const char*, const char*> (&entries)[N])
{
    for (const auto& [key, value] : entries) {
        Bytes entry;
        Field(entry, 1, Chars(key));
        Field(entry, 2, Chars(value));
        Field(model, 14, entry);
    }
}

void ContractSeeds(const fs::path& dir)
{
    const std::pair<const char*, const char*> contract[] = {
        {"input_max_side", "960"}, {"input_min_side", "640"}, {"input_multiple", "32"},
        {"output_stride", "8"},    {"peak_window", "3"},      {"overlap_iou", "0.4"},
        {"max_detections", "50"},  {"score_floor", "0.05"},   {"default_min_score", "0.45"},
        {"rounding", "half_up"}};
    Bytes entries;
    AddMetadata(entries, contract);
    Write(dir / "contract", entries);
    // the second look's keys after them, as the committed model carries them
    const std::pair<const char*, const char*> look[] = {
        {"look_low", "0.4"},      {"look_high", "0.8"},     {"look_count", "3"},
        {"look_width", "192"},    {"look_height", "96"},    {"look_plate_width", "112"},
        {"look_min_zoom", "1.0"}, {"look_max_zoom", "4.0"}, {"look_match_iou", "0.5"}};
    // Works on a copy, because the plain entries are needed again for the model seed below.
    Bytes looked = entries;
    AddMetadata(looked, look);
    Write(dir / "look", looked);
    // as an exported model lays it out: version, producer, opset, a graph, then the metadata
    Bytes model{0x08, 0x07};
    Field(model, 2, Chars("pytorch"));
    // The piece is itself a message, holding field 2 as a varint of 11.
    Field(model, 8, Bytes{0x10, 0x0b});
    Bytes graph;
    Field(graph, 1, Chars("a node"));
    Field(model, 7, graph);
    // Serialized fields can simply be joined, so the finished entries become part of this message
    // without being encoded again.
    model.insert(model.end(), entries.begin(), entries.end());
    Write(dir / "model", model);
    // the plate reader's numbers between a version number and a graph, as its training tool
    // writes them
    Bytes reader{0x08, 0x08};
    Field(reader, 7, Chars("a graph's bytes"));
    const std::pair<const char*, const char*> numbers[] = {
        {"input_width", "128"},
        {"input_height", "32"},
        {"input_channels", "3"},
        {"pixel_scale", "0.00784313725490196"},
        {"pixel_offset", "-1.0"},
        {"margin_x", "0.1"},
        {"margin_y", "0.2"},
        {"alphabet", "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"},
        {"blank", "0"}};
    for (const auto& [key, value] : numbers) {
        Bytes entry;
        Field(entry, 1, Chars(key));
        Field(entry, 2, Chars(value));
        Field(reader, 14, entry);
    }
    Write(dir / "reader", reader);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seeds DIR\n");
        return 2;
    }
    const fs::path dir = argv[1];
    // Each group gets its own directory, named after its target. A picture that cannot be encoded
    // ends the program here, leaving the files written before it in place.
    AnalysisSeeds(dir / "fuzz_analysis");
    NameSeeds(dir / "fuzz_names");
    LoadingSeeds(dir / "fuzz_loading");
    ContractSeeds(dir / "fuzz_model_contract");
    return 0;
}
