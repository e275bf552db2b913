#include "read/Read.h"

#include <gtest/gtest.h>

namespace platelocate {
namespace {

// Protocol buffer bytes written by hand: a tag, then the field's value.
std::string Varint(std::uint64_t value)
{
    std::string bytes;
    do {
        bytes += static_cast<char>((value & 0x7f) | (value > 0x7f ? 0x80 : 0));
        value >>= 7;
    } while (value != 0);
    return bytes;
}

std::string Field(int number, const std::string& contents) // length-delimited
{
    return Varint(static_cast<std::uint64_t>(number) << 3 | 2) + Varint(contents.size()) + contents;
}

std::string Entry(const std::string& key, const std::string& value)
{
    return Field(14, Field(1, key) + Field(2, value));
}

bool Read(const std::string& bytes, std::map<std::string, std::string>& metadata)
{
    return ReadModelMetadata(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(),
                             metadata);
}

TEST(ReadModelMetadata, ReadsTheEntriesAmongFieldsOfEveryWireType)
{
    const std::string bytes = Varint(1 << 3 | 0) + Varint(8) +   // ir_version
                              Entry("a", "1") +                  //
                              Field(7, std::string(300, 'g')) +  // a graph, skipped unread
                              Varint(9 << 3 | 1) + "12345678" +  // a 64-bit field
                              Varint(9 << 3 | 5) + "1234" +      // a 32-bit field
                              Entry("b", "") + Entry("a", "2") + // the later "a" stays
                              Field(14, Field(1, "c") + Varint(3 << 3) + Varint(5)); // extra field
    std::map<std::string, std::string> metadata;
    ASSERT_TRUE(Read(bytes, metadata));
    EXPECT_EQ(metadata, (std::map<std::string, std::string>{{"a", "2"}, {"b", ""}, {"c", ""}}));
    ASSERT_TRUE(Read("", metadata));
    EXPECT_TRUE(metadata.empty());
}

TEST(ReadModelMetadata, RefusesBytesThatAreNoProtocolBuffer)
{
    const std::string entry = Entry("key", "value");
    const std::string cases[] = {
        entry.substr(0, entry.size() - 1),                 // the entry cut short
        Field(7, "graph").substr(0, 4),                    // a field longer than the bytes
        Varint(7 << 3 | 2) + "\xff\xff\xff\xff\x0f",       // a length past the end
        Varint(1 << 3) + std::string(10, '\x80') + "\x01", // a varint of eleven bytes
        Varint(1 << 3 | 3),                                // a group
        Varint(1 << 3 | 1) + "1234",                       // a 64-bit field cut short
        Field(14, Field(1, "key") + "\x80"),               // a bad field inside an entry
    };
    for (const std::string& bytes : cases) {
        std::map<std::string, std::string> metadata;
        EXPECT_FALSE(Read(bytes, metadata)) << testing::PrintToString(bytes);
    }
}

std::map<std::string, std::string> GoodMetadata()
{
    return {{"input_width", "128"},  {"input_height", "32"},   {"input_channels", "3"},
            {"pixel_scale", "0.5"},  {"pixel_offset", "-1.5"}, {"margin_x", "0.1"},
            {"margin_y", "0.25"},    {"alphabet", "AB12"},     {"blank", "2"},
            {"unrelated", "ignored"}};
}

TEST(ContractFromMetadata, ReadsEveryNumber)
{
    ReaderContract contract;
    ASSERT_EQ(ContractFromMetadata(GoodMetadata(), contract), "");
    EXPECT_EQ(contract.inputWidth, 128);
    EXPECT_EQ(contract.inputHeight, 32);
    EXPECT_EQ(contract.inputChannels, 3);
    EXPECT_EQ(contract.pixelScale, 0.5);
    EXPECT_EQ(contract.pixelOffset, -1.5);
    EXPECT_EQ(contract.marginX, 0.1);
    EXPECT_EQ(contract.marginY, 0.25);
    EXPECT_EQ(contract.classes, "AB_12");
    EXPECT_EQ(contract.blank, 2);
}

struct BadContractCase
{
    const char* key;
    const char* value; // nullptr: the key is missing
    const char* message;
};

TEST(ContractFromMetadata, SaysWhichValueIsMissingOrWrong)
{
    const BadContractCase cases[] = {
        {"input_width", nullptr, "no \"input_width\" in its metadata"},
        {"input_width", "0", "its \"input_width\" is \"0\", want an integer from 1 to 1024"},
        {"input_height", "32.5", "its \"input_height\" is \"32.5\""},
        {"input_height", " 32", "its \"input_height\" is \" 32\""},
        {"input_channels", "2", "its \"input_channels\" is 2, want 1 or 3"},
        {"input_channels", "4", "its \"input_channels\" is \"4\""},
        {"pixel_scale", "", "its \"pixel_scale\" is \"\", want a number"},
        {"pixel_offset", "nan", "its \"pixel_offset\" is \"nan\""},
        {"margin_x", "-0.1", "its \"margin_x\" is \"-0.1\""},
        {"margin_y", "2.5", "its \"margin_y\" is \"2.5\""},
        {"alphabet", "", "its \"alphabet\" is empty"},
        {"alphabet", "ABA", "its \"alphabet\" is \"ABA\", want distinct A-Z and 0-9"},
        {"alphabet", "ab", "its \"alphabet\" is \"ab\""},
        {"blank", "5", "its \"blank\" is \"5\", want an integer from 0 to 4"},
        {"blank", nullptr, "no \"blank\""},
    };
    for (const BadContractCase& c : cases) {
        std::map<std::string, std::string> metadata = GoodMetadata();
        if (c.value == nullptr)
            metadata.erase(c.key);
        else
            metadata[c.key] = c.value;
        ReaderContract contract;
        contract.inputWidth = 7;
        const std::string error = ContractFromMetadata(metadata, contract);
        EXPECT_NE(error.find(c.message), std::string::npos) << c.key << ": " << error;
        EXPECT_EQ(contract.inputWidth, 7) << c.key << ": the contract is left alone";
    }
}

} // namespace
} // namespace platelocate
