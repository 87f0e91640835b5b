/*
 * Checks that append_signing_options builds the signing options of a command: optional by default,
 * required when the style says so, and with help text for -aad taken from the style when it sets
 * one. Each test builds its grammar through the local helper, parses argument lists with
 * opt::parse and reads the values back from the signing_options_t the grammar writes into.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "security/signing_options.h"

namespace {

// Appends one extra member, -x, after the signing options. The expected usage shows it placed
// between -st and -iv, and a parse shows it still sets its own flag.
opt::NodePtr grammar(signing_options_t& s, const signing_style_t& style, bool& extra)
{
    std::vector<opt::NodePtr> members;
    append_signing_options(members, s, style, {opt::option({"-x"}).set(extra)});
    return opt::group(members);
}

TEST(SigningOptions, OptionalUnlessTheCommandRequiresThem)
{
    signing_options_t s;
    bool extra = false;
    // The default style leaves every signing option optional, and giving -spk alone is enough to
    // set s.sign.
    const opt::NodePtr optional = grammar(s, {}, extra);
    EXPECT_EQ(opt::make_usage(optional, "cmd"),
              "cmd [-spk <private_key_file_path>] [-dt <digest_scheme>] [-st <signature_scheme>] [-x] [-iv <iv>] "
              "[-aad <aad>] [-tlen <tag_len>]");
    EXPECT_TRUE(opt::parse(optional, {"-x", "-spk", "k.pem"}).ok());
    EXPECT_TRUE(s.sign && extra);
    EXPECT_EQ(s.private_key, "k.pem");

    signing_style_t style;
    style.required = true;
    const opt::NodePtr required = grammar(s, style, extra);
    // With the style required, leaving out -st gives one error, which names the option in its
    // usage form.
    const opt::ParseResult missing = opt::parse(required, {"-spk", "k.pem", "-dt", "SHA1"});
    ASSERT_EQ(missing.errors.size(), 1u);
    EXPECT_EQ(missing.errors[0].what, "-st <signature_scheme>");
    // The options are given out of their usage order, and each value still lands in its own field.
    EXPECT_TRUE(opt::parse(required, {"-tlen", "8", "-st", "AES_128_CCM", "-iv", "00", "-aad", "11", "-dt", "SHA1",
                                      "-spk", "k.pem"})
                    .ok());
    const std::vector<std::string> texts = {s.private_key, s.digest, s.signature, s.iv, s.aad, s.tag_len};
    EXPECT_EQ(texts, (std::vector<std::string>{"k.pem", "SHA1", "AES_128_CCM", "00", "11", "8"}));
}

TEST(SigningOptions, AadHelpIsTheCommands)
{
    signing_options_t s;
    bool extra = false;
    signing_style_t style;
    style.aad_doc = "aad text";
    EXPECT_NE(opt::make_man_page(grammar(s, style, extra), "cmd").find("-aad, --aad <aad>\n                aad text\n"),
              std::string::npos);
    // Without aad_doc in the style, the help for -aad falls back to the built-in text.
    EXPECT_NE(opt::make_man_page(grammar(s, {}, extra), "cmd")
                  .find("-aad, --aad <aad>\n                aad hex string, for AES_128_CCM\n"),
              std::string::npos);
}

}  // namespace
