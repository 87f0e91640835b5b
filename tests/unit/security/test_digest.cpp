/*
 * Checks calc_digest for each digest type against openssl dgst. It also checks that a DigestStream
 * fed in uneven pieces reproduces the one-shot digest, and checks refusals and null handling.
 * Input lengths of 0, 3 and 1000 cover empty input, a partial block and several blocks.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "security/crypto_types.h"
#include "security/digest.h"
#include "unit/support/scratch.h"

class Digest : public ScratchTest {};

TEST_F(Digest, EveryTypeAgreesWithOpenssl)
{
    const struct {
        int type;
        const char* openssl_name;
    } types[] = {{DIGEST_SHA1, "sha1"},     {DIGEST_MD5, "md5"},       {DIGEST_SHA224, "sha224"},
                 {DIGEST_SHA256, "sha256"}, {DIGEST_SHA384, "sha384"}, {DIGEST_SHA512, "sha512"},
                 {DIGEST_SM3, "sm3"}};
    for (size_t len : {size_t(0), size_t(3), size_t(1000)}) {
        Bytes data = random_bytes(len);
        write("data.bin", data);
        for (const auto& t : types) {
            uint8_t out[MAX_DIGEST_SIZE];
            uint32_t out_len = 0;
            ASSERT_EQ(calc_digest(t.type, data.data(), static_cast<uint32_t>(len), out, &out_len), 0);
            EXPECT_EQ(out_len, get_digest_size(t.type));
            std::string expected;
            // -r prints the hex digest, a space and the file name, so only the text before the
            // first space is compared.
            ASSERT_EQ(openssl(std::string("dgst -") + t.openssl_name + " -r data.bin", &expected), 0);
            EXPECT_EQ(hex_of(Bytes(out, out + out_len)), expected.substr(0, expected.find(' ')))
                << t.openssl_name << " of " << len << " bytes";
        }
    }
}

TEST(DigestStreams, PiecesGiveTheDigestOfTheWhole)
{
    Bytes data(100000);
    for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<uint8_t>(i * 13 + (i >> 8));
    for (int type : {int(DIGEST_SHA1), int(DIGEST_MD5), int(DIGEST_SHA256), int(DIGEST_SHA512), int(DIGEST_SM3)}) {
        uint8_t whole[MAX_DIGEST_SIZE], pieces[MAX_DIGEST_SIZE];
        uint32_t whole_len = 0;
        ASSERT_EQ(calc_digest(type, data.data(), static_cast<uint32_t>(data.size()), whole, &whole_len), 0);
        DigestStream stream(type);
        ASSERT_TRUE(stream.ok());
        // Piece sizes grow as 1, 4, 13, 40, 121 and so on, starting at offsets 0, 1, 5, 18, 58;
        // std::min trims the last piece to what remains.
        for (size_t at = 0, step = 1; at < data.size(); at += step, step = step * 3 + 1)
            stream.update(data.data() + at, std::min(step, data.size() - at));
        ASSERT_EQ(stream.finish(pieces), whole_len) << type;
        EXPECT_EQ(Bytes(pieces, pieces + whole_len), Bytes(whole, whole + whole_len)) << type;
        // A second finish yields 0 bytes, so a finished stream cannot produce a digest again.
        EXPECT_EQ(stream.finish(pieces), 0u) << "a finished stream gives nothing more";
    }
    // DIGEST_NONE and the unknown id 8 both give a stream that reports not ok.
    for (int type : {int(DIGEST_NONE), 8}) EXPECT_FALSE(DigestStream(type).ok());
}

TEST(DigestEdges, NoneUnknownAndNull)
{
    uint8_t data[4] = {1, 2, 3, 4};
    uint8_t out[MAX_DIGEST_SIZE];
    // Preset to 7 so that each refusal is seen to reset it to 0.
    uint32_t out_len = 7;
    for (int type : {int(DIGEST_NONE), 8, -1}) {
        EXPECT_EQ(calc_digest(type, data, 4, out, &out_len), -1);
        EXPECT_EQ(out_len, 0u);
    }
    EXPECT_EQ(calc_digest(DIGEST_SHA256, nullptr, 4, out, &out_len), -1);
    EXPECT_EQ(calc_digest(DIGEST_SHA256, data, 4, nullptr, &out_len), -1);
    EXPECT_EQ(out_len, 0u);
    // A null length pointer is allowed: the digest is still written and 0 is returned.
    EXPECT_EQ(calc_digest(DIGEST_SHA256, data, 4, out, nullptr), 0);

    // GB/T 32905 example: SM3("abc").
    uint32_t sm3_len = 0;
    ASSERT_EQ(calc_digest(DIGEST_SM3, reinterpret_cast<const uint8_t*>("abc"), 3, out, &sm3_len), 0);
    EXPECT_EQ(hex_of(Bytes(out, out + sm3_len)), "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0");
}
