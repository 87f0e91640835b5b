/*
 * Table-driven checks of the AT reply helpers, each case printing its input on failure. They cover
 * whether a reply has ended and with which result, which lines lie between the info header and the
 * ending, and the number a field starts with.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flash/at_reply.h"

TEST(AtReply, Endings)
{
    struct Case {
        std::string reply;
        bool ended;
        at_result_t result;
    } cases[] = {
        {"\r\nOK\r\n", true, AT_RESULT_OK},
        {"\r\n+OTAGETINFO:\r\n0\r\n4096\r\n\r\nOK\r\n", true, AT_RESULT_OK},
        {"\r\nERROR\r\n", true, AT_RESULT_ERROR},
        {"\r\n+CME ERROR: 50", true, AT_RESULT_CME_ERROR},
        // OK is tested first, whatever came before it.
        {"\r\nERROR\r\n\r\nOK\r\n", true, AT_RESULT_OK},
        {std::string("\0\r\nOK\r\n", 7), true, AT_RESULT_OK},
        {"\r\nOK\r", false, AT_RESULT_TIMEOUT},
        {"OK\r\n", false, AT_RESULT_TIMEOUT},
        {"\r\nERROR", false, AT_RESULT_TIMEOUT},
        {"", false, AT_RESULT_TIMEOUT},
    };
    for (const Case& c : cases) {
        // Preset to AT_RESULT_TIMEOUT, which every unended case expects, so those cases pass
        // whether the call leaves it alone or writes that value.
        at_result_t result = AT_RESULT_TIMEOUT;
        EXPECT_EQ(at_reply_ending(c.reply, &result), c.ended) << c.reply;
        EXPECT_EQ(result, c.result) << c.reply;
    }
}

TEST(AtReply, InfoFields)
{
    struct Case {
        std::string reply;
        std::vector<std::string> fields;
    } cases[] = {
        {"\r\n+OTAGETINFO:\r\n0\r\n4096\r\n\r\nOK\r\n", {"0", "4096"}},
        {"+OTAGETINFO:\n128\r4096 bytes\r\n\r\nOK\r\n", {"128", "4096 bytes"}},
        // Only the text before the OK ending: one number stays one.
        {"\r\n+OTAGETINFO:\r\n0\r\n\r\nOK\r\n", {"0"}},
        {"\r\n+OTAGETINFO:\r\n\r\nOK\r\n", {}},
        {"\r\n\r\n\r\n", {}},
        {"", {}},
        {"\r\nfirst\r\nsecond\r\nthird", {"second", "third"}},
    };
    // The first line after the leading blank ones counts as the header and is dropped even without
    // a '+', as "first" is in the last case.
    for (const Case& c : cases) EXPECT_EQ(at_reply_fields(c.reply), c.fields) << c.reply;
}

TEST(AtReply, LeadingDecimal)
{
    struct Case {
        std::string text;
        uint64_t value;
    } cases[] = {
        {"4096", 4096},
        {"4096 bytes", 4096},
        {"12ab", 12},
        {"OK", 0},
        {"", 0},
        {"-5", 0},
        {" 7", 0},
        {"18446744073709551615", UINT64_MAX},
        {"18446744073709551616", UINT64_MAX},
        {"99999999999999999999999", UINT64_MAX},
    };
    // Overflow saturates: one past UINT64_MAX and a 23-digit number both give UINT64_MAX, while a
    // sign or a leading space gives 0.
    for (const Case& c : cases) EXPECT_EQ(leading_decimal(c.text), c.value) << c.text;
}
