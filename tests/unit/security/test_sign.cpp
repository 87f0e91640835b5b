/*
 * Signs random data through sign_data and the lower-level RSA, ECC160r1, SM2 and AES-CCM signers,
 * then checks each result with the openssl command line or mbedtls as an independent verifier. The
 * sign helper builds the key_ref_t, captures everything printed to stdout and keeps the signature
 * only on success, so tests can check both the return code and the printed reason. Refusal tables
 * pair each bad key, type or length with the expected result and message. Input and signature
 * files are written with the fixture's write before each openssl command that reads them.
 */
#include <gtest/gtest.h>

#include <mbedtls/ccm.h>

#include "security/crypto_types.h"
#include "security/digest.h"
#include "security/key_request.h"
#include "security/rsa.h"
#include "security/sign.h"
#include "security/sm2.h"
#include "unit/support/openssl_peer.h"
#include "unit/support/peers.h"
#include "unit/support/scratch.h"
#include "unit/support/test_keys.h"

namespace {

// Outcome of one sign_data call: its return code, the signature bytes (empty on failure) and all
// stdout output from the call.
struct Signed {
    int result;
    Bytes sig;
    std::string printed;
};

Signed sign(int digest_type, int signature_type, const Bytes& priv, const Bytes& pub, const Bytes& data,
            const aes_ccm_param* ccm = nullptr)
{
    uint8_t sig[MAX_SIGNATURE_SIZE];
    uint32_t len = 0;
    testing::internal::CaptureStdout();
    // An empty key vector becomes a null pointer with length 0, so refusal cases can pass no key
    // at all.
    const key_ref_t key{digest_type,
                        signature_type,
                        priv.empty() ? nullptr : priv.data(),
                        static_cast<uint32_t>(priv.size()),
                        pub.empty() ? nullptr : pub.data(),
                        static_cast<uint32_t>(pub.size()),
                        ccm};
    int result = sign_data(key, data.data(), static_cast<uint32_t>(data.size()), sig, &len);
    std::string printed = testing::internal::GetCapturedStdout();
    // Captured output is kept whatever the result, but signature bytes are kept only when the
    // result is 0, so a failed call yields an empty signature.
    return {result, Bytes(sig, sig + (result == 0 ? len : 0)), printed};
}

// An EC key of `scheme` as the signers take it, read by the signing-key loader.
Bytes ec_key_bytes(const std::string& scheme, const std::string& path, bool is_private)
{
    KeyFileSet files;
    key_material_t key;
    // The loader takes the scheme, either the private path or the public path with the other left
    // empty, and a false flag; only the half that was asked for is returned.
    EXPECT_TRUE(load_key({scheme, is_private ? path : "", is_private ? "" : path, false}, files, &key).ok()) << path;
    return is_private ? key.private_key : key.public_key;
}

}  // namespace

class Sign : public ScratchTest {};

TEST_F(Sign, RsaEveryDigestVerifiedByOpenssl)
{
    const TestKeys& keys = test_keys();
    const struct {
        int type;
        std::string priv, pub;
    } rsa_keys[] = {{SIGNATURE_RSA1024, keys.rsa1024(), keys.rsa1024_pub()}, {SIGNATURE_RSA2048, keys.rsa2048(), keys.rsa2048_pub()}};
    const struct {
        int type;
        const char* name;
    } digests[] = {{DIGEST_SHA1, "sha1"},     {DIGEST_MD5, "md5"},       {DIGEST_SHA224, "sha224"},
                   {DIGEST_SHA256, "sha256"}, {DIGEST_SHA384, "sha384"}, {DIGEST_SHA512, "sha512"},
                   {DIGEST_SM3, "sm3"}};
    Bytes data = random_bytes(300, 2);
    write("data.bin", data);
    for (const auto& k : rsa_keys) {
        // The raw modulus is passed as the public key, so sign_data checks its own signature after
        // signing and prints the verify message.
        Bytes modulus = openssl_peer::rsa_modulus(k.pub);
        for (const auto& d : digests) {
            Signed s = sign(d.type, k.type, pem_with_nul(k.priv), modulus, data);
            ASSERT_EQ(s.result, 0) << d.name << s.printed;
            // The signature is exactly the type's size: 128 bytes for RSA1024 and 256 bytes for
            // RSA2048.
            EXPECT_EQ(s.sig.size(), get_signature_size(k.type));
            EXPECT_NE(s.printed.find("rsa verify ok...."), std::string::npos);
            write("sig.bin", s.sig);
            std::string out;
            if (d.type == DIGEST_SM3) {
                // SM3 has no DigestInfo: the bare digest is what was signed.
                ASSERT_EQ(openssl("dgst -sm3 -binary -out digest.bin data.bin"), 0);
                EXPECT_EQ(openssl("pkeyutl -verify -pubin -inkey " + k.pub + " -in digest.bin -sigfile sig.bin", &out), 0)
                    << out;
            } else {
                // For the other digests, openssl hashes the file itself, so a pass also confirms
                // that the signed digest matches the named algorithm.
                EXPECT_EQ(openssl(std::string("dgst -") + d.name + " -verify " + k.pub + " -signature sig.bin data.bin", &out), 0)
                    << d.name << " " << out;
            }
        }
    }
}

TEST_F(Sign, RsaRefusals)
{
    const TestKeys& keys = test_keys();
    Bytes data = random_bytes(64, 3);
    Bytes pem2048 = pem_with_nul(keys.rsa2048());
    Bytes modulus2048 = openssl_peer::rsa_modulus(keys.rsa2048_pub());
    Bytes bad_modulus = modulus2048;
    // Flipping one bit of the modulus lets signing succeed while the check after signing fails.
    bad_modulus[100] ^= 1;
    const struct {
        int digest, type;
        Bytes priv, pub;
        int result;
        const char* message;
    } cases[] = {
        {DIGEST_SHA256, SIGNATURE_RSA2048, pem_with_nul(keys.rsa1024()), {}, -1, "1024-bit RSA key cannot make a 256-byte"},
        {DIGEST_SHA1, SIGNATURE_RSA1024, pem_with_nul(keys.rsa3072()), {}, -1, "3072-bit RSA key cannot make a 128-byte"},
        {DIGEST_SHA1, SIGNATURE_RSA1024, pem2048, {}, -1, "2048-bit RSA key cannot make a 128-byte"},
        {DIGEST_SHA256, SIGNATURE_RSA2048, read_file(keys.rsa2048_der()), {}, -1, "parse pem key fail!"},
        {DIGEST_SHA256, SIGNATURE_RSA2048, pem_with_nul(keys.p256()), {}, -1, "the private key is not an RSA key"},
        {DIGEST_SHA256, SIGNATURE_RSA2048, {}, {}, -1, "parse pem key fail!"},
        {DIGEST_SHA256, SIGNATURE_RSA2048, pem2048, bad_modulus, -1, "rsa verify failed...."},
        {DIGEST_NONE, SIGNATURE_RSA2048, pem2048, {}, -1, "cannot sign: digest type 0 is not a digest."},
        {9, SIGNATURE_RSA2048, pem2048, {}, -1, "cannot sign: digest type 9 is not a digest."},
        {DIGEST_SHA256, SIGNATURE_NONE, pem2048, {}, -1, ""},
        {DIGEST_SHA256, SIGNATURE_ECC256, pem2048, {}, -1, ""},
        {DIGEST_SHA256, 6, pem2048, {}, -1, ""},
        // The check after signing uses the digest that was signed, SHA1 here.
        {DIGEST_SHA1, SIGNATURE_RSA2048, pem2048, modulus2048, 0, "rsa verify ok...."},
        // A key whose length does not count a terminating NUL is read all the same.
        {DIGEST_SHA256, SIGNATURE_RSA2048, read_file(keys.rsa2048()), modulus2048, 0, "rsa verify ok...."},
    };
    for (const auto& c : cases) {
        Signed s = sign(c.digest, c.type, c.priv, c.pub, data);
        EXPECT_EQ(s.result, c.result) << c.message;
        expect_printed(s.printed, c.message);
    }
}

// The digest signer says why it refuses and leaves the printing to sign_data and rsa_sign.
TEST_F(Sign, RsaDigestSignerReportsWithoutPrinting)
{
    const TestKeys& keys = test_keys();
    Bytes pem1024 = pem_with_nul(keys.rsa1024());
    uint8_t digest[32] = {}, sig[MAX_SIGNATURE_SIZE];
    uint32_t sig_len = 0;
    Status made;
    // console returns what the call printed, which must be empty; the refusal reason travels in
    // the Status instead.
    std::string printed = console([&] {
        made = rsa_sign_digest(SIGNATURE_RSA2048, DIGEST_SHA256, pem1024.data(), static_cast<uint32_t>(pem1024.size()),
                               digest, sig, &sig_len);
    });
    EXPECT_FALSE(made);
    EXPECT_EQ(made.reason, "failed! a 1024-bit RSA key cannot make a 256-byte signature");
    EXPECT_EQ(printed, "");
    // The same 1024-bit key succeeds once the signature type asks for 128 bytes.
    ASSERT_TRUE(rsa_sign_digest(SIGNATURE_RSA1024, DIGEST_SHA256, pem1024.data(), static_cast<uint32_t>(pem1024.size()),
                                digest, sig, &sig_len));
    EXPECT_EQ(sig_len, 128u);
}

// The check after signing compares lengths before the verifier reads the signature
// as long as the public key.
TEST_F(Sign, RsaPublicKeyLongerThanTheSignatureIsNotReadPast)
{
    const TestKeys& keys = test_keys();
    Bytes long_key = openssl_peer::rsa_modulus(keys.rsa2048_pub());
    // Padding the modulus to 512 bytes makes the public key longer than the 256-byte signature.
    // sign_data must reject this by length and print only its own failure message, never the
    // verifier's "rsa verify failed!!".
    long_key.resize(512, 0x5A);
    Signed s = sign(DIGEST_SHA256, SIGNATURE_RSA2048, pem_with_nul(keys.rsa2048()), long_key, random_bytes(64, 3));
    EXPECT_EQ(s.result, -1);
    EXPECT_NE(s.printed.find("rsa verify failed...."), std::string::npos) << s.printed;
    EXPECT_EQ(s.printed.find("rsa verify failed!!"), std::string::npos) << s.printed;
}

// The manifest signer hashes the data itself by the key type and signs with a key of
// that type's size.
TEST_F(Sign, RsaSignHashesItself)
{
    const TestKeys& keys = test_keys();
    Bytes data = random_bytes(500, 4);
    write("data.bin", data);
    // Each RSA type implies its digest, SHA-256 for 2048-bit and SHA-1 for 1024-bit, so openssl
    // verifies with that digest.
    const struct {
        int type;
        std::string priv, pub;
        int digest_type;
        const char* md;
    } cases[] = {{SIGNATURE_RSA2048, keys.rsa2048(), keys.rsa2048_pub(), DIGEST_SHA256, "sha256"},
                 {SIGNATURE_RSA1024, keys.rsa1024(), keys.rsa1024_pub(), DIGEST_SHA1, "sha1"}};
    for (const auto& c : cases) {
        Bytes pem = pem_with_nul(c.priv);
        uint8_t sig[MAX_SIGNATURE_SIZE];
        uint32_t sig_len = 0;
        ASSERT_EQ(rsa_sign(c.type, pem.data(), static_cast<uint32_t>(pem.size()), data.data(), 500, sig, sizeof(sig),
                           &sig_len),
                  0);
        ASSERT_EQ(sig_len, get_signature_size(c.type));
        write("sig.bin", Bytes(sig, sig + sig_len));
        EXPECT_EQ(openssl(std::string("dgst -") + c.md + " -verify " + c.pub + " -signature sig.bin data.bin"), 0);

        uint8_t digest[MAX_DIGEST_SIZE];
        // The digest is recomputed here so rsa_verify_digest can be checked directly on the same
        // signature.
        calc_digest(c.digest_type, data.data(), 500, digest, nullptr);
        Bytes modulus = openssl_peer::rsa_modulus(c.pub);
        EXPECT_EQ(rsa_verify_digest(modulus.data(), sig_len, c.digest_type, digest, sig), 0);
        // Flipping one bit of the signature must make the verifier fail and print its error code.
        sig[7] ^= 0x40;
        testing::internal::CaptureStdout();
        EXPECT_NE(rsa_verify_digest(modulus.data(), sig_len, c.digest_type, digest, sig), 0);
        EXPECT_NE(testing::internal::GetCapturedStdout().find("rsa verify failed!!, ret:-0x"), std::string::npos);
    }

    Bytes pem2048 = pem_with_nul(keys.rsa2048());
    // Each refusal must return -1 and leave sig_len at the 77 it started with; a 128-byte capacity
    // is too small for a 2048-bit signature.
    const struct {
        int type;
        Bytes priv;
        uint32_t capacity;
        const char* message;
    } refusals[] = {
        {SIGNATURE_RSA2048, pem2048, 128, ""},  // no room for the signature
        {SIGNATURE_NONE, pem2048, 256, ""},
        {SIGNATURE_RSA1024, pem2048, 256, "2048-bit RSA key cannot make a 128-byte"},
        {SIGNATURE_RSA2048, bytes_of("not a key"), 256, "parse pem key fail!"},
    };
    for (const auto& r : refusals) {
        uint8_t sig[MAX_SIGNATURE_SIZE];
        uint32_t sig_len = 77;
        testing::internal::CaptureStdout();
        EXPECT_EQ(rsa_sign(r.type, r.priv.data(), static_cast<uint32_t>(r.priv.size()), data.data(), 500, sig,
                           r.capacity, &sig_len),
                  -1)
            << r.message;
        std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(sig_len, 77u);
        expect_printed(printed, r.message);
    }
}

TEST_F(Sign, Ecc160r1VerifiedByOpenssl)
{
    const TestKeys& keys = test_keys();
    Bytes priv = ec_key_bytes("ECC160r1", keys.ec160(), true);
    Bytes pub = ec_key_bytes("ECC160r1", keys.ec160_pub(), false);
    // The loader yields a 21-byte private key and a 40-byte public key for this curve, and each
    // signature is 40 bytes.
    ASSERT_EQ(priv.size(), 21u);
    ASSERT_EQ(pub.size(), 40u);
    Bytes data = random_bytes(200, 5);
    write("data.bin", data);
    for (auto [digest, md] : {std::pair<int, const char*>{DIGEST_SHA256, "sha256"}, {DIGEST_SHA1, "sha1"}}) {
        Signed first = sign(digest, SIGNATURE_ECC160R1, priv, pub, data);
        Signed second = sign(digest, SIGNATURE_ECC160R1, priv, pub, data);
        ASSERT_EQ(first.result, 0) << first.printed;
        ASSERT_EQ(second.result, 0) << second.printed;
        EXPECT_NE(first.printed.find("verify success"), std::string::npos);
        ASSERT_EQ(first.sig.size(), 40u);
        // Fresh random nonces: the same input never signs the same way twice.
        EXPECT_NE(first.sig, second.sig);
        ASSERT_EQ(openssl(std::string("dgst -") + md + " -binary -out digest.bin data.bin"), 0);
        for (const Bytes& sig : {first.sig, second.sig}) {
            // The raw 40-byte signature is converted to DER before openssl verifies it against the
            // digest that openssl computed.
            write("sig.der", openssl_peer::der_signature(sig));
            std::string out;
            EXPECT_EQ(openssl("pkeyutl -verify -pubin -inkey " + keys.ec160_pub() + " -in digest.bin -sigfile sig.der", &out), 0)
                << out;
        }
    }
}

TEST_F(Sign, Ecc160r1Refusals)
{
    const TestKeys& keys = test_keys();
    Bytes priv = ec_key_bytes("ECC160r1", keys.ec160(), true);
    Bytes pub = ec_key_bytes("ECC160r1", keys.ec160_pub(), false);
    Bytes other_pub = pub;
    // Changing the last byte of the public key makes the check after signing fail, while signing
    // itself succeeds.
    other_pub[39] ^= 1;
    Bytes zero_key(21, 0);
    Bytes order_key = from_hex("0100000000000000000001F4C8F927AED3CA752257");  // the curve order itself
    Bytes data = random_bytes(10, 6);
    // A 20-byte key, a P-256 key, an all-zero key, the curve order and an empty key all fail at
    // signing; a 39-byte public key fails at the check.
    const struct {
        Bytes priv, pub;
        const char* message;
    } cases[] = {
        {priv, other_pub, "verify failed."},
        {Bytes(priv.begin() + 1, priv.end()), {}, "ecc sign failed."},
        {ec_key_bytes("ECC256", keys.p256(), true), {}, "ecc sign failed."},
        {zero_key, {}, "ecc sign failed."},
        {order_key, {}, "ecc sign failed."},
        {{}, {}, "ecc sign failed."},
        {priv, Bytes(pub.begin(), pub.begin() + 39), "verify failed."},
    };
    for (const auto& c : cases) {
        Signed s = sign(DIGEST_SHA256, SIGNATURE_ECC160R1, c.priv, c.pub, data);
        EXPECT_EQ(s.result, -1) << c.message;
        EXPECT_NE(s.printed.find(c.message), std::string::npos) << s.printed;
    }
}

TEST_F(Sign, Sm2VerifiedByOpenssl)
{
    const TestKeys& keys = test_keys();
    ASSERT_EQ(openssl("pkey -pubin -in " + keys.sm2_pub() + " -outform DER -out pub.der"), 0);
    Bytes pub_der = read("pub.der");
    // The last 65 bytes of the DER public key are the uncompressed point, which starts with 0x04.
    Bytes point(pub_der.end() - 65, pub_der.end());
    ASSERT_EQ(point[0], 0x04);
    Bytes pem = pem_with_nul(keys.sm2());
    // openssl hashes the raw data with SM3 under the distinguishing ID given here, so a passing
    // check shows the signature was made with that same ID.
    const std::string verify = "pkeyutl -verify -pubin -inkey " + keys.sm2_pub() +
                               " -rawin -digest sm3 -in data.bin -sigfile sig.der -pkeyopt distid:1234567812345678";
    for (size_t len : {size_t(1), size_t(333)}) {
        Bytes data = random_bytes(len, 7);
        write("data.bin", data);
        Signed s = sign(DIGEST_SM3, SIGNATURE_SM2, pem, point, data);
        ASSERT_EQ(s.result, 0) << s.printed;
        EXPECT_NE(s.printed.find("SM2 verify succeed."), std::string::npos);
        ASSERT_EQ(s.sig.size(), 64u);
        write("sig.der", openssl_peer::der_signature(s.sig));
        std::string out;
        EXPECT_EQ(openssl(verify, &out), 0) << out;

        uint8_t raw[64], der[SM2_DER_SIGNATURE_MAX];
        uint32_t raw_len = 0, der_len = 0;
        // sm2_sign returns both the 64-byte raw signature and its DER form. The DER must equal the
        // helper's encoding of the raw bytes and must also verify in openssl.
        ASSERT_EQ(sm2_sign(data.data(), static_cast<uint32_t>(len), raw, &raw_len, pem.data(),
                           static_cast<uint32_t>(pem.size()), der, &der_len), 0);
        EXPECT_EQ(raw_len, 64u);
        EXPECT_EQ(openssl_peer::der_signature(Bytes(raw, raw + 64)), Bytes(der, der + der_len));
        write("sig.der", Bytes(der, der + der_len));
        EXPECT_EQ(openssl(verify, &out), 0) << out;
        EXPECT_EQ(sm2_verify(data.data(), static_cast<uint32_t>(len), der, der_len, point.data(), 65), 0);
        data[0] ^= 1;
        // A changed data byte gives kSm2Failed, while a 64-byte point, one short of 65, is refused
        // with -1.
        EXPECT_EQ(sm2_verify(data.data(), static_cast<uint32_t>(len), der, der_len, point.data(), 65), kSm2Failed);
        EXPECT_EQ(sm2_verify(data.data(), static_cast<uint32_t>(len), der, der_len, point.data(), 64), -1);
    }
}

TEST_F(Sign, Sm2Refusals)
{
    const TestKeys& keys = test_keys();
    ASSERT_EQ(openssl("pkey -pubin -in " + keys.sm2_pub() + " -outform DER -out pub.der"), 0);
    Bytes pub_der = read("pub.der");
    Bytes wrong_point(pub_der.end() - 65, pub_der.end());
    Bytes pem = pem_with_nul(keys.sm2());
    // Another key's point: a point on the curve that does not belong to this key.
    ASSERT_EQ(openssl("genpkey -algorithm SM2 -out other.pem"), 0);
    ASSERT_EQ(openssl("pkey -in other.pem -pubout -outform DER -out other.der"), 0);
    Bytes other = read("other.der");
    Bytes other_point(other.end() - 65, other.end());
    Bytes data = random_bytes(40, 8);
    // A point from another key fails verification with -5, while a 40-byte public key prints the
    // same message but is refused with -1.
    const struct {
        Bytes priv, pub;
        int result;
        const char* message;
    } cases[] = {
        {pem, other_point, -5, "SM2 verify failed."},
        {bytes_of("junk"), {}, -1, "PEM_read_bio_PrivateKey failed"},
        {pem_with_nul(keys.p256()), {}, -1, "not on the SM2 curve"},
        {pem_with_nul(keys.rsa1024()), {}, -1, "not on the SM2 curve"},
        {pem, Bytes(40, 1), -1, "SM2 verify failed."},
    };
    for (const auto& c : cases) {
        Signed s = sign(DIGEST_SM3, SIGNATURE_SM2, c.priv, c.pub, data);
        EXPECT_EQ(s.result, c.result) << c.message;
        EXPECT_NE(s.printed.find(c.message), std::string::npos) << s.printed;
    }
}

TEST_F(Sign, AesCcmEncryptsTheDigest)
{
    aes_ccm_param ccm{};
    Bytes iv = random_bytes(13, 1), aad = random_bytes(30, 2), key = random_bytes(16, 3);
    std::copy(iv.begin(), iv.end(), ccm.iv);
    std::copy(aad.begin(), aad.end(), ccm.aad);
    ccm.iv_len = 13;
    ccm.aad_len = 30;
    ccm.tag_len = 8;
    Bytes data = random_bytes(77, 4);
    write("data.bin", data);
    ASSERT_EQ(openssl("dgst -sha256 -binary -out digest.bin data.bin"), 0);
    Bytes digest = read("digest.bin");

    // With AES-128-CCM the signature is the SHA-256 digest encrypted under the key, IV and AAD in
    // ccm: 32 bytes, with the tag not included.
    Signed s = sign(DIGEST_SHA256, SIGNATURE_AES_128_CCM, key, {}, data, &ccm);
    ASSERT_EQ(s.result, 0) << s.printed;
    ASSERT_EQ(s.sig.size(), 32u);
    mbedtls_ccm_context ref;
    mbedtls_ccm_init(&ref);
    ASSERT_EQ(mbedtls_ccm_setkey(&ref, MBEDTLS_CIPHER_ID_AES, key.data(), 128), 0);
    uint8_t cipher[32], tag[16];
    // mbedtls encrypts the same digest with an 8-byte tag as a reference, and only the ciphertext
    // is compared.
    ASSERT_EQ(mbedtls_ccm_encrypt_and_tag(&ref, 32, iv.data(), 13, aad.data(), 30, digest.data(), cipher, tag, 8), 0);
    mbedtls_ccm_free(&ref);
    EXPECT_EQ(s.sig, Bytes(cipher, cipher + 32));

    // Without CCM parameters sign_data returns kSignNoCcmParams rather than -1.
    EXPECT_EQ(sign(DIGEST_SHA256, SIGNATURE_AES_128_CCM, key, {}, data, nullptr).result, kSignNoCcmParams);
    // A 20-byte key is rejected with a message that names the length.
    Signed short_key = sign(DIGEST_SHA256, SIGNATURE_AES_128_CCM, random_bytes(20, 1), {}, data, &ccm);
    EXPECT_EQ(short_key.result, -1);
    EXPECT_NE(short_key.printed.find("aes_ccm key_len:20 is not support.\n"), std::string::npos);
    // An IV length of 300 and a tag length of 2^33 are each refused; iv_len is restored between
    // them so only one field is wrong at a time.
    ccm.iv_len = 300;
    EXPECT_EQ(sign(DIGEST_SHA256, SIGNATURE_AES_128_CCM, key, {}, data, &ccm).result, -1);
    ccm.iv_len = 13;
    ccm.tag_len = 1ull << 33;
    EXPECT_EQ(sign(DIGEST_SHA256, SIGNATURE_AES_128_CCM, key, {}, data, &ccm).result, -1);
}
