#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include "image/yaml_value.h"

namespace {

// Result of reading `key` from the one-line YAML map `doc`: "absent", "error" or the value.
template <typename T>
std::string read_as(const std::string& doc, const std::string& key = "v")
{
    YAML::Node node = YAML::Load(doc);
    T out{};
    try {
        if (!getYamlValue(node, key, out)) return "absent";
    } catch (const YamlValueError&) {
        return "error";
    }
    if constexpr (std::is_same_v<T, std::string>)
        return out;
    else
        return std::to_string(out);
}

}  // namespace

TEST(YamlValue, Unsigned32)
{
    struct Case {
        const char* doc;
        const char* expected;
    } cases[] = {
        {"v: 0x10010000", "268500992"}, {"v: 268500992", "268500992"}, {"v: 010", "8"}, {"v: 0", "0"},
        {"v: 0XfF", "255"},           {"v: 0xFFFFFFFF", "4294967295"}, {"v: 0x100000000", "error"},
        {"v: 4294967296", "error"},   {"v: -1", "error"},   {"v: +1", "error"},  {"v: 08", "error"},
        {"v: 12abc", "error"},        {"v: '  12'", "error"}, {"v: 0x", "error"}, {"v: ''", "error"},
        {"v: [1, 2]", "error"},       {"v: {a: 1}", "error"}, {"v:", "absent"},   {"w: 1", "absent"},
    };
    for (const Case& c : cases) EXPECT_EQ(read_as<uint32_t>(c.doc), c.expected) << c.doc;
}

TEST(YamlValue, Unsigned64AndInt)
{
    EXPECT_EQ(read_as<uint64_t>("v: 0x100000000"), "4294967296");
    EXPECT_EQ(read_as<uint64_t>("v: 0xFFFFFFFFFFFFFFFF"), "18446744073709551615");
    EXPECT_EQ(read_as<uint64_t>("v: 0x10000000000000000"), "error");
    EXPECT_EQ(read_as<int>("v: -3"), "-3");
    EXPECT_EQ(read_as<int>("v: -0x10"), "-16");
    EXPECT_EQ(read_as<int>("v: 2147483647"), "2147483647");
    EXPECT_EQ(read_as<int>("v: -2147483648"), "-2147483648");
    EXPECT_EQ(read_as<int>("v: 2147483648"), "error");
    EXPECT_EQ(read_as<int>("v: --1"), "error");
    EXPECT_EQ(read_as<int>("v: four"), "error");
}

TEST(YamlValue, BoolWords)
{
    for (const char* word : {"y", "Y", "yes", "Yes", "YES", "true", "True", "TRUE", "on", "On", "ON"})
        EXPECT_EQ(read_as<bool>(std::string("v: ") + word), "1") << word;
    for (const char* word : {"n", "N", "no", "No", "NO", "false", "False", "FALSE", "off", "Off", "OFF"})
        EXPECT_EQ(read_as<bool>(std::string("v: ") + word), "0") << word;
    for (const char* word : {"1", "0", "tRUE", "yEs", "enable", "''"})
        EXPECT_EQ(read_as<bool>(std::string("v: ") + word), "error") << word;
}

TEST(YamlValue, TextAndNodesWithoutKeys)
{
    EXPECT_EQ(read_as<std::string>("v: 0x10"), "0x10");
    EXPECT_EQ(read_as<std::string>("v: 'quoted text'"), "quoted text");
    EXPECT_EQ(read_as<std::string>("v: [a]"), "error");
    EXPECT_EQ(read_as<std::string>("- v: 1"), "absent");  // a sequence has no keys
    EXPECT_EQ(read_as<std::string>("just text"), "absent");
}

TEST(YamlValue, DiffSettingsSayHowManyKeysWerePresent)
{
    struct Case {
        const char* doc;
        int keys;
        int ram_buf, flash_buf, flash_sector;
        const char* diff_mode;
        int double_control;
    } cases[] = {
        {"{}", 0, 50, 4, 0, "010", 0},
        {"{ram_buf: 64, diff_mode: '11'}", 2, 64, 4, 0, "11", 0},
        {"{ram_buf: 64, flash_buf: 8, flash_sector: 0x1000, diff_mode: '1', double_control: 1}", kAllDiffKeys, 64, 8,
         4096, "1", 1},
        {"5", kNoDiffMap, 50, 4, 0, "010", 0},
        {"[ram_buf]", kNoDiffMap, 50, 4, 0, "010", 0},
    };
    for (const Case& c : cases) {
        diff_param_t p;
        EXPECT_EQ(readDiffParam(YAML::Load(c.doc), p), c.keys) << c.doc;
        EXPECT_EQ(p.ram_buf, c.ram_buf) << c.doc;
        EXPECT_EQ(p.flash_buf, c.flash_buf) << c.doc;
        EXPECT_EQ(p.flash_sector, c.flash_sector) << c.doc;
        EXPECT_EQ(p.diff_mode, c.diff_mode) << c.doc;
        EXPECT_EQ(p.double_control, c.double_control) << c.doc;
    }
    diff_param_t p;
    EXPECT_EQ(readDiffParam(YAML::Load("chip: x")["diff"], p), kNoDiffMap) << "no such key";
    EXPECT_THROW(readDiffParam(YAML::Load("{flash_buf: lots}"), p), YamlValueError);
    // The mode text is bits, one per mode: other characters and more digits are refused.
    for (const char* mode : {"'012'", "'0x1'", "'00010'", "''", "10000000000000000000000000000000001"}) {
        try {
            readDiffParam(YAML::Load(std::string("{diff_mode: ") + mode + "}"), p);
            ADD_FAILURE() << mode;
        } catch (const YamlValueError& e) {
            EXPECT_NE(std::string(e.what()).find("must be 1 to 4 binary digits, one per mode"), std::string::npos)
                << e.what();
        }
    }
}
