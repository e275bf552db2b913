/*
 * Tests how the key and value texts of a model's metadata become a ReaderContract, with no model
 * file involved. Both tests start from one valid set, turn it into the entry list that
 * ContractFromMetadata takes, and change it where needed. An empty return value means success;
 * otherwise it is the message, and the contract passed in must be unchanged.
 */
#include "read/Read.h"

#include <gtest/gtest.h>

namespace platelocate {
namespace {

// A map holds a key once and gives the entries in key order, so a test of repeated keys has to add
// them to the vector afterwards.
std::vector<MetadataEntry> Entries(const std::map<std::string, std::string>& metadata)
{
    std::vector<MetadataEntry> entries;
    for (const auto& [key, value] : metadata)
        entries.push_back({key, value});
    return entries;
}

// A valid set that each bad case spoils in one key. The unrelated key is there to show that
// unknown keys do no harm.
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
    ASSERT_EQ(ContractFromMetadata(Entries(GoodMetadata()), contract), "");
    EXPECT_EQ(contract.inputWidth, 128);
    EXPECT_EQ(contract.inputHeight, 32);
    EXPECT_EQ(contract.inputChannels, 3);
    EXPECT_EQ(contract.pixelScale, 0.5);
    EXPECT_EQ(contract.pixelOffset, -1.5);
    // 0.1 has no exact binary form, so this holds only if the text is parsed to the same double as
    // the literal; a float would differ.
    EXPECT_EQ(contract.marginX, 0.1);
    EXPECT_EQ(contract.marginY, 0.25);
    // The blank takes index 2 of the classes, shown as '_', and moves the characters from there on
    // up by one: '1' goes from index 2 to 3.
    EXPECT_EQ(contract.classes, "AB_12");
    EXPECT_EQ(contract.blank, 2);
    // a key given twice: the later entry counts
    std::vector<MetadataEntry> twice = Entries(GoodMetadata());
    // Tries both orders: 64 stands before the valid 128 and loses, while 16 stands behind the
    // valid 32 and wins.
    twice.insert(twice.begin(), {"input_width", "64"});
    twice.push_back({"input_height", "16"});
    ASSERT_EQ(ContractFromMetadata(twice, contract), "");
    EXPECT_EQ(contract.inputWidth, 128);
    EXPECT_EQ(contract.inputHeight, 16);
}

struct BadContractCase
{
    const char* key;
    const char* value; // nullptr: the key is missing
    const char* message;
};

TEST(ContractFromMetadata, SaysWhichValueIsMissingOrWrong)
{
    // Messages are fragments. The alphabet has 4 characters and the blank adds a class, so its
    // index runs from 0 to 4 and 5 is the first one refused.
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
        // A marker that differs from the valid 128, so a contract filled in before a later key
        // fails would show.
        contract.inputWidth = 7;
        const std::string error = ContractFromMetadata(Entries(metadata), contract);
        EXPECT_NE(error.find(c.message), std::string::npos) << c.key << ": " << error;
        EXPECT_EQ(contract.inputWidth, 7) << c.key << ": the contract is left alone";
    }
}

} // namespace
} // namespace platelocate
