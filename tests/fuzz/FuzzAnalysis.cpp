// Rough location and refinement on arbitrary edge images.
//
// Input layout (every byte optional; missing ones read as 0):
//   0     mode: bits 0-1 pixel coding (0 raw bytes, 1 one bit a pixel: 1 is 255, 2 drawn
//         shapes, 3 two bits a pixel: 0, 255, 254 or 150); bit 2 windows decoded from the
//         input instead of rough location; bits 4-5 the fine image of the chain (0 the rough
//         input, 1 the image rough location left, 2 pixels read afresh, 3 the rough input with
//         another row padding); bit 7 hands the functions a scratch left dirty by another image
//   1-2   width, 3-4 height: 16 bits each, taken modulo 320, plus 1
//   5     row padding, 0..7 bytes
//   6     with bit 7 of the mode only: which other image left the scratch dirty
//   then, with bit 2: a window count (1..8) and per window 10 bytes: the operation (0 clean,
//         1 trim, 2 a candidate for the refinement that follows them all, 3 clean then trim),
//         left, right, bottom, top (16 bits each, mapped onto -4 .. size + 4; put in order
//         except for trimming) and a byte for the run limit or the candidate's flags
//   then the pixels in the chosen coding; drawn shapes are a count, then
//         5 bytes a shape (kind, x, y, w, h).
#include "accurate/Accurate.h"
#include "rough/Rough.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace platelocate;

constexpr int MAX_SIDE = 320;
constexpr int WINDOW_REACH = 4;     // windows may pass every border by this much
constexpr std::uint8_t GUARD = 255; // padding reads as edges, so step/width mix-ups show
constexpr int MAX_WINDOWS = 8;

[[noreturn]] void Fail(const char* what)
{
    std::fprintf(stderr, "property failed: %s\n", what);
    std::abort();
}

void Require(bool condition, const char* what)
{
    if (!condition)
        Fail(what);
}

class Input
{
public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    int word()
    {
        const int high = byte();
        return high << 8 | byte();
    }
    bool empty() const { return at_ >= size_; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// An edge image in a buffer of exactly its size: ASan catches a read or write past the last
// pixel, and the padding between rows holds GUARD, checked after every call.
struct Image
{
    int width = 0;
    int height = 0;
    int step = 0;
    std::vector<std::uint8_t> bytes;

    Image(int w, int h, int padding) : width(w), height(h), step(w + padding)
    {
        bytes.assign(static_cast<std::size_t>(h - 1) * step + w, GUARD);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                at(x, y) = 0;
    }
    std::uint8_t& at(int x, int y) { return bytes[static_cast<std::size_t>(y) * step + x]; }
    std::uint8_t at(int x, int y) const { return bytes[static_cast<std::size_t>(y) * step + x]; }
    GrayView view() { return {bytes.data(), width, height, step}; }
    bool contains(int x, int y) const { return x >= 0 && y >= 0 && x < width && y < height; }
    void set(int x, int y, std::uint8_t v)
    {
        if (contains(x, y))
            at(x, y) = v;
    }
    void checkGuards() const
    {
        for (int y = 0; y + 1 < height; ++y)
            for (int x = width; x < step; ++x)
                Require(at(x, y) == GUARD, "padding between rows stays untouched");
    }
    Image withPadding(int padding) const
    {
        Image copy(width, height, padding);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                copy.at(x, y) = at(x, y);
        return copy;
    }
    bool samePixels(const Image& other) const
    {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                if (at(x, y) != other.at(x, y))
                    return false;
        return true;
    }
};

void DrawShapes(Image& image, Input& in)
{
    const int count = in.byte();
    for (int i = 0; i < count && !in.empty(); ++i) {
        const int kind = in.byte();
        const int x0 = in.byte() * (image.width + 2 * WINDOW_REACH) / 256 - WINDOW_REACH;
        const int y0 = in.byte() * (image.height + 2 * WINDOW_REACH) / 256 - WINDOW_REACH;
        const int w = 1 + in.byte() % 48;
        const int h = 1 + in.byte() % 48;
        const std::uint8_t value =
            (kind & 4) != 0 ? static_cast<std::uint8_t>((kind >> 3) * 8) : EDGE_PIXEL;
        for (int y = y0; y < y0 + h; ++y)
            for (int x = x0; x < x0 + w; ++x) {
                const bool outline = x == x0 || x == x0 + w - 1 || y == y0 || y == y0 + h - 1;
                const bool drawn = (kind & 3) == 0   ? outline
                                   : (kind & 3) == 1 ? true
                                   : (kind & 3) == 2 ? y == y0
                                                     : x == x0;
                if (drawn)
                    image.set(x, y, value);
            }
    }
}

void ReadPixels(Image& image, int coding, Input& in)
{
    static constexpr std::uint8_t PALETTE[4] = {0, 255, 254, 150};
    if (coding == 2) {
        DrawShapes(image, in);
        return;
    }
    int bits = 0;
    int bitCount = 0;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            if (coding == 0) {
                image.at(x, y) = in.byte();
                continue;
            }
            const int width = coding == 1 ? 1 : 2;
            if (bitCount < width) {
                bits = in.byte();
                bitCount = 8;
            }
            image.at(x, y) = coding == 1 ? ((bits & 1) != 0 ? EDGE_PIXEL : 0) : PALETTE[bits & 3];
            bits >>= width;
            bitCount -= width;
        }
}

// Leaves the scratch as another image could have: sized for some other size or for this one,
// every flag set.
void Dirty(LabelScratch& scratch, int width, int height, Input& in)
{
    const int choice = in.byte();
    if ((choice & 1) != 0)
        scratch.Prepare(1 + choice % 37, 1 + choice / 7);
    else
        scratch.Prepare(width, height);
    std::fill(scratch.visitedMap.begin(), scratch.visitedMap.end(), std::uint8_t{1});
    scratch.pixelTrail.assign(3, Pixel{-1, -1});
}

bool SameCandidates(const std::vector<PlateCandidate>& a, const std::vector<PlateCandidate>& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const PlateCandidate& p, const PlateCandidate& q) {
                          return p.id == q.id && p.memberCount == q.memberCount &&
                                 p.valid == q.valid && p.left == q.left && p.right == q.right &&
                                 p.top == q.top && p.bottom == q.bottom &&
                                 p.rejection == q.rejection;
                      });
}

std::vector<PlateCandidate> CheckedRoughLocation(Image& image, LabelScratch& scratch)
{
    const Image before = image;
    const RoughResult result = RoughLocation(image.view(), PipelineSettings{}, scratch);
    const std::vector<PlateCandidate>& candidates = result.candidates;
    image.checkGuards();

    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            Require(image.at(x, y) == before.at(x, y) ||
                        (before.at(x, y) == EDGE_PIXEL && image.at(x, y) == 0),
                    "rough location only erases edge pixels");
    int members = 0;
    for (const PlateCandidate& c : candidates)
        members += c.memberCount;
    Require(members <= result.componentCount,
            "every member of a group is one of the components counted");
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const PlateCandidate& c = candidates[i];
        Require(c.id == static_cast<int>(i) + 1, "candidates are numbered 1, 2, ...");
        Require(c.valid == (c.rejection == Rejection::None), "valid exactly when not rejected");
        if (!c.valid)
            continue;
        Require(c.memberCount >= 2, "a valid group has two members");
        // the windows refinement is promised: top may be one row past the image
        Require(0 <= c.left && c.left <= c.right && c.right < image.width,
                "a valid candidate's columns lie in the image");
        Require(0 <= c.bottom && c.bottom <= c.top && c.top <= image.height,
                "a valid candidate's rows lie in the image or one past its top");
    }

    Image again = before;
    LabelScratch fresh;
    const RoughResult freshResult = RoughLocation(again.view(), PipelineSettings{}, fresh);
    Require(again.samePixels(image) && freshResult.componentCount == result.componentCount &&
                SameCandidates(freshResult.candidates, candidates),
            "rough location gives the same with a fresh scratch");
    return candidates;
}

void CheckedRefine(Image& image, std::vector<PlateCandidate>& candidates, LabelScratch& scratch)
{
    const Image before = image;
    const std::vector<PlateCandidate> entry = candidates;
    RefineCandidates(image.view(), candidates, scratch);
    image.checkGuards();

    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const PlateCandidate& c = candidates[i];
        const PlateCandidate& e = entry[i];
        Require(c.id == e.id && c.memberCount == e.memberCount, "refinement keeps id and count");
        if (!e.valid) {
            Require(SameCandidates({c}, {e}), "an invalid candidate is left alone");
            continue;
        }
        if (!c.valid) {
            Require(c.rejection != Rejection::None, "a rejected candidate says why");
            continue;
        }
        // accepted on the window before the enlargement by 2 at the top, left and right
        const int height = c.top - 2 - c.bottom;
        Require(height > 0 && (c.right - c.left - 4) / height >= 4,
                "an accepted window is four times as wide as high");
        Require(e.left <= c.left + 2 && c.right - 2 <= e.right && e.bottom <= c.bottom &&
                    c.top - 2 <= e.top,
                "an accepted window lies in its rough window before the enlargement");
    }

    // cleaning, trimming and the frame stay near the candidates' rough windows
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            if (image.at(x, y) == before.at(x, y))
                continue;
            const bool near = std::any_of(entry.begin(), entry.end(), [&](const PlateCandidate& e) {
                return e.valid && e.left - 3 <= x && x <= e.right + 3 && e.bottom - 1 <= y &&
                       y <= e.top + 3;
            });
            Require(near, "refinement changes only pixels near a valid candidate's window");
        }

    Image again = before;
    std::vector<PlateCandidate> freshCandidates = entry;
    LabelScratch fresh;
    RefineCandidates(again.view(), freshCandidates, fresh);
    Require(again.samePixels(image) && SameCandidates(freshCandidates, candidates),
            "refinement gives the same with a fresh scratch");
}

struct Window
{
    int left = 0;
    int right = 0;
    int bottom = 0;
    int top = 0;
    bool contains(int x, int y) const { return left <= x && x <= right && bottom <= y && y <= top; }
};

void CheckedCleanWindow(Image& image, const Window& w, int runLimit, LabelScratch& scratch)
{
    const Image before = image;
    CleanWindow(image.view(), w.left, w.right, w.bottom, w.top, runLimit, scratch);
    image.checkGuards();
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            const std::uint8_t v = image.at(x, y);
            if (!w.contains(x, y)) {
                Require(v == before.at(x, y), "cleaning changes nothing outside the window");
                continue;
            }
            Require(v == 0 || v == EDGE_PIXEL, "a cleaned window holds only 0 and 255");
            Require(v == 0 || before.at(x, y) != 0, "cleaning adds no edge pixel");
            const bool border = x == w.left || x == w.right || y == w.bottom || y == w.top;
            Require(v == 0 || !border, "a cleaned window's border is clear");
        }
    Image again = before;
    LabelScratch fresh;
    CleanWindow(again.view(), w.left, w.right, w.bottom, w.top, runLimit, fresh);
    Require(again.samePixels(image), "cleaning gives the same with a fresh scratch");
}

void CheckedTrimColumns(Image& image, const Window& w)
{
    const Image before = image;
    TrimColumns(image.view(), w.left, w.right, w.bottom, w.top);
    image.checkGuards();
    const Window span{std::min(w.left, w.right), std::max(w.left, w.right), w.bottom, w.top};
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            const std::uint8_t v = image.at(x, y);
            if (v == before.at(x, y))
                continue;
            Require(v == 0, "trimming only clears pixels");
            Require(span.contains(x, y), "trimming changes nothing outside the window's columns");
            Require(w.left <= w.right || before.at(x, y) != EDGE_PIXEL,
                    "an empty window loses no edge pixel");
        }
}

int Coordinate(Input& in, int size)
{
    return in.word() % (size + 2 * WINDOW_REACH + 1) - WINDOW_REACH;
}

void RunWindows(Image& image, int coding, Input& in, LabelScratch& scratch)
{
    struct Operation
    {
        int kind;
        Window window;
        int extra;
    };
    std::vector<Operation> operations;
    const int count = 1 + in.byte() % MAX_WINDOWS;
    for (int i = 0; i < count; ++i) {
        Operation op;
        op.kind = in.byte() % 4;
        op.window.left = Coordinate(in, image.width);
        op.window.right = Coordinate(in, image.width);
        op.window.bottom = Coordinate(in, image.height);
        op.window.top = Coordinate(in, image.height);
        op.extra = in.byte();
        operations.push_back(op);
    }
    ReadPixels(image, coding, in);

    std::vector<PlateCandidate> candidates;
    for (const Operation& op : operations) {
        // Cleaning and refinement take the windows grouping makes, never inverted ones;
        // trimming also takes the empty windows refinement can shrink a candidate to.
        Window w = op.window;
        if (op.kind != 1) {
            if (w.left > w.right)
                std::swap(w.left, w.right);
            if (w.bottom > w.top)
                std::swap(w.bottom, w.top);
        }
        const int runLimit = op.extra % (image.width + 6) - 2;
        switch (op.kind) {
        case 0:
            CheckedCleanWindow(image, w, runLimit, scratch);
            break;
        case 1:
            CheckedTrimColumns(image, w);
            break;
        case 2: {
            PlateCandidate c;
            c.id = static_cast<int>(candidates.size()) + 1;
            c.memberCount = op.extra >> 1;
            c.valid = (op.extra & 1) == 0;
            c.rejection = c.valid ? Rejection::None : Rejection::TooFewMembers;
            c.left = w.left;
            c.right = w.right;
            c.bottom = w.bottom;
            c.top = w.top;
            candidates.push_back(c);
            break;
        }
        default: // as refinement calls them, with its run limit
            CheckedCleanWindow(image, w, static_cast<int>(0.8 * (w.top - w.bottom)), scratch);
            CheckedTrimColumns(image, w);
            break;
        }
    }
    if (!candidates.empty())
        CheckedRefine(image, candidates, scratch);
}

void RunChain(Image& rough, int mode, Input& in, LabelScratch& scratch)
{
    const Image original = rough;
    std::vector<PlateCandidate> candidates = CheckedRoughLocation(rough, scratch);
    const int fineSource = (mode >> 4) & 3;
    Image fine = fineSource == 0   ? original
                 : fineSource == 1 ? rough
                 : fineSource == 2 ? Image(original.width, original.height, 0)
                                   : original.withPadding(7);
    if (fineSource == 2)
        ReadPixels(fine, mode & 3, in);
    CheckedRefine(fine, candidates, scratch);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // reused from one input to the next, as the driver reuses one for a whole run
    static LabelScratch scratch;
    Input in(data, size);
    const int mode = in.byte();
    const int width = 1 + in.word() % MAX_SIDE;
    const int height = 1 + in.word() % MAX_SIDE;
    const int padding = in.byte() % 8;
    Image image(width, height, padding);
    if ((mode & 0x80) != 0)
        Dirty(scratch, width, height, in);

    if ((mode & 4) != 0) {
        RunWindows(image, mode & 3, in, scratch);
    } else {
        ReadPixels(image, mode & 3, in);
        RunChain(image, mode, in, scratch);
    }
    return 0;
}
