// verify_data accepts what sign_data makes, for every scheme, and nothing else.
#include <gtest/gtest.h>

#include <algorithm>

#include "security/crypto_types.h"
#include "security/digest.h"
#include "security/key_request.h"
#include "security/sign.h"
#include "security/signature_verify.h"
#include "unit/support/openssl_peer.h"

using namespace openssl_peer;

namespace {

// One test parameter: the scheme name, which picks the key files in load_pair and the signature
// type in SetUp, and the digest name, which picks the digest type.
struct Scheme {
    const char* name;
    const char* digest;
};

// Bytes load_pair gives, and the scheme's ids and CCM parameters.
class VerifyData : public ::testing::TestWithParam<Scheme> {
protected:
    void SetUp() override;

    // Holds the files make_key writes for the scheme; it lives as long as the fixture, so the keys
    // stay readable for every test.
    TempDir dir;
    Bytes priv, pub;
    // Both stay 0 until SetUp fills them from the parameter's digest and scheme names.
    int dt = 0, st = 0;
    // Passed with every scheme's key; only the three lengths are set, so the IV and AAD bytes stay
    // zero.
    aes_ccm_param ccm = {};

    // The pair under the scheme, with the CCM parameters.
    key_ref_t key() const
    {
        // Built afresh on each call from the fields, so its pointers lead into priv, pub and ccm
        // of this fixture. For AES_128_CCM, pub stays empty and its length goes in as 0.
        return {dt, st, priv.data(), static_cast<uint32_t>(priv.size()), pub.data(), static_cast<uint32_t>(pub.size()),
                &ccm};
    }
};

// Private key as sign_data takes it and the public key as verify_data takes it.
bool load_pair(const TempDir& dir, const std::string& scheme, Bytes* priv, Bytes* pub)
{
    // make_key must succeed for every scheme, but for AES_128_CCM the written files are never read
    // back: the secret is a fixed 16 bytes of 0x5A.
    KeyFiles files;
    if (!make_key(dir, scheme, "k", &files)) return false;
    if (scheme == "AES_128_CCM") {
        *priv = Bytes(16, 0x5A);
        return true;
    }
    KeyFileSet key_files;
    key_material_t key;
    // Any load failure fails the whole pair, and SetUp's ASSERT then stops the test before its
    // body runs.
    if (!load_key({scheme, files.priv, files.pub, false}, key_files, &key).ok()) return false;
    *priv = key.private_key;
    *pub = key.public_key;
    return true;
}

void VerifyData::SetUp()
{
    ASSERT_TRUE(load_pair(dir, GetParam().name, &priv, &pub));
    dt = get_digest_type(GetParam().digest);
    st = get_signature_type(GetParam().name);
    // Lengths only: a 12-byte IV, 4 bytes of AAD and a 16-byte tag.
    ccm.iv_len = 12;
    ccm.aad_len = 4;
    ccm.tag_len = 16;
}

TEST_P(VerifyData, AcceptsFreshSignatureAndRejectsChanges)
{
    Bytes data(333);
    // Each byte is i*3 cut to 8 bits; for example, byte 100 is 300 mod 256 = 44, so the data is
    // not uniform.
    for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<uint8_t>(i * 3);
    uint8_t sig[MAX_SIGNATURE_SIZE];
    uint32_t sig_len = 0;
    // sign_data gets key().signing_only() while every check below gets the full key().
    ASSERT_EQ(sign_data(key().signing_only(), data.data(), static_cast<uint32_t>(data.size()), sig, &sig_len), 0);
    auto check = [&](const Bytes& d, const uint8_t* sg, uint32_t sl) {
        return verify_data(key(), d.data(), static_cast<uint32_t>(d.size()), sg, sl);
    };
    EXPECT_TRUE(check(data, sig, sig_len));
    Bytes changed = data;
    // Flipping the top bit turns byte 100 from 44 into 172; the unchanged signature must no longer
    // match.
    changed[100] ^= 0x80;
    EXPECT_FALSE(check(changed, sig, sig_len));
    // The last signature byte is flipped and then restored, so the final check sees genuine bytes
    // and fails only because it is one byte short.
    sig[sig_len - 1] ^= 0x01;
    EXPECT_FALSE(check(data, sig, sig_len));
    sig[sig_len - 1] ^= 0x01;
    EXPECT_FALSE(check(data, sig, sig_len - 1));
}

// A digest streamed in pieces signs and verifies as the data does; SM2, whose
// signature covers the data itself, takes no digest.
TEST_P(VerifyData, DigestOfPiecesSignsAndVerifiesLikeTheData)
{
    Bytes data(5000);
    for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<uint8_t>(i * 7);
    DigestStream stream(dt);
    // The stream gets pieces of 1500, 1500, 1500 and 500 bytes; the min keeps the last piece
    // inside the 5000 bytes.
    for (size_t at = 0; at < data.size(); at += 1500) stream.update(data.data() + at, std::min<size_t>(1500, data.size() - at));
    uint8_t digest[MAX_DIGEST_SIZE];
    uint32_t digest_len = stream.finish(digest);
    // finish returns the digest length, and it must equal what get_digest_size gives for dt.
    ASSERT_EQ(digest_len, get_digest_size(dt));

    uint8_t sig[MAX_SIGNATURE_SIZE], sig2[MAX_SIGNATURE_SIZE];
    uint32_t sig_len = 0, sig2_len = 0;
    ASSERT_EQ(sign_data(key().signing_only(), data.data(), static_cast<uint32_t>(data.size()), sig, &sig_len), 0);
    bool sm2 = st == SIGNATURE_SM2;
    // The data's signature checks against its streamed digest for every scheme but SM2, where
    // verify_digest must return false.
    EXPECT_EQ(verify_digest(key(), digest, digest_len, sig, sig_len), !sm2);
    // A digest one byte short is refused under every scheme.
    EXPECT_FALSE(verify_digest(key(), digest, digest_len - 1, sig, sig_len));
    // Also called for SM2, which must return -1 there; the test then ends.
    int signed_digest = sign_digest(key().signing_only(), digest, digest_len, sig2, &sig2_len);
    if (sm2) {
        EXPECT_EQ(signed_digest, -1);
        return;
    }
    ASSERT_EQ(signed_digest, 0);
    // A signature made from the digest must check against the whole data through verify_data.
    EXPECT_TRUE(verify_data(key(), data.data(), static_cast<uint32_t>(data.size()), sig2, sig2_len));
    // RSA PKCS#1 v1.5 and CCM are deterministic: the same signature either way.
    if (st != SIGNATURE_ECC160R1) {
        EXPECT_EQ(Bytes(sig2, sig2 + sig2_len), Bytes(sig, sig + sig_len));
    }
}

// The five schemes each test runs under; AES_128_CCM has no public key and uses the fixed secret
// from load_pair.
INSTANTIATE_TEST_SUITE_P(Schemes, VerifyData,
                         ::testing::Values(Scheme{"RSA1024", "SHA1"}, Scheme{"RSA2048", "SHA256"},
                                           Scheme{"ECC160r1", "SHA256"}, Scheme{"SM2", "SM3"},
                                           Scheme{"AES_128_CCM", "SHA256"}));

// The tag form of an AES-CCM signature: the CCM tag as openssl makes it, zero-filled to
// the digest's length, checked whole by making it again; the cipher text of the digest
// is no tag.
TEST(CcmTag, IsTheTagZeroFilledAndCheckedWhole)
{
    TempDir dir;
    const CcmText text = {"000102030405060708090a0b", "a0a1a2a3", "12", true};
    const Bytes key_bytes = from_hex("00112233445566778899aabbccddeeff");
    write_text(dir.file("k.hex"), hex_of(key_bytes));
    aes_ccm_param ccm = {};
    const Bytes iv = from_hex(text.iv_hex), aad = from_hex(text.aad_hex);
    std::copy(iv.begin(), iv.end(), ccm.iv);
    ccm.iv_len = static_cast<uint32_t>(iv.size());
    std::copy(aad.begin(), aad.end(), ccm.aad);
    ccm.aad_len = static_cast<uint32_t>(aad.size());
    // A 12-byte tag, shorter than SHA1's 20-byte and SHA256's 32-byte digests, so each signature
    // ends in zero fill.
    ccm.tag_len = 12;
    for (int digest_type : {DIGEST_SHA1, DIGEST_SHA256}) {
        // No public key: verify_data gets the same 16-byte secret that signs.
        key_ref_t key = {digest_type, SIGNATURE_AES_128_CCM, key_bytes.data(), 16, nullptr, 0, &ccm};
        key.ccm_tag = true;
        const Bytes data(777, 0x3C);
        write_file(dir.file("data.bin"), data);
        uint8_t sig[MAX_SIGNATURE_SIZE];
        uint32_t sig_len = 0;
        ASSERT_EQ(sign_data(key, data.data(), static_cast<uint32_t>(data.size()), sig, &sig_len), 0);
        const Bytes made(sig, sig + sig_len);
        // ccm_tag_expected has openssl compute the tag for the same key, IV, AAD and data under
        // the named digest; the made signature must equal it, fill included.
        EXPECT_EQ(made, ccm_tag_expected(dir, dir.file("k.hex"), text, get_digest_name(digest_type),
                                         dir.file("data.bin")));
        EXPECT_EQ(sig_len, get_digest_size(digest_type));
        // From byte 12 on, the signature is zero fill: 8 bytes for SHA1 and 20 for SHA256.
        EXPECT_EQ(Bytes(made.begin() + 12, made.end()), Bytes(sig_len - 12, 0));
        EXPECT_TRUE(verify_data(key, data.data(), static_cast<uint32_t>(data.size()), sig, sig_len));
        // Bytes 0 and 11 lie in the tag, 12 and the last in the fill; a one-bit change anywhere
        // must fail, so the fill is checked as well.
        for (uint32_t at : {0u, 11u, 12u, sig_len - 1}) {
            Bytes changed = made;
            changed[at] ^= 0x01;
            EXPECT_FALSE(verify_data(key, data.data(), static_cast<uint32_t>(data.size()), changed.data(), sig_len))
                << at;
        }
        key_ref_t cipher_form = key;
        cipher_form.ccm_tag = false;
        // The same key with ccm_tag off makes the cipher form, which must fail when checked as a
        // tag.
        ASSERT_EQ(sign_data(cipher_form, data.data(), static_cast<uint32_t>(data.size()), sig, &sig_len), 0);
        EXPECT_FALSE(verify_data(key, data.data(), static_cast<uint32_t>(data.size()), sig, sig_len));
        // Without CCM values (an RSA key read for an AES-CCM block) nothing verifies.
        aes_ccm_param none = {};
        // All lengths zero: the tag made above, which verified earlier, must now be refused.
        key.ccm = &none;
        EXPECT_FALSE(verify_data(key, data.data(), static_cast<uint32_t>(data.size()), made.data(), sig_len));
    }
}

TEST(VerifyDataArgs, UnknownSchemesAndMissingKeysFail)
{
    uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    uint8_t sig[128] = {};
    // key is 1 followed by zeros; 128 bytes is enough for every length named in the cases.
    uint8_t key[128] = {1};
    // SIGNATURE_NONE names no scheme. ECC256 gets only a public key. RSA1024 gets no key at all,
    // since its remaining members are value-initialised. CCM gets a secret but no CCM pointer.
    const struct {
        key_ref_t key;
        uint32_t sig_len;
    } cases[] = {
        {{DIGEST_SHA1, SIGNATURE_NONE, nullptr, 0, key, 128}, 128},
        {{DIGEST_SHA1, SIGNATURE_ECC256, nullptr, 0, key, 128}, 128},
        {{DIGEST_SHA1, SIGNATURE_RSA1024}, 128},
        {{DIGEST_SHA256, SIGNATURE_AES_128_CCM, key, 16}, 32},  // no CCM parameters
    };
    for (const auto& c : cases) EXPECT_FALSE(verify_data(c.key, data, 8, sig, c.sig_len));
}

}  // namespace
