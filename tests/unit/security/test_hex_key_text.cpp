// A key file of hexadecimal text: the key it holds, white space at its end left out,
// and the texts that hold no key.
#include <gtest/gtest.h>

#include <string>

#include "security/hex_key_text.h"
#include "unit/support/bytes.h"

namespace {

TEST(HexKeyText, KeyWithoutTrailingWhiteSpace)
{
    const std::string k16 = "000102030405060708090a0B0c0d0e0f";
    const std::string k128(256, 'a');
    struct Case {
        std::string text;
        std::string key_hex;  // empty: refused
        const char* reason;
    } cases[] = {
        {k16, "000102030405060708090a0b0c0d0e0f", ""},
        // As `openssl rand -hex 16 >k.hex` and `echo` write it, and an editor on another system.
        {k16 + "\n", "000102030405060708090a0b0c0d0e0f", ""},
        {k16 + "\r\n", "000102030405060708090a0b0c0d0e0f", ""},
        {k16 + " \t\n\n\v\f", "000102030405060708090a0b0c0d0e0f", ""},
        {k128 + "\n", std::string(256, 'a'), ""},
        {std::string(k128 + "\n").append(300, ' '), std::string(256, 'a'), ""},
        {k128 + "aa", "", "holds 258 characters of key text, a key is at most 256 hexadecimal characters"},
        {"", "", "holds no key in hexadecimal text"},
        {"\n", "", "holds no key in hexadecimal text"},
        // White space elsewhere is no part of a key's text.
        {" " + k16, "", "holds no key in hexadecimal text"},
        {"0001 0203\n", "", "holds no key in hexadecimal text"},
        {"abc\n", "", "holds no key in hexadecimal text"},
        {"this is no key\n", "", "holds no key in hexadecimal text"},
        {std::string("00\0" "11\n", 6), "", "holds no key in hexadecimal text"},
    };
    for (const Case& c : cases) {
        uint8_t key[HEX_KEY_TEXT_MAX];
        int key_len = -1;
        testing::internal::CaptureStdout();
        Status read = read_hex_key_text(reinterpret_cast<const uint8_t*>(c.text.data()), c.text.size(), key, &key_len);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(read.ok(), !c.key_hex.empty()) << c.text;
        if (read.ok()) {
            EXPECT_EQ(hex_of(slice(key, static_cast<size_t>(key_len))), c.key_hex) << c.text;
        } else {
            EXPECT_EQ(read.reason, c.reason) << c.text;
            EXPECT_EQ(key_len, 0) << c.text;
        }
    }
}

}  // namespace
