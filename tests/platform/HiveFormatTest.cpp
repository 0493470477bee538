#include "platform/Registry.h"
#include "platform/registry/HiveFormat.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

using zeva::registry::Key;
using zeva::registry::ParseError;
using zeva::registry::ParseHive;

struct BadCase {
    const char* text;
    size_t line;
};

class HiveFormatRefuses : public testing::TestWithParam<BadCase> { };

TEST_P(HiveFormatRefuses, BrokenFilesWithTheLineAtFault)
{
    Key root;
    ParseError error;
    EXPECT_FALSE(ParseHive(GetParam().text, root, &error)) << GetParam().text;
    EXPECT_EQ(error.line, GetParam().line) << error.message;
    EXPECT_FALSE(error.message.empty());
    EXPECT_TRUE(root.children.empty() && root.values.empty()) << "a refused file must leave nothing behind";
}

INSTANTIATE_TEST_SUITE_P(Cases, HiveFormatRefuses,
    testing::Values(BadCase { "[Software]\n", 1 },                 // no magic line
        BadCase { "ZEVA-REGISTRY 2\n", 1 },                        // unknown version
        BadCase { "ZEVA-REGISTRY 1\n\"v\"=dword:00000001\n", 2 },  // value outside a key
        BadCase { "ZEVA-REGISTRY 1\n[Software\n", 2 },
        BadCase { "ZEVA-REGISTRY 1\n[Soft\\\\ware]\n", 2 },  // empty key name
        BadCase { "ZEVA-REGISTRY 1\n[\\Software]\n", 2 }, BadCase { "ZEVA-REGISTRY 1\n[a]\n\"v\"=sz:\"open\n", 3 },
        BadCase { "ZEVA-REGISTRY 1\n[a]\n\"v\"=sz:\"x\" trailing\n", 3 },
        BadCase { "ZEVA-REGISTRY 1\n[a]\n\"v\"=sz:\"\\q\"\n", 3 },
        BadCase { "ZEVA-REGISTRY 1\n[a]\n\"v\"=sz:\"\\x4\"\n", 3 },
        BadCase { "ZEVA-REGISTRY 1\n[a]\n\"v\"=dword:0001\n", 3 },
        BadCase { "ZEVA-REGISTRY 1\n[a]\n\"v\"=dword:0000000g\n", 3 },
        BadCase { "ZEVA-REGISTRY 1\n[a]\n\"v\"=hex(3):0,1\n", 3 },
        BadCase { "ZEVA-REGISTRY 1\n[a]\n\"v\"=hex(3):01,\n", 3 },
        BadCase { "ZEVA-REGISTRY 1\n[a]\n\"v\"=hex():01\n", 3 }, BadCase { "ZEVA-REGISTRY 1\n[a]\n\"v\"=qword:1\n", 3 },
        BadCase { "ZEVA-REGISTRY 1\n[a]\n\"\"=sz:\"use @ for the default\"\n", 3 },
        BadCase { "ZEVA-REGISTRY 1\n[a]\nv=sz:\"unquoted\"\n", 3 },
        // Sections that go on from the one before are checked alike.
        BadCase { "ZEVA-REGISTRY 1\n[a]\n[a\\]\n", 3 }, BadCase { "ZEVA-REGISTRY 1\n[a]\n[a\\\\b]\n", 3 },
        BadCase { "ZEVA-REGISTRY 1\n[a\\b]\n[a\\b\\c\x01]\n", 3 }));

TEST(HiveFormat, AcceptsTheFormsPeopleWriteByHand)
{
    const char* text = "; a comment\n"
                       "\n"
                       "   ZEVA-REGISTRY 1   \r\n"
                       "[Software\\Orvune]\r\n"
                       "  \"Name\"=sz:\"tab\\there \\\"q\\\" \\x41\"  \n"
                       "\"N\"=dword:DEADbeef\n"
                       "@=hex(0):\n"
                       "[software\\ORVUNE\\Sub]\n"
                       "[Software\\Orvune]\n"
                       "\"name\"=sz:\"later wins\"\n";
    Key root;
    ParseError error;
    ASSERT_TRUE(ParseHive(text, root, &error)) << error.line << ": " << error.message;
    const Key& orvune = *root.children.at("software")->children.at("orvune");
    EXPECT_EQ(orvune.name, "Orvune");
    ASSERT_EQ(orvune.children.size(), 1u) << "repeated sections are one key";
    EXPECT_EQ(
        orvune.values.at("name").data, (std::vector<uint8_t> { 'l', 'a', 't', 'e', 'r', ' ', 'w', 'i', 'n', 's', 0 }));
    EXPECT_EQ(orvune.values.at("n").type, REG_DWORD);
    EXPECT_EQ(orvune.values.at("n").data, (std::vector<uint8_t> { 0xEF, 0xBE, 0xAD, 0xDE }))
        << "dwords are little-endian bytes";
    EXPECT_EQ(orvune.values.at("").type, REG_NONE);
    EXPECT_TRUE(orvune.values.at("").data.empty());
    // An empty file is an empty hive, not a damaged one.
    EXPECT_TRUE(ParseHive("", root, &error));
    EXPECT_TRUE(ParseHive("; only a comment\n", root, &error));
}

TEST(HiveFormat, DeepTreesReadAsWrittenAndNoDeeperThanAllowed)
{
    // A chain as deep as allowed, written (one section per level, each
    // extending the one before) and read back.
    Key root;
    Key* key = &root;
    for (size_t depth = 1; depth <= zeva::registry::kMaxKeyDepth; ++depth) {
        auto& child = key->children["k" + std::to_string(depth % 7)];
        child = std::make_unique<Key>();
        child->name = "K" + std::to_string(depth % 7);
        key = child.get();
    }
    key->values["v"] = zeva::registry::Value { "V", REG_DWORD, { 1, 0, 0, 0 } };
    const std::string once = zeva::registry::SerializeHive(root);
    Key again;
    ParseError error;
    ASSERT_TRUE(ParseHive(once, again, &error)) << error.line << ": " << error.message;
    EXPECT_EQ(zeva::registry::SerializeHive(again), once);
    // One level more is refused, whether the section goes on from the one
    // before or spells its path from the root in other case.
    std::string path = "[K1";
    for (size_t depth = 2; depth <= zeva::registry::kMaxKeyDepth; ++depth) path += "\\K" + std::to_string(depth % 7);
    for (const std::string& deeper : { path + "\\x]\n", "[k1" + path.substr(3) + "\\x]\n" }) {
        EXPECT_FALSE(ParseHive(once + deeper, again, &error));
        EXPECT_EQ(error.message, "keys nested too deep");
    }
    // Sections in any order and case name the same keys.
    ASSERT_TRUE(ParseHive("ZEVA-REGISTRY 1\n[A]\n[a\\B]\n[]\n[A\\b\\C]\n[a\\B\\c\\D]\n", again, &error));
    ASSERT_EQ(again.children.size(), 1u);
    const Key& b = *again.children.at("a")->children.at("b");
    ASSERT_EQ(b.children.size(), 1u);
    EXPECT_EQ(b.children.at("c")->children.count("d"), 1u);
}

TEST(HiveFormat, SeedsOfTheFuzzTargetRoundTrip)
{
    for (const char* seed : { "preferences.reg", "machine.reg", "kinds.reg" }) {
        std::ifstream in(std::string(ZEVA_FUZZ_CORPUS) + "/" + seed, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        Key root;
        ParseError error;
        ASSERT_TRUE(ParseHive(text.str(), root, &error)) << seed << ":" << error.line << ": " << error.message;
        const std::string once = zeva::registry::SerializeHive(root);
        Key again;
        ASSERT_TRUE(ParseHive(once, again, &error)) << once;
        EXPECT_EQ(zeva::registry::SerializeHive(again), once);
    }
}

}  // namespace
