/*
 * Checks how metadata is read from the bytes of an ONNX file and turned into a contract, two
 * stages that meet at a list of MetadataEntry. For the first, small encoders build protocol buffer
 * messages by hand, from varints up to nested entries, and ReadOnnxMetadata is held against what
 * went in or against its error text. For the second, Complete and WithLook give valid entries, and
 * the error cases alter one key among them. ContractOfFile runs both stages on model files. Both
 * report failure through an error string that is empty on success.
 */
#include "TestPaths.h"
#include "learned/Learned.h"
#include "platelocate/detector.hpp"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>

namespace platelocate {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Protocol buffer encoding, as far as these tests need it.
void Varint(Bytes& out, std::uint64_t value)
{
    // Seven bits go into a byte, lowest first, and the top bit says that more follow: 300 becomes
    // 0xac 0x02. The condition stands at the end so that 0 still gives one byte.
    do {
        out.push_back(static_cast<std::uint8_t>((value & 0x7f) | (value > 0x7f ? 0x80 : 0)));
        value >>= 7;
    } while (value != 0);
}

// The key that precedes a field's value. Field 14 with wire type 2 is 14 * 8 + 2 = 114, the single
// byte 0x72; from field 16 on the key takes two bytes, as for fields 30 and 31 below.
void Tag(Bytes& out, std::uint64_t field, std::uint64_t wire)
{
    Varint(out, field << 3 | wire);
}

// A length-delimited field (wire type 2): key, byte count, then the bytes themselves, be they text
// or a nested message.
void Piece(Bytes& out, std::uint64_t field, const Bytes& bytes)
{
    Tag(out, field, 2);
    Varint(out, bytes.size());
    out.insert(out.end(), bytes.begin(), bytes.end());
}

Bytes Text(const std::string& text)
{
    return {text.begin(), text.end()};
}

// The inside of one entry, key in field 1 and value in field 2, still without the outer key and
// length that Metadata puts before it.
Bytes Entry(const std::string& key, const std::string& value)
{
    Bytes entry;
    Piece(entry, 1, Text(key));
    Piece(entry, 2, Text(value));
    return entry;
}

// Messages joined end to end are one message again, because a message is nothing but its fields in
// a row.
Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// A message holding one entry, in field 14, where ONNX keeps its metadata. For "a" and "1" the
// bytes are 0x72 0x06, then 0x0a 0x01 'a' and 0x12 0x01 '1'.
Bytes Metadata(const std::string& key, const std::string& value)
{
    Bytes out;
    Piece(out, 14, Entry(key, value));
    return out;
}

// Pairs compare with == and print in failure messages; their order is that of the entries, so a
// comparison checks the order too.
std::vector<std::pair<std::string, std::string>> Pairs(const MetadataResult& result)
{
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const MetadataEntry& entry : result.entries)
        pairs.emplace_back(entry.key, entry.value);
    return pairs;
}

TEST(ReadOnnxMetadata, TakesTheEntriesAmongOtherFieldsInOrder)
{
    Bytes other;
    Tag(other, 1, 0); // ir_version
    Varint(other, 8);
    Piece(other, 2, Text("pytorch"));             // producer_name
    Piece(other, 7, Metadata("inside", "graph")); // a graph holding bytes that look like an entry
    Tag(other, 30, 1);                            // a 64-bit field
    // The filler is 0xff so that a reader which skips the wrong number of bytes takes it for a key
    // and goes astray.
    other.insert(other.end(), 8, 0xff);
    Tag(other, 31, 5); // a 32-bit field
    other.insert(other.end(), 4, 0xff);
    Bytes extra = Entry("b", "2"); // an entry with an unknown field of its own
    Tag(extra, 3, 0);
    Varint(extra, 300);
    Bytes withExtra;
    Piece(withExtra, 14, extra);
    // An entry without field 2: its value has to come out as the empty string, and the entry must
    // not be lost.
    Bytes keyOnly;
    Piece(keyOnly, 1, Text("c"));
    Bytes keyOnlyEntry;
    Piece(keyOnlyEntry, 14, keyOnly);
    // Entries stand both before and after the other fields, so the reader has to skip those and
    // carry on.
    const Bytes bytes = Concat({Metadata("a", "1"), other, withExtra, keyOnlyEntry});
    const MetadataResult result = ReadOnnxMetadata(bytes);
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(Pairs(result), (std::vector<std::pair<std::string, std::string>>{
                                 {"a", "1"}, {"b", "2"}, {"c", ""}}));
    EXPECT_TRUE(ReadOnnxMetadata({}).entries.empty());
}

TEST(ReadOnnxMetadata, RefusesBytesThatAreNoMessage)
{
    const Bytes good = Metadata("key", "value");
    struct Case
    {
        const char* name;
        Bytes bytes;
        const char* error;
    };
    // The good message begins 0x72 0x0c 0x0a 0x03: index 1 is the length of the entry (12) and
    // index 3 the length of its key (3). Either one becomes 127, still a single byte, so nothing
    // else moves.
    Bytes longEntry = good;
    longEntry[1] = 0x7f; // the entry claims more bytes than there are
    Bytes longKey = good;
    longKey[3] = 0x7f; // so does the key inside the entry
    Bytes group;
    Tag(group, 5, 3);
    Bytes wire6;
    Tag(wire6, 5, 6);
    // An entry one byte long whose only byte is a key with wire type 4, the end of a group. The
    // outer message is well formed, so the error has to come from inside the entry.
    Bytes entryGroup;
    Tag(entryGroup, 14, 2);
    Varint(entryGroup, 1);
    Tag(entryGroup, 4, 4);
    // A varint has at most ten bytes. Nine of them carry 63 bits, so the tenth may add only bit
    // 63, and 0x02 there overflows 64 bits. The plain text fails at its first letter: 't' is 0x74,
    // which reads as field 14 with wire type 4.
    const Case cases[] = {
        {"CutVarint", {0x08, 0x80}, "not a protocol buffer message"},
        {"ElevenByteVarint", Bytes(11, 0x80), "not a protocol buffer message"},
        {"TenthByteAboveOne", Concat({{0x08}, Bytes(9, 0xff), {0x02}}),
         "not a protocol buffer message"},
        {"FieldZero", {0x00, 0x01}, "not a protocol buffer message"},
        {"Group", group, "not a protocol buffer message"},
        {"WireTypeSix", wire6, "not a protocol buffer message"},
        {"CutFixed64", {0x09, 1, 2, 3}, "not a protocol buffer message"},
        {"CutFixed32", {0x0d, 1, 2}, "not a protocol buffer message"},
        {"EntryPastTheEnd", longEntry, "a damaged metadata entry"},
        {"KeyPastTheEntry", longKey, "a damaged metadata entry"},
        {"GroupInAnEntry", entryGroup, "a damaged metadata entry"},
        {"Text", Text("this is not a network\n"), "not a protocol buffer message"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReadOnnxMetadata(c.bytes).error, c.error) << c.name;
}

ContractResult ContractOfFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    // Reads the whole file. One that cannot be opened gives no bytes, so it shows up later as
    // missing entries and not here.
    const Bytes bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const MetadataResult metadata = ReadOnnxMetadata(bytes);
    // EXPECT and not ASSERT, since ASSERT can only be used in a function that returns void.
    EXPECT_EQ(metadata.error, "") << path;
    return ReadContract(metadata.entries);
}

TEST(ReadOnnxMetadata, ReadsTheContractsOfTheTestAndTheCommittedModels)
{
    const ContractResult tiny =
        ContractOfFile(test::SourceDir() / "tests" / "learned" / "data" / "tiny_plates.onnx");
    ASSERT_EQ(tiny.error, "");
    EXPECT_EQ(tiny.contract.inputMaxSide, 640);
    EXPECT_EQ(tiny.contract.outputStride, 8);
    EXPECT_FLOAT_EQ(tiny.contract.defaultMinScore, 0.45f);
    // the score chosen on validation is the library's default too
    const ContractResult committed = ContractOfFile(test::SourceDir() / "models" / "plates.onnx");
    ASSERT_EQ(committed.error, "");
    // Compared exactly, so changing the model's default or the library's constant alone fails
    // here.
    EXPECT_EQ(committed.contract.defaultMinScore, DEFAULT_MIN_SCORE);
    // a model written before the second look loads without it
    EXPECT_EQ(tiny.contract.lookCount, 0);
    EXPECT_GT(committed.contract.lookCount, 0);
}

// Valid entries without a second look. The last key is one the contract does not know, which must
// do no harm.
std::vector<MetadataEntry> Complete()
{
    return {{"input_max_side", "960"},
            {"input_min_side", "640"},
            {"input_multiple", "32"},
            {"output_stride", "8"},
            {"peak_window", "3"},
            {"overlap_iou", "0.4"},
            {"max_detections", "50"},
            {"score_floor", "0.05"},
            {"default_min_score", "0.5"},
            {"rounding", "half_up"},
            {"producer_note", "other keys are left alone"}};
}

// Adds the whole group of look keys, which must be given together or not at all. The window fits
// the rules for it: 192 and 96 are 6 and 3 times the multiple 32, and below 960.
std::vector<MetadataEntry> WithLook()
{
    std::vector<MetadataEntry> entries = Complete();
    entries.insert(entries.end(), {{"look_low", "0.4"},
                                   {"look_high", "0.8"},
                                   {"look_count", "3"},
                                   {"look_width", "192"},
                                   {"look_height", "96"},
                                   {"look_plate_width", "112"},
                                   {"look_min_zoom", "1.0"},
                                   {"look_max_zoom", "4.0"},
                                   {"look_match_iou", "0.5"}});
    return entries;
}

// A contract without the look keys is no error; a lookCount of 0 marks it.
TEST(ReadContract, TakesTheSecondLookOrNone)
{
    const ContractResult none = ReadContract(Complete());
    ASSERT_EQ(none.error, "");
    EXPECT_EQ(none.contract.lookCount, 0);
    const ContractResult read = ReadContract(WithLook());
    ASSERT_EQ(read.error, "");
    const ModelContract& c = read.contract;
    EXPECT_EQ(c.lookCount, 3);
    EXPECT_DOUBLE_EQ(c.lookLow, 0.4);
    EXPECT_DOUBLE_EQ(c.lookHigh, 0.8);
    EXPECT_EQ(c.lookWidth, 192);
    EXPECT_EQ(c.lookHeight, 96);
    EXPECT_EQ(c.lookPlateWidth, 112);
    EXPECT_DOUBLE_EQ(c.lookMinZoom, 1.0);
    EXPECT_DOUBLE_EQ(c.lookMaxZoom, 4.0);
    EXPECT_DOUBLE_EQ(c.lookMatchIou, 0.5);
}

TEST(ReadContract, TakesEveryNumber)
{
    const ContractResult read = ReadContract(Complete());
    ASSERT_EQ(read.error, "");
    const ModelContract& c = read.contract;
    EXPECT_EQ(c.inputMaxSide, 960);
    EXPECT_EQ(c.inputMinSide, 640);
    EXPECT_EQ(c.inputMultiple, 32);
    EXPECT_EQ(c.outputStride, 8);
    EXPECT_EQ(c.peakWindow, 3);
    EXPECT_DOUBLE_EQ(c.overlapIou, 0.4);
    EXPECT_EQ(c.maxDetections, 50);
    EXPECT_FLOAT_EQ(c.scoreFloor, 0.05f);
    EXPECT_FLOAT_EQ(c.defaultMinScore, 0.5f);
}

// One change to the entries of WithLook and the message it must lead to.
struct ContractCase
{
    const char* name;
    const char* key;
    const char* value; // nullptr: the key is left out; "twice": given a second time
    const char* error; // part of the message
    friend void PrintTo(const ContractCase& c, std::ostream* os) { *os << c.name; }
};

class ContractErrorTest : public testing::TestWithParam<ContractCase>
{};

// Starts from WithLook, so that a case can reach the look keys as well; the other entries stay
// valid and the error can only stem from the changed key.
TEST_P(ContractErrorTest, NamesTheKey)
{
    const ContractCase& c = GetParam();
    std::vector<MetadataEntry> entries;
    for (const MetadataEntry& entry : WithLook()) {
        if (entry.key != c.key)
            entries.push_back(entry);
        else if (c.value != nullptr && std::string(c.value) == "twice")
            entries.insert(entries.end(), 2, entry);
        else if (c.value != nullptr)
            entries.push_back({entry.key, c.value});
    }
    const ContractResult read = ReadContract(entries);
    // The error text of a case must not be empty, as an empty string is found in any message.
    EXPECT_NE(read.error.find(c.error), std::string::npos) << read.error;
}

// The numbers lie close to the limits, or break one rule alone: 36 is no multiple of 8, 200 is no
// multiple of 32, while 992 is 31 * 32 and fails only for being above 960. Case names become test
// names, so they must be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Entries, ContractErrorTest,
    testing::Values(
        ContractCase{"Missing", "overlap_iou", nullptr, "lacks overlap_iou"},
        ContractCase{"MissingRounding", "rounding", nullptr, "lacks rounding"},
        ContractCase{"Twice", "output_stride", "twice", "gives output_stride twice"},
        ContractCase{"NotANumber", "input_max_side", "large", "input_max_side \"large\""},
        ContractCase{"TrailingText", "input_max_side", "960px", "input_max_side \"960px\""},
        ContractCase{"Empty", "max_detections", "", "max_detections \"\""},
        ContractCase{"NotAnInteger", "peak_window", "3.0", "not an integer from 1 to 15"},
        ContractCase{"BelowItsRange", "input_max_side", "31", "from 32 to 16384"},
        ContractCase{"AboveItsRange", "score_floor", "1.01", "not a number from 0 to 1"},
        ContractCase{"NotANumberAtAll", "default_min_score", "nan", "default_min_score \"nan\""},
        ContractCase{"EvenWindow", "peak_window", "4", "peak_window 4, not an odd number"},
        ContractCase{"SmallerSideAboveTheLarger", "input_min_side", "961",
                     "input_min_side 961 is above its input_max_side 960"},
        ContractCase{"StrideNotDividingTheMultiple", "input_multiple", "36",
                     "input_multiple 36 is not a multiple of its output_stride 8"},
        ContractCase{"OtherRounding", "rounding", "half_even", "rounds half_up only"},
        ContractCase{"PartOfTheLook", "look_height", nullptr, "lacks look_height but gives look_"},
        ContractCase{"LookTwice", "look_count", "twice", "gives look_count twice"},
        ContractCase{"LooksAboveTheLimit", "look_count", "101", "not an integer from 0 to 100"},
        ContractCase{"LookBandOutOfOrder", "look_low", "0.9",
                     "look_low 0.9 is above its look_high 0.8"},
        ContractCase{"LookWindowOffTheMultiple", "look_width", "200",
                     "look window 200 x 96 is not made of multiples of 32 up to 960"},
        ContractCase{"LookWindowAboveTheLargestInput", "look_height", "992", "up to 960"},
        ContractCase{"LookWithoutZoom", "look_min_zoom", "0", "look zooms 0 to 4 are not above 0"},
        ContractCase{"LookZoomsOutOfOrder", "look_max_zoom", "0.5", "look zooms 1 to 0.5"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace platelocate
