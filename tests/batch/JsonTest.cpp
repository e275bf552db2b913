/*
 * Fixes the exact text that the result writers produce: JSON strings and numbers, percent
 * encoding, Base64, HTML escapes and the JSON line for one photo. The string cases form a table
 * run by one parameterized test, and the other helpers have tests of their own. The photo line
 * comes last, as it puts strings, numbers and boxes together in one record.
 */
#include "results/Json.h"

#include "batch/Report.h"
#include "results/Outcome.h"

#include <gtest/gtest.h>

namespace platelocate {
namespace {

struct JsonCase
{
    const char* name;
    // A std::string, so that a row can hold a zero byte by giving its length; a bare literal would
    // end there.
    std::string text;
    std::string json;
    // Whether the text is valid UTF-8 before any replacement.
    bool utf8;
    friend void PrintTo(const JsonCase& c, std::ostream* os) { *os << c.name; }
};

class JsonStringTest : public testing::TestWithParam<JsonCase>
{};

TEST_P(JsonStringTest, EscapesAndReplaces)
{
    const JsonCase& c = GetParam();
    EXPECT_EQ(JsonString(c.text), c.json);
    EXPECT_EQ(IsValidUtf8(c.text), c.utf8);
}

// Every byte that cannot be decoded becomes its own U+FFFD, written EF BF BD: the overlong C0 AF
// gives two and the surrogate ED A0 80 gives three. DEL is escaped too, although JSON does not
// demand it.
INSTANTIATE_TEST_SUITE_P(
    Texts, JsonStringTest,
    testing::Values(
        JsonCase{"Plain", "eu/eu1.jpg", "\"eu/eu1.jpg\"", true},
        JsonCase{"QuoteAndBackslash", "a\"b\\c", "\"a\\\"b\\\\c\"", true},
        JsonCase{"NamedControls", "\n\r\t\b\f", "\"\\n\\r\\t\\b\\f\"", true},
        JsonCase{"OtherControls", std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\\u007f\"",
                 true},
        JsonCase{"Nul", std::string("a\0b", 3), "\"a\\u0000b\"", true},
        JsonCase{"SlashAndSpaceStay", "a/b c", "\"a/b c\"", true},
        JsonCase{"MultibytePassesThrough", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
                 "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\"", true},
        JsonCase{"Latin1Byte", "caf\xE9.jpg", "\"caf\xEF\xBF\xBD.jpg\"", false},
        JsonCase{"LoneContinuation", "\x80", "\"\xEF\xBF\xBD\"", false},
        JsonCase{"Overlong", "\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\"", false},
        JsonCase{"Surrogate", "\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"", false},
        JsonCase{"PastTheLastCodePoint", "\xF4\x90\x80\x80",
                 "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"", false},
        JsonCase{"TruncatedAtTheEnd", "a\xE2\x82", "\"a\xEF\xBF\xBD\xEF\xBF\xBD\"", false},
        JsonCase{"LastCodePoint", "\xF4\x8F\xBF\xBF", "\"\xF4\x8F\xBF\xBF\"", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PercentEncodedTest, KeepsPrintableAsciiAndEncodesTheRest)
{
    // The percent sign must itself be encoded, or a name that contains %25 could not be told from
    // an encoded one.
    EXPECT_EQ(PercentEncoded("caf\xE9 100%.jpg"), "caf%E9 100%25.jpg");
    EXPECT_EQ(PercentEncoded(std::string("\n\0\x7f~", 4)), "%0A%00%7F~");
}

TEST(JsonNumberTest, ReadsBackExactly)
{
    EXPECT_EQ(JsonNumber(0.5), "0.5");
    EXPECT_EQ(JsonNumber(0), "0");
    EXPECT_EQ(JsonNumber(1), "1");
    // A third has no short decimal form, so this fails if too few digits are written.
    EXPECT_EQ(std::stod(JsonNumber(1.0 / 3.0)), 1.0 / 3.0);
    EXPECT_EQ(FixedNumber(4.6, 3), "4.600");
}

TEST(Base64Test, EncodesEveryPaddingLength)
{
    // Three bytes make four characters; one byte left over ends in two equals signs, two bytes in
    // one. FF FE 00 splits into 63, 63, 56 and 0, which reaches the slash at the alphabet's end.
    const std::vector<std::pair<std::string, std::string>> vectors = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string("\xff\xfe\x00", 3), "//4A"}};
    for (const auto& [bytes, text] : vectors)
        EXPECT_EQ(Base64(std::vector<std::uint8_t>(bytes.begin(), bytes.end())), text) << text;
}

TEST(HtmlEscapedTest, EscapesMarkupAndReplacesBadBytes)
{
    EXPECT_EQ(HtmlEscaped("<a href=\"x\">'&'</a>"),
              "&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;");
    EXPECT_EQ(HtmlEscaped("caf\xE9"), "caf\xEF\xBF\xBD");
}

// Every rejected candidate carries its box (null for a group without members, whose rectangle
// is empty); a ground truth naming another file says so.
TEST(PhotoJsonLineTest, RejectedBoxesAndTruthFileMismatch)
{
    PhotoOutcome outcome;
    outcome.file = "car.jpg";
    outcome.result.width = 800;
    outcome.result.height = 600;
    // The edges are inclusive: left 90 and right 190 give width 190 - 90 + 1 = 101, and 195 to 225
    // gives height 31. The second candidate has its left edge at 800 and its right at 0, an empty
    // rectangle, so its box is null.
    outcome.result.candidates = {{1, 5, true, 90, 190, 225, 195, RejectionReason::NotPlateShaped},
                                 {2, 0, false, 800, 0, 0, 600, RejectionReason::TooFewMembers}};
    outcome.truthAsked = true;
    outcome.truth.present = true;
    outcome.truth.fileMismatch = true;
    // Comparing the whole line also fixes the order of the keys and the closing newline.
    EXPECT_EQ(PhotoJsonLine(outcome),
              "{\"file\":\"car.jpg\",\"width\":800,\"height\":600,\"rough_candidates\":1,"
              "\"plates\":[],\"rejected\":[{\"group\":1,\"members\":5,\"stage\":\"refinement\","
              "\"reason\":\"not_plate_shaped\",\"box\":{\"x\":90,\"y\":195,\"width\":101,"
              "\"height\":31}},{\"group\":2,\"members\":0,\"stage\":\"grouping\",\"reason\":"
              "\"too_few_members\",\"box\":null}],\"truth\":[],\"truth_file_mismatch\":true,"
              "\"ms\":0.0}\n");
}

} // namespace
} // namespace platelocate
