#include "platelocate/redact.hpp"

#include "RunProcess.h"

#include <climits>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <stdexcept>

namespace platelocate {
namespace {

using test::ScratchDir;

struct WidenCase
{
    const char* name;
    cv::Rect box;
    cv::Size image;
    double margin;
    cv::Rect widened;
    friend void PrintTo(const WidenCase& c, std::ostream* os) { *os << c.name; }
};

class WidenedBoxTest : public testing::TestWithParam<WidenCase>
{};

TEST_P(WidenedBoxTest, WidensByTheMarginAndClipsToTheImage)
{
    const WidenCase& c = GetParam();
    EXPECT_EQ(WidenedBox(c.box, c.image, c.margin), c.widened);
}

constexpr int BIG = INT_MAX;
const double NOT_A_NUMBER = std::numeric_limits<double>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Boxes, WidenedBoxTest,
    testing::Values(
        // 15% of 100 x 20 is 15 x 3 on every side
        WidenCase{"Inside", {100, 100, 100, 20}, {640, 480}, 0.15, {85, 97, 130, 26}},
        // a fraction of a pixel widens by a whole one
        WidenCase{"RoundedOut", {10, 10, 10, 10}, {640, 480}, 0.15, {8, 8, 14, 14}},
        WidenCase{"NoMargin", {10, 10, 10, 10}, {640, 480}, 0, {10, 10, 10, 10}},
        WidenCase{"PastTheCorner", {600, 460, 100, 40}, {640, 480}, 0.15, {585, 454, 55, 26}},
        WidenCase{"NegativeCorner", {-50, -50, 60, 60}, {640, 480}, 0.15, {0, 0, 19, 19}},
        WidenCase{"WhollyOutside", {700, 10, 20, 20}, {640, 480}, 0.15, {}},
        // the margin of a box just past the side still reaches in
        WidenCase{"OnlyTheMarginInside", {640, 10, 20, 20}, {640, 480}, 0.15, {637, 7, 3, 26}},
        WidenCase{"EmptyBox", {10, 10, 0, 20}, {640, 480}, 0.15, {}},
        WidenCase{"NegativeSize", {10, 10, -5, 20}, {640, 480}, 0.15, {}},
        WidenCase{"OnePixelImage", {0, 0, 1, 1}, {1, 1}, 0.15, {0, 0, 1, 1}},
        WidenCase{"EmptyImage", {0, 0, 5, 5}, {0, 0}, 0.15, {}},
        WidenCase{"EndOfTheRangeOfInt",
                  {BIG - 10, BIG - 10, 10, 10},
                  {BIG, BIG},
                  0.5,
                  {BIG - 15, BIG - 15, 15, 15}},
        WidenCase{
            "WholeRangeOfInt", {INT_MIN, INT_MIN, BIG, BIG}, {100, 100}, 0.15, {0, 0, 100, 100}},
        WidenCase{"MarginAboveItsRange", {10, 10, 10, 10}, {640, 480}, 5, {0, 0, 30, 30}},
        WidenCase{"NegativeMargin", {10, 10, 10, 10}, {640, 480}, -1, {10, 10, 10, 10}},
        WidenCase{
            "MarginNotANumber", {10, 10, 10, 10}, {640, 480}, NOT_A_NUMBER, {10, 10, 10, 10}}),
    [](const auto& info) { return std::string(info.param.name); });

// A picture with detail everywhere, so that a change shows wherever it happens.
cv::Mat Noise(cv::Size size, int type, int seed)
{
    cv::Mat image(size, type);
    cv::RNG random(static_cast<std::uint64_t>(seed));
    random.fill(image, cv::RNG::UNIFORM, 0, CV_MAT_DEPTH(type) == CV_8U ? 256 : 65536);
    return image;
}

struct FormatCase
{
    int type;
    RedactStyle style;
};

class RedactFormatTest : public testing::TestWithParam<FormatCase>
{};

// Only the widened regions change, only their colours (the alpha stays), and nothing around
// the view that was given: the view lies inside a larger image whose border is compared too.
TEST_P(RedactFormatTest, ChangesTheWidenedRegionsOnly)
{
    const FormatCase& c = GetParam();
    const cv::Mat whole = Noise({90, 70}, c.type, 1);
    cv::Mat redacted = whole.clone();
    cv::Mat view = redacted(cv::Rect(5, 5, 80, 60));
    // one box inside, one reaching past the bottom right corner of the view
    const std::vector<cv::Rect> boxes = {{10, 10, 20, 8}, {70, 50, 30, 30}};
    Redact(view, boxes, {c.style});

    const std::vector<cv::Rect> regions = {{7, 8, 26, 12}, {65, 45, 15, 15}}; // in the view
    cv::Mat changed;
    cv::compare(whole.reshape(1), redacted.reshape(1), changed, cv::CMP_NE);
    const int channels = CV_MAT_CN(c.type);
    for (int y = 0; y < whole.rows; ++y)
        for (int x = 0; x < whole.cols * channels; ++x) {
            const cv::Point inView(x / channels - 5, y - 5);
            const bool inRegion = regions[0].contains(inView) || regions[1].contains(inView);
            const bool alpha = channels == 4 && x % 4 == 3;
            if (changed.at<std::uint8_t>(y, x) != 0) {
                ASSERT_TRUE(inRegion && !alpha) << "pixel " << x / channels << ", " << y;
            }
        }
    for (const cv::Rect& region : regions) {
        cv::Mat colours;
        cv::extractChannel(view(region), colours, 0);
        double low = 0, high = 0;
        cv::minMaxLoc(colours, &low, &high);
        const double full = CV_MAT_DEPTH(c.type) == CV_8U ? 255 : 65535;
        if (c.style == RedactStyle::Fill)
            EXPECT_EQ(high, 0);
        else // noise over the whole range is averaged to a narrow one
            EXPECT_LT(high - low, 0.5 * full);
    }
}

std::vector<FormatCase> FormatCases()
{
    std::vector<FormatCase> cases;
    for (const int type : {CV_8UC1, CV_8UC3, CV_8UC4, CV_16UC1, CV_16UC3, CV_16UC4})
        for (const RedactStyle style :
             {RedactStyle::Blur, RedactStyle::Pixelate, RedactStyle::Fill})
            cases.push_back({type, style});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Formats, RedactFormatTest, testing::ValuesIn(FormatCases()),
                         [](const auto& info) {
                             const int type = info.param.type;
                             return std::string(RedactStyleName(info.param.style)) +
                                    (CV_MAT_DEPTH(type) == CV_8U ? "8Bit" : "16Bit") +
                                    std::to_string(CV_MAT_CN(type)) + "Channels";
                         });

// Pictures a pixel thin and boxes of every shape near their edges are covered without a read
// or write outside (the sanitizer build runs this too).
TEST(RedactTest, CoversThinPicturesAndBoxesOfAnySize)
{
    const cv::Size sizes[] = {{1, 1}, {1, 7}, {7, 1}, {2, 2}, {3, 200}, {200, 3}};
    const cv::Rect boxes[] = {{0, 0, 1, 1},     {-3, -3, 5, 5},          {0, 0, 1000, 1000},
                              {2, 0, 1, 1},     {-1000, 0, 999, 1},      {0, 0, INT_MAX, INT_MAX},
                              {1, 1, 200, 200}, {INT_MIN, INT_MIN, 4, 4}};
    for (const cv::Size size : sizes)
        for (const RedactStyle style :
             {RedactStyle::Blur, RedactStyle::Pixelate, RedactStyle::Fill})
            for (const cv::Rect& box : boxes) {
                cv::Mat image = Noise(size, CV_8UC3, 2);
                Redact(image, {box}, {style, MAX_REDACT_MARGIN});
                EXPECT_EQ(image.size(), size);
            }
    cv::Mat image = Noise({7, 1}, CV_8UC1, 3);
    Redact(image, {{0, 0, 1000, 1000}}, {RedactStyle::Fill});
    EXPECT_EQ(cv::countNonZero(image), 0);
}

TEST(RedactTest, RefusesWhatItCannotCover)
{
    for (const int type : {CV_8UC2, CV_16SC1, CV_32FC3, CV_64FC1}) {
        cv::Mat image(10, 10, type, cv::Scalar::all(1));
        EXPECT_THROW(Redact(image, {{0, 0, 5, 5}}), std::invalid_argument) << type;
    }
    cv::Mat image = Noise({10, 10}, CV_8UC3, 4);
    for (const double margin : {-0.01, 1.01, NOT_A_NUMBER})
        EXPECT_THROW(Redact(image, {{0, 0, 5, 5}}, {RedactStyle::Blur, margin}),
                     std::invalid_argument);
    cv::Mat empty;
    EXPECT_NO_THROW(Redact(empty, {{0, 0, 5, 5}}));
}

TEST(RedactTest, RedactedLeavesItsInputAlone)
{
    const cv::Mat image = Noise({40, 30}, CV_8UC3, 5);
    const cv::Mat before = image.clone();
    const cv::Mat copy = Redacted(image, {{5, 5, 10, 10}}, {RedactStyle::Fill, 0});
    EXPECT_EQ(cv::norm(image, before, cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(copy(cv::Rect(5, 5, 10, 10)), cv::NORM_INF), 0);
    EXPECT_EQ(cv::countNonZero(copy.reshape(1) != image.reshape(1)), 10 * 10 * 3);
}

TEST(RedactTest, StylesHaveTheirNames)
{
    for (const RedactStyle style : {RedactStyle::Blur, RedactStyle::Pixelate, RedactStyle::Fill}) {
        RedactStyle named = RedactStyle::Fill;
        ASSERT_TRUE(RedactStyleByName(RedactStyleName(style), named));
        EXPECT_EQ(named, style);
    }
    RedactStyle style = RedactStyle::Blur;
    EXPECT_FALSE(RedactStyleByName("Blur", style));
    EXPECT_FALSE(RedactStyleByName("", style));
}

// The mosaic is made of cells half the region's shorter side wide, each of one colour.
TEST(RedactTest, PixelateLeavesCellsOfOneColour)
{
    cv::Mat image = Noise({100, 100}, CV_8UC1, 6);
    Redact(image, {{10, 20, 40, 20}}, {RedactStyle::Pixelate, 0});
    for (int y = 20; y < 40; y += 10)
        for (int x = 10; x < 50; x += 10) {
            double low = 0, high = 0;
            cv::minMaxLoc(image(cv::Rect(x, y, 10, 10)), &low, &high);
            EXPECT_EQ(low, high) << x << ", " << y;
        }
    EXPECT_NE(image.at<std::uint8_t>(20, 10), image.at<std::uint8_t>(20, 20));
}

// Lines of plate-like text on one textured background, drawn with the image library's font at
// `scale`; `box` holds every one of them.
std::vector<cv::Mat> TextLines(const std::vector<std::string>& texts, double scale, cv::Rect& box)
{
    const int thickness = std::max(1, static_cast<int>(std::lround(scale * 2)));
    cv::Size size;
    int baseline = 0;
    for (const std::string& text : texts) {
        const cv::Size one =
            cv::getTextSize(text, cv::FONT_HERSHEY_SIMPLEX, scale, thickness, &baseline);
        size = cv::Size(std::max(size.width, one.width), std::max(size.height, one.height));
    }
    const int pad = size.height * 2;
    cv::Mat background(size.height + baseline + 2 * pad, size.width + 2 * pad, CV_8UC3);
    for (int y = 0; y < background.rows; ++y) // a gradient, with a grain
        background.row(y).setTo(cv::Scalar(80 + y % 60, 140, 200 - y % 40));
    cv::Mat grain(background.size(), CV_8UC3);
    cv::RNG(7).fill(grain, cv::RNG::UNIFORM, 0, 30);
    background += grain;
    box = cv::Rect(pad, pad, size.width, size.height + baseline);
    cv::rectangle(background, box, cv::Scalar(235, 235, 235), cv::FILLED);
    std::vector<cv::Mat> lines;
    for (const std::string& text : texts) {
        lines.push_back(background.clone());
        cv::putText(lines.back(), text, cv::Point(pad, pad + size.height), cv::FONT_HERSHEY_SIMPLEX,
                    scale, cv::Scalar(20, 20, 20), thickness, cv::LINE_AA);
    }
    return lines;
}

const double TEXT_SCALES[] = {0.6, 1.2, 2.5, 5, 10};

// Blurred, two plates of different texts in the same place are the same picture but for a
// twentieth of the difference of the originals: what is left of a text cannot tell it from
// another, at any zoom. The region keeps no detail either.
TEST(RedactTest, BlurLeavesNoTraceOfTheCharacters)
{
    for (const double scale : TEXT_SCALES) {
        cv::Rect box;
        const std::vector<cv::Mat> lines = TextLines({"AB 123 CD", "XY 789 QW"}, scale, box);
        const cv::Mat& first = lines[0];
        const cv::Mat& second = lines[1];
        ASSERT_GT(cv::norm(first, second, cv::NORM_INF), 150);
        const cv::Mat a = Redacted(first, {box});
        const cv::Mat b = Redacted(second, {box});
        const cv::Rect region = WidenedBox(box, first.size());
        EXPECT_LE(cv::norm(a(region), b(region), cv::NORM_INF), 10) << "scale " << scale;
        // detail: how far each pixel is from the mean of its 3 x 3 neighbours
        cv::Mat gray, smooth, detail;
        cv::cvtColor(a(region), gray, cv::COLOR_BGR2GRAY);
        gray.convertTo(gray, CV_32F);
        cv::blur(gray, smooth, {3, 3}, {-1, -1}, cv::BORDER_REPLICATE);
        cv::absdiff(gray, smooth, detail);
        EXPECT_LT(cv::mean(detail)[0], 0.5) << "scale " << scale;
    }
}

// What an OCR program reads from `image`, on one line; nullopt without Debian's tesseract.
std::optional<std::string> Read(const cv::Mat& image)
{
    ScratchDir dir;
    const std::filesystem::path file = dir.path() / "text.png";
    cv::imwrite(file.string(), image);
    const test::ProcessResult result = test::RunProcess(
        "/usr/bin/tesseract", {file.string(), "stdout", "--psm", "7", "-l", "eng"}, dir.path());
    if (result.status != 0)
        return std::nullopt;
    std::string letters;
    for (const char c : result.out)
        if (std::isalnum(static_cast<unsigned char>(c)))
            letters += c;
    return letters;
}

// How many characters of `b` `a` holds in order.
std::size_t CommonSubsequence(const std::string& a, const std::string& b)
{
    std::vector<std::vector<std::size_t>> longest(a.size() + 1,
                                                  std::vector<std::size_t>(b.size() + 1, 0));
    for (std::size_t i = 1; i <= a.size(); ++i)
        for (std::size_t j = 1; j <= b.size(); ++j)
            longest[i][j] = a[i - 1] == b[j - 1] ? longest[i - 1][j - 1] + 1
                                                 : std::max(longest[i - 1][j], longest[i][j - 1]);
    return longest[a.size()][b.size()];
}

// The same claim, with a reader of text: it reads every original, and of a blurred one, at
// whatever zoom it is shown, not two of its characters in order (it may see a letter in the
// smooth shapes that are left).
TEST(RedactTest, BlurredTextReadsAsNothing)
{
    if (!std::filesystem::exists("/usr/bin/tesseract"))
        GTEST_SKIP() << "no /usr/bin/tesseract (Debian's tesseract-ocr)";
    for (const double scale : TEXT_SCALES) {
        if (scale < 1)
            continue; // too small for the reader before it is blurred
        cv::Rect box;
        const cv::Mat original = TextLines({"KL 472 HP"}, scale, box)[0];
        const std::optional<std::string> read = Read(original);
        ASSERT_TRUE(read);
        ASSERT_EQ(*read, "KL472HP") << "scale " << scale;
        const cv::Mat blurred = Redacted(original, {box});
        for (const double zoom : {1.0, 4.0}) {
            if (zoom * scale > 10)
                continue; // larger than the largest text, and slow to read
            cv::Mat shown;
            cv::resize(blurred, shown, {}, zoom, zoom, cv::INTER_CUBIC);
            const std::optional<std::string> blurredRead = Read(shown);
            ASSERT_TRUE(blurredRead);
            EXPECT_LT(CommonSubsequence(*blurredRead, "KL472HP"), 2u)
                << "scale " << scale << ", zoom " << zoom << ": " << *blurredRead;
        }
    }
}

} // namespace
} // namespace platelocate
