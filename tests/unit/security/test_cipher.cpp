/*
 * Checks crypt_data's AES and SM4 modes against the openssl enc program, and aes_ccm_sign against
 * mbed TLS's CCM, then checks which inputs each one refuses. The Cipher fixture's openssl_enc
 * writes the input to a scratch file and reads back what openssl wrote, so each comparison costs
 * one file round trip. The refusal tests need no files and use a plain TEST. Results come back
 * through out-parameters, so the tests check both the return value and the length written,
 * including its reset to zero on failure.
 */
#include <gtest/gtest.h>

#include <mbedtls/ccm.h>

#include "security/aes_ccm.h"
#include "security/cipher.h"
#include "security/crypto_types.h"
#include "unit/support/peers.h"
#include "unit/support/scratch.h"

class Cipher : public ScratchTest {
protected:
    // The openssl program's result for the same operation, padding off unless asked.
    Bytes openssl_enc(const std::string& cipher, bool encrypt, const Bytes& key, const Bytes& input, bool pad = false)
    {
        write("in.bin", input);
        // -K passes the raw key as hex. Without -nopad, openssl would add a padding block and the
        // lengths would no longer match crypt_data's.
        std::string args = "enc -" + cipher + (encrypt ? " -e" : " -d") + (pad ? "" : " -nopad") + " -K " +
                           hex_of(key) + " -in in.bin -out out.bin";
        // ECB takes no IV. CBC cases give openssl a zero IV, so agreement holds only when
        // crypt_data starts its chain from the same zero IV.
        if (cipher.find("cbc") != std::string::npos) args += " -iv 00000000000000000000000000000000";
        EXPECT_EQ(openssl(args), 0) << args;
        return read("out.bin");
    }
};

TEST_F(Cipher, AesAndSm4AgreeWithOpenssl)
{
    const struct {
        int type;
        uint32_t key_len;
        const char* openssl_name;
    } cases[] = {
        {ENCRYPTION_AES_128_ECB, 16, "aes-128-ecb"}, {ENCRYPTION_AES_192_ECB, 24, "aes-192-ecb"},
        {ENCRYPTION_AES_256_ECB, 32, "aes-256-ecb"}, {ENCRYPTION_AES_128_CBC, 16, "aes-128-cbc"},
        {ENCRYPTION_AES_192_CBC, 24, "aes-192-cbc"}, {ENCRYPTION_AES_256_CBC, 32, "aes-256-cbc"},
        // The AES type names only the mode: a 16-byte key runs AES-128.
        {ENCRYPTION_AES_256_CBC, 16, "aes-128-cbc"}, {ENCRYPTION_AES_128_ECB, 32, "aes-256-ecb"},
        {ENCRYPTION_SM4_ECB, 16, "sm4-ecb"},         {ENCRYPTION_SM4_CBC, 16, "sm4-cbc"},
    };
    // 96 bytes is six 16-byte blocks, so no case needs padding and openssl can run with -nopad.
    Bytes plain = random_bytes(96, 3);
    for (const auto& c : cases) {
        Bytes key = random_bytes(c.key_len, 9);
        // Leaves one spare block of room beyond the input for any output growth.
        Bytes cipher(plain.size() + 16);
        uint32_t len = 0;
        ASSERT_EQ(crypt_data(1, c.type, plain.data(), 96, key.data(), c.key_len, cipher.data(), &len), 0);
        cipher.resize(len);
        EXPECT_EQ(cipher, openssl_enc(c.openssl_name, true, key, plain)) << c.openssl_name;

        Bytes back(cipher.size() + 16);
        // len goes in as the ciphertext length and comes out as the plaintext length.
        ASSERT_EQ(crypt_data(0, c.type, cipher.data(), len, key.data(), c.key_len, back.data(), &len), 0);
        back.resize(len);
        EXPECT_EQ(back, plain) << c.openssl_name;
    }
}

TEST_F(Cipher, Sm4PadsAnUnevenInput)
{
    Bytes key = random_bytes(16, 4);
    Bytes plain = random_bytes(100, 5);
    // 100 bytes is not a whole number of blocks, so it grows to 112; openssl's default padding
    // (here 12 bytes of 0x0c) must give the same ciphertext.
    for (auto [type, name] : {std::pair<int, const char*>{ENCRYPTION_SM4_ECB, "sm4-ecb"}, {ENCRYPTION_SM4_CBC, "sm4-cbc"}}) {
        Bytes cipher(plain.size() + 16);
        uint32_t len = 0;
        ASSERT_EQ(crypt_data(1, type, plain.data(), 100, key.data(), 16, cipher.data(), &len), 0);
        EXPECT_EQ(len, 112u);
        cipher.resize(len);
        EXPECT_EQ(cipher, openssl_enc(name, true, key, plain, true)) << name;
    }
}

TEST(CipherRefusals, BadInputs)
{
    Bytes key = random_bytes(32, 1);
    Bytes input = random_bytes(100, 2);
    Bytes out(200);
    const struct {
        int encrypt;
        int type;
        uint32_t input_len;
        uint32_t key_len;
        const char* message;
    } cases[] = {
        {1, ENCRYPTION_AES_256_CBC, 100, 16, "The input_size[100] is illegal,must be a multiple of 16."},
        {0, ENCRYPTION_AES_128_ECB, 100, 16, "The input_size[100] is illegal,must be a multiple of 16."},
        {1, ENCRYPTION_AES_128_ECB, 96, 20, "AES key of 20 bytes is not supported"},
        {1, ENCRYPTION_AES_128_CBC, 96, 8, "AES key of 8 bytes is not supported"},
        {0, ENCRYPTION_SM4_ECB, 100, 16, "ERROR-1: data length=100 which is not added yet; block size=16"},
        {1, ENCRYPTION_SM4_CBC, 96, 32, "SM4 key of 32 bytes is not supported"},
        {1, ENCRYPTION_NONE, 96, 16, "encryption_type not support yet."},
        {1, 7, 96, 16, "encryption_type not support yet."},
        {1, ENCRYPTION_AES_128_ECB, 0, 16, ""},
        {1, ENCRYPTION_AES_128_ECB, 16, 0, ""},
    };
    for (const auto& c : cases) {
        // Preset to a nonzero value so the check below shows that a refusal writes 0.
        uint32_t len = 99;
        testing::internal::CaptureStdout();
        EXPECT_EQ(crypt_data(c.encrypt, c.type, input.data(), c.input_len, key.data(), c.key_len, out.data(), &len), -1);
        std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(len, 0u);
        expect_printed(printed, c.message);
    }
    uint32_t len = 0;
    // A null input and a null length pointer are refused too; stdout is not captured for these
    // calls.
    EXPECT_EQ(crypt_data(1, ENCRYPTION_AES_128_ECB, nullptr, 16, key.data(), 16, out.data(), &len), -1);
    EXPECT_EQ(crypt_data(1, ENCRYPTION_AES_128_ECB, input.data(), 16, key.data(), 16, out.data(), nullptr), -1);
}

// The reference is mbed TLS's own CCM, a different library from the one under test.
TEST(AesCcm, CipherTextMatchesMbedtlsCcm)
{
    Bytes digest = random_bytes(32, 7);
    Bytes aad = random_bytes(20, 8);
    Bytes iv = random_bytes(12, 9);
    for (uint32_t key_len : {16u, 24u, 32u}) {
        for (uint32_t tag_len : {4u, 8u, 16u}) {
            Bytes key = random_bytes(key_len, 10);
            uint8_t sig[64];
            uint8_t tag[16];
            uint32_t sig_len = 0;
            ASSERT_EQ(aes_ccm_sign(digest.data(), 32, aad.data(), 20, key.data(), key_len, iv.data(), 12, tag, tag_len,
                                   sig, &sig_len), 0);
            // CCM ciphertext is as long as its input, 32 bytes here, and the tag comes back
            // separately.
            ASSERT_EQ(sig_len, 32u);

            mbedtls_ccm_context ccm;
            mbedtls_ccm_init(&ccm);
            // mbed TLS takes the key length in bits, so 16 bytes becomes 128.
            ASSERT_EQ(mbedtls_ccm_setkey(&ccm, MBEDTLS_CIPHER_ID_AES, key.data(), key_len * 8), 0);
            uint8_t ref[32];
            uint8_t ref_tag[16];
            ASSERT_EQ(mbedtls_ccm_encrypt_and_tag(&ccm, 32, iv.data(), 12, aad.data(), 20, digest.data(), ref, ref_tag,
                                                  tag_len), 0);
            mbedtls_ccm_free(&ccm);
            EXPECT_EQ(Bytes(sig, sig + 32), Bytes(ref, ref + 32)) << key_len << "/" << tag_len;
            EXPECT_EQ(Bytes(tag, tag + tag_len), Bytes(ref_tag, ref_tag + tag_len)) << key_len << "/" << tag_len;
        }
    }
}

TEST(AesCcm, Refusals)
{
    Bytes digest = random_bytes(32, 7);
    Bytes buf = random_bytes(32, 1);
    uint8_t sig[64];
    uint32_t sig_len = 0;
    testing::internal::CaptureStdout();
    // 20 bytes is not an AES key length, and the exact message printed is checked.
    EXPECT_EQ(aes_ccm_sign(digest.data(), 32, buf.data(), 0, buf.data(), 20, buf.data(), 12, nullptr, 16, sig, &sig_len), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "aes_ccm key_len:20 is not support.\n");
    testing::internal::CaptureStdout();
    // A 3-byte nonce is below CCM's 7-byte minimum, and 5 is not one of CCM's even tag lengths
    // from 4 to 16. Their output is captured but not compared.
    EXPECT_EQ(aes_ccm_sign(digest.data(), 32, buf.data(), 0, buf.data(), 16, buf.data(), 3, nullptr, 16, sig, &sig_len), -1);
    EXPECT_EQ(aes_ccm_sign(digest.data(), 32, buf.data(), 0, buf.data(), 16, buf.data(), 12, nullptr, 5, sig, &sig_len), -1);
    testing::internal::GetCapturedStdout();
    // A null digest and a null signature output are both refused.
    EXPECT_EQ(aes_ccm_sign(nullptr, 32, buf.data(), 0, buf.data(), 16, buf.data(), 12, nullptr, 16, sig, &sig_len), -1);
    EXPECT_EQ(aes_ccm_sign(digest.data(), 32, buf.data(), 0, buf.data(), 16, buf.data(), 12, nullptr, 16, nullptr, &sig_len), -1);
}
