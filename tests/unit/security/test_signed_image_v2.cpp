// The version-2 signed image: both layouts read back field by field, every signature
// checked by openssl, bodies decrypted by openssl, re-signing and the refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "security/crypto_types.h"
#include "security/signed_image_v2.h"
#include "unit/support/openssl_peer.h"
#include "unit/support/peers.h"
#include "unit/security/signed_image_keys.h"

using namespace openssl_peer;
using namespace signed_image_keys;

namespace {

// Defaults give a request with no key and no encryption. public_override replaces the key's public
// key, and with_public false sends none.
struct Options {
    const RawKey* key = nullptr;
    bool with_public = true;
    const RawKey* next = nullptr;
    int encryption_type = 0;
    Bytes encryption_key;
    bool pubkey_mode = false;
    uint16_t board_id = 0;
    Bytes public_override;  // placed in the header instead of the key's own
};

struct SignResult {
    int rc = 0;
    Bytes image;
    // Everything sign_image_v2 prints to stdout during the call.
    std::string printed;
};

SignResult sign_v2(const Bytes& input, const Options& o)
{
    SignResult r;
    Bytes out(sign_image_v2_max_size(static_cast<int>(input.size())));
    int out_len = -7;
    // An override wins; otherwise the key's own public key is used, unless with_public is false or
    // there is no key.
    const Bytes* pub =
        !o.public_override.empty() ? &o.public_override : (o.key && o.with_public ? &o.key->pub : nullptr);
    // Capture starts before the request is built, so any output from ref or sign_image_v2 lands in
    // printed.
    testing::internal::CaptureStdout();
    image_v2_request_t req;
    if (o.key != nullptr) req.key = o.key->ref(false);
    if (pub != nullptr) {
        req.key.public_key = pub->data();
        req.key.public_len = static_cast<uint32_t>(pub->size());
    }
    if (o.next != nullptr) req.next = o.next->ref();
    // Always set; by default, type 0 with an empty key.
    req.encryption = {o.encryption_type, o.encryption_key.data(), static_cast<uint32_t>(o.encryption_key.size())};
    req.head_version = 0x0002;
    req.image_version = 0x0003;
    req.run_address = 0x1122334455667788ull;
    req.board_id = o.board_id;
    req.pubkey_mode = o.pubkey_mode;
    r.rc = sign_image_v2(input.data(), static_cast<int>(input.size()), req, out.data(), out.size(), &out_len);
    r.printed = testing::internal::GetCapturedStdout();
    if (r.rc == 0) {
        out.resize(static_cast<size_t>(out_len));
        r.image = out;
    } else {
        // out_len starts at -7, so a failing call that writes it is caught.
        EXPECT_EQ(out_len, -7) << "the length is written on success only";
    }
    return r;
}

uint32_t sum_of(const Bytes& b)
{
    uint32_t sum = 0;
    for (uint8_t x : b) sum += x;
    return sum;
}

Bytes zeros(size_t n)
{
    return Bytes(n, 0);
}

class SignedImageV2 : public ::testing::Test {
protected:
    // Keys are cached by scheme and digest; an entry with an empty private key is loaded on first
    // use. The returned reference stays valid because std::map does not move its elements when
    // others are added.
    const RawKey& key(const std::string& scheme, const std::string& digest)
    {
        std::string name = scheme + digest;
        RawKey& k = keys[name];
        if (k.priv.empty()) {
            EXPECT_TRUE(load_raw_key(dir, scheme, digest, name, &k)) << name;
        }
        return k;
    }

    TempDir dir;
    std::map<std::string, RawKey> keys;
};

TEST_F(SignedImageV2, ImageModeLayout)
{
    const RawKey& k = key("RSA2048", "SHA256");
    Bytes input = random_bytes(1000, 3);
    Options o;
    o.key = &k;
    o.board_id = 0x4241;
    SignResult r = sign_v2(input, o);
    ASSERT_EQ(r.rc, 0) << r.printed;
    const Bytes& img = r.image;
    // 3328 = 2048-byte header area + 1024-byte body (1000 rounded up to 128-byte blocks) +
    // 256-byte body signature.
    ASSERT_EQ(img.size(), 3328u);
    EXPECT_EQ(le32(img, 0), le32(input, 0));
    EXPECT_EQ(std::string(img.begin() + 4, img.begin() + 8), "MVRO");
    EXPECT_EQ(le32(img, 8), 1024u);
    EXPECT_EQ(le16(img, 12), 2);
    EXPECT_EQ(le16(img, 14), 3);
    EXPECT_EQ(le32(img, 16), sum_of(input));
    EXPECT_EQ(le32(img, 20), 0x55667788u);
    EXPECT_EQ(le32(img, 24), 0x11223344u);
    // Version 2 always puts this body at 2048.
    EXPECT_EQ(le16(img, 28), 2048);
    EXPECT_EQ(img[30], DIGEST_SHA256);
    EXPECT_EQ(img[31], SIGNATURE_RSA2048);
    EXPECT_EQ(le32(img, 32), 1u);
    EXPECT_EQ(le16(img, 36), 0);
    // Board id 0x4241 is stored little-endian, so 'A' sits at 38 and 'B' at 39.
    EXPECT_EQ(img[38], 'A');
    EXPECT_EQ(img[39], 'B');
    EXPECT_EQ(slice(img, 40, 24), zeros(24));
    EXPECT_TRUE(verify(dir, k.files, "SHA256", slice(img, 0, 64), slice(img, 64, 256)));
    // The public key follows the 256-byte header signature; zeros then run up to 2048.
    EXPECT_EQ(slice(img, 320, 256), k.pub);
    EXPECT_EQ(slice(img, 576, 2048 - 576), zeros(2048 - 576));
    EXPECT_EQ(slice(img, 2048, 1000), input);
    EXPECT_EQ(slice(img, 3048, 24), zeros(24));
    EXPECT_TRUE(verify(dir, k.files, "SHA256", slice(img, 2048, 1024), slice(img, 3072, 256)));
}

TEST_F(SignedImageV2, NextKeyBlockStartsTheBodySoTheImageStaysAt2048)
{
    const RawKey& k = key("RSA2048", "SHA256");
    const RawKey& next = key("ECC160r1", "SHA1");
    Bytes input = random_bytes(1000, 5);
    Options o;
    o.key = &k;
    o.next = &next;
    SignResult r = sign_v2(input, o);
    ASSERT_EQ(r.rc, 0) << r.printed;
    const Bytes& img = r.image;
    ASSERT_EQ(img.size(), 3328u);
    // With a next key the body starts at 1408 with a 640-byte block: 1408 + 1664 = 3072, and 1664
    // = 640 + 1024, so the input still begins at 2048.
    EXPECT_EQ(le16(img, 28), 1408);
    EXPECT_EQ(le32(img, 8), 1664u);
    EXPECT_EQ(le32(img, 0), le32(input, 0));
    // The block opens with PKBI, version 1, and the next key's digest and signature ids; its
    // public key starts 128 bytes in, at 1536.
    EXPECT_EQ(std::string(img.begin() + 1408, img.begin() + 1412), "PKBI");
    EXPECT_EQ(le16(img, 1412), 1);
    EXPECT_EQ(img[1414], DIGEST_SHA1);
    EXPECT_EQ(img[1415], SIGNATURE_ECC160R1);
    EXPECT_EQ(slice(img, 1416, 1536 - 1416), zeros(1536 - 1416));
    EXPECT_EQ(slice(img, 1536, 40), next.pub);
    EXPECT_EQ(slice(img, 1576, 2048 - 1576), zeros(2048 - 1576));
    EXPECT_EQ(slice(img, 2048, 1000), input);
    EXPECT_EQ(slice(img, 3048, 24), zeros(24));
    // The checksum and the body signature both cover the next-key block and the input together.
    EXPECT_EQ(le32(img, 16), sum_of(slice(img, 1408, 1664)));
    EXPECT_TRUE(verify(dir, k.files, "SHA256", slice(img, 0, 64), slice(img, 64, 256)));
    EXPECT_TRUE(verify(dir, k.files, "SHA256", slice(img, 1408, 1664), slice(img, 3072, 256)));
}

struct SchemeCase {
    const char* scheme;
    const char* digest;
    size_t sig_len;
};

class SignedImageV2Schemes : public SignedImageV2, public ::testing::WithParamInterface<SchemeCase> {};

TEST_P(SignedImageV2Schemes, ImageSignaturesVerifyWithOpenssl)
{
    const SchemeCase& c = GetParam();
    const RawKey& k = key(c.scheme, c.digest);
    Bytes input = random_bytes(300, 7);
    Options o;
    o.key = &k;
    SignResult r = sign_v2(input, o);
    ASSERT_EQ(r.rc, 0) << r.printed;
    size_t slot = get_signature_size(k.signature_type);
    // 300 bytes round up to 384, three 128-byte blocks.
    ASSERT_EQ(r.image.size(), 2048u + 384u + c.sig_len);
    // The public key sits right after the header signature slot.
    EXPECT_EQ(slice(r.image, 64 + slot, k.pub.size()), k.pub);
    EXPECT_TRUE(verify(dir, k.files, c.digest, slice(r.image, 0, 64), slice(r.image, 64, slot)));
    Bytes body = slice(r.image, 2048, 384);
    Bytes body_sig = slice(r.image, 2048 + 384, c.sig_len);
    EXPECT_TRUE(verify(dir, k.files, c.digest, body, body_sig));
    body[10] ^= 1;
    EXPECT_FALSE(verify(dir, k.files, c.digest, body, body_sig));
}

TEST_P(SignedImageV2Schemes, PublicKeyModeEndsAt4096)
{
    const SchemeCase& c = GetParam();
    const RawKey& k = key(c.scheme, c.digest);
    const RawKey& next = key("RSA2048", "SHA256");
    Options o;
    o.key = &k;
    o.next = &next;
    o.pubkey_mode = true;
    Bytes pem = read_file(next.files.pub);
    // The input is the next key's PEM file, but the body is the 640-byte next-key block holding
    // its raw public key.
    SignResult r = sign_v2(pem, o);
    ASSERT_EQ(r.rc, 0) << r.printed;
    const Bytes& img = r.image;
    ASSERT_EQ(img.size(), 4096u);
    EXPECT_EQ(le16(img, 28), 2048);
    EXPECT_EQ(le32(img, 8), 640u);
    EXPECT_EQ(le32(img, 0), le32(pem, 0));
    EXPECT_EQ(std::string(img.begin() + 2048, img.begin() + 2052), "PKBI");
    EXPECT_EQ(slice(img, 2048 + 128, 256), next.pub);
    EXPECT_EQ(le32(img, 16), sum_of(slice(img, 2048, 640)));
    size_t sig_at = 4096 - c.sig_len;
    // The signature is placed at the very end of 4096 bytes, with zeros between the block and it.
    EXPECT_EQ(slice(img, 2688, sig_at - 2688), zeros(sig_at - 2688));
    EXPECT_TRUE(
        verify(dir, k.files, c.digest, slice(img, 0, 64), slice(img, 64, get_signature_size(k.signature_type))));
    // The body signature covers everything from 2048 up to itself, fill included; for RSA1024 that
    // is 2048 to 3968, 1920 bytes.
    EXPECT_TRUE(verify(dir, k.files, c.digest, slice(img, 2048, sig_at - 2048), slice(img, sig_at, c.sig_len)));
}

// Unlike version 1, RSA2048 is paired with SHA512 here.
INSTANTIATE_TEST_SUITE_P(Schemes, SignedImageV2Schemes,
                         ::testing::Values(SchemeCase{"RSA1024", "SHA1", 128}, SchemeCase{"RSA2048", "SHA512", 256},
                                           SchemeCase{"ECC160r1", "SHA256", 40}, SchemeCase{"SM2", "SM3", 64}));

TEST_F(SignedImageV2, PublicKeyModeWithoutNextKeySignsTheFileItself)
{
    const RawKey& k = key("RSA2048", "SHA256");
    Bytes pem = read_file(k.files.pub);
    // Under 512 bytes, the PEM rounds to at most 512; for example, 451 bytes become (451 + 127) /
    // 128 * 128 = 512.
    ASSERT_LT(pem.size(), 512u);
    Options o;
    o.key = &k;
    o.pubkey_mode = true;
    o.encryption_type = ENCRYPTION_AES_128_ECB;
    o.encryption_key = Bytes(16, 0x42);
    SignResult r = sign_v2(pem, o);
    ASSERT_EQ(r.rc, 0) << r.printed;
    ASSERT_EQ(r.image.size(), 4096u);
    size_t body = (pem.size() + 127) / 128 * 128;
    EXPECT_EQ(le32(r.image, 8), body);
    EXPECT_EQ(le32(r.image, 32), 1u) << "a public key is never encrypted";
    EXPECT_EQ(le16(r.image, 36), 0) << "so its header names no cipher";
    EXPECT_EQ(slice(r.image, 2048, pem.size()), pem);
    // The RSA2048 signature takes the last 256 bytes, from 3840, and covers 2048 to 3840.
    EXPECT_TRUE(verify(dir, k.files, "SHA256", slice(r.image, 2048, 4096 - 256 - 2048), slice(r.image, 3840, 256)));
}

TEST_F(SignedImageV2, EncryptedBodiesDecryptWithOpenssl)
{
    const RawKey& k = key("RSA1024", "SHA1");
    struct Case {
        int type;
        const char* openssl_cipher;
        size_t key_len;
    } cases[] = {{ENCRYPTION_AES_128_CBC, "aes-128-cbc", 16},
                 {ENCRYPTION_AES_256_ECB, "aes-256-ecb", 32},
                 {ENCRYPTION_SM4_CBC, "sm4-cbc", 16}};
    Bytes input = random_bytes(200, 9);
    for (const Case& c : cases) {
        Options o;
        o.key = &k;
        o.encryption_type = c.type;
        std::string key_hex;
        // Key bytes run from 0x10 upward, and key_hex spells the same bytes for openssl.
        for (size_t i = 0; i < c.key_len; i++) {
            o.encryption_key.push_back(static_cast<uint8_t>(0x10 + i));
            char h[3];
            snprintf(h, sizeof(h), "%02x", 0x10 + static_cast<unsigned>(i));
            key_hex += h;
        }
        SignResult r = sign_v2(input, o);
        ASSERT_EQ(r.rc, 0) << c.openssl_cipher << r.printed;
        EXPECT_EQ(le32(r.image, 32), 3u);
        EXPECT_EQ(le16(r.image, 36), c.type);
        EXPECT_EQ(le32(r.image, 0), le32(input, 0));
        // 200 bytes round up to 256.
        ASSERT_EQ(le32(r.image, 8), 256u);
        Bytes cipher = slice(r.image, 2048, 256);
        EXPECT_EQ(le32(r.image, 16), sum_of(cipher));
        write_file(dir.file("cipher.bin"), cipher);
        // The CBC ciphers decrypt with an all-zero 16-byte IV (32 hex zeros); ECB takes none.
        std::string iv =
            std::string(c.openssl_cipher).find("cbc") != std::string::npos ? " -iv " + std::string(32, '0') : "";
        ASSERT_TRUE(succeeds("openssl enc -d -" + std::string(c.openssl_cipher) + " -nopad -K " + key_hex + iv + " -in " +
                        dir.file("cipher.bin") + " -out " + dir.file("plain.bin")))
            << c.openssl_cipher;
        Bytes padded = input;
        padded.resize(256, 0);
        EXPECT_EQ(read_file(dir.file("plain.bin")), padded) << c.openssl_cipher;
        // The RSA1024 body signature directly follows the 256-byte cipher text.
        EXPECT_TRUE(verify(dir, k.files, "SHA1", cipher, slice(r.image, 2048 + 256, 128)));

        // Signed again, with the key or without, the cipher text is kept as it is.
        SignResult again = sign_v2(r.image, o);
        ASSERT_EQ(again.rc, 0) << again.printed;
        EXPECT_EQ(again.image, r.image);
    }
}

TEST_F(SignedImageV2, ResigningKeepsTheBodyAtItsOwnOffset)
{
    const RawKey& k = key("RSA2048", "SHA256");
    const RawKey& other = key("RSA1024", "SHA1");
    const RawKey& next = key("RSA2048", "SHA256");
    Options o;
    o.key = &k;
    o.next = &next;
    SignResult first = sign_v2(random_bytes(500, 2), o);
    ASSERT_EQ(first.rc, 0) << first.printed;
    // Bytes 40 to 63 get their own index so the test can see them kept.
    for (size_t i = 40; i < 64; i++) first.image[i] = static_cast<uint8_t>(i);
    first.image.insert(first.image.end(), 17, 0xEE);  // bytes behind the image are not body

    // With the next key named again, or without it: one block, at 1408, as before.
    for (const RawKey* again_next : {&next, static_cast<const RawKey*>(nullptr)}) {
        Options again = o;
        again.key = &other;
        again.next = again_next;
        again.board_id = 0x3231;
        SignResult r = sign_v2(first.image, again);
        ASSERT_EQ(r.rc, 0) << r.printed;
        EXPECT_EQ(le16(r.image, 28), 1408);
        // 640-byte next-key block plus 500 bytes rounded to 512.
        EXPECT_EQ(le32(r.image, 8), 640u + 512u);
        // The old block and body are kept as they are; naming the next key again adds no second
        // block.
        EXPECT_EQ(slice(r.image, 1408, 1152), slice(first.image, 1408, 1152));
        EXPECT_EQ(le16(r.image, 38), 0x3231);
        for (size_t i = 40; i < 64; i++) EXPECT_EQ(r.image[i], i);
        EXPECT_EQ(r.image[31], SIGNATURE_RSA1024);
        // The result ends at the new 128-byte signature; the 17 trailing bytes are dropped.
        EXPECT_EQ(r.image.size(), 1408u + 1152u + 128u);
        EXPECT_TRUE(verify(dir, other.files, "SHA1", slice(r.image, 0, 64), slice(r.image, 64, 128)));
        EXPECT_TRUE(verify(dir, other.files, "SHA1", slice(r.image, 1408, 1152), slice(r.image, 2560, 128)));
    }
}

TEST_F(SignedImageV2, ResigningMovesOtherBodiesTo2048)
{
    const RawKey& k = key("RSA2048", "SHA256");
    Bytes next_key_head = concat(bytes_of("PKBI"), Bytes{1, 0});
    struct Case {
        const char* what;
        uint16_t offset;
        Bytes body;
    } cases[] = {
        {"unsigned version 1", 64, random_bytes(1024, 11)},
        {"version 1 signed with RSA2048", 320, random_bytes(1024, 12)},
        {"version 1 with root key and second-key block", 1408, random_bytes(1024, 13)},
        {"small header at 1408 without a whole next-key block", 1408, concat(next_key_head, random_bytes(506, 14))},
        {"version 2", 2048, random_bytes(256, 15)},
    };
    // Each old body ends up at 2048, including one at 1408 that opens with PKBI but has only 512
    // bytes, less than a 640-byte next-key block.
    for (const Case& c : cases) {
        // The old header and what lies between it and the body (keys and signatures).
        Bytes old = random_bytes(c.offset, 16);
        for (int i = 0; i < 4; i++) old[i] = c.body[i];
        memcpy(old.data() + 4, "MVRO", 4);
        for (int i = 0; i < 4; i++) old[8 + i] = static_cast<uint8_t>(c.body.size() >> (8 * i));
        old[28] = static_cast<uint8_t>(c.offset);
        old[29] = static_cast<uint8_t>(c.offset >> 8);
        old[32] = 1;
        // Flags is the little-endian word 1, so the upper three bytes are cleared.
        old[33] = old[34] = old[35] = 0;
        old = concat(old, c.body);
        old = concat(old, random_bytes(256, 17));  // the old body signature

        Options o;
        o.key = &k;
        SignResult r = sign_v2(old, o);
        ASSERT_EQ(r.rc, 0) << c.what << r.printed;
        const Bytes& img = r.image;
        EXPECT_EQ(le16(img, 28), 2048) << c.what;
        EXPECT_EQ(le32(img, 8), c.body.size()) << c.what;
        EXPECT_EQ(le32(img, 0), le32(c.body, 0)) << c.what;
        EXPECT_EQ(le32(img, 16), sum_of(c.body)) << c.what;
        EXPECT_EQ(le32(img, 32), 1u) << c.what;
        EXPECT_EQ(slice(img, 320, 256), k.pub) << c.what;
        EXPECT_EQ(slice(img, 576, 2048 - 576), zeros(2048 - 576)) << c.what;
        EXPECT_EQ(slice(img, 2048, c.body.size()), c.body) << c.what;
        // 2048 + body + 256-byte RSA2048 body signature; the old keys and signatures are gone.
        ASSERT_EQ(img.size(), 2048 + c.body.size() + 256) << c.what;
        EXPECT_TRUE(verify(dir, k.files, "SHA256", slice(img, 0, 64), slice(img, 64, 256))) << c.what;
        EXPECT_TRUE(verify(dir, k.files, "SHA256", c.body, slice(img, 2048 + c.body.size(), 256))) << c.what;
    }
}

TEST_F(SignedImageV2, OldHeadersThatDoNotFitAreRefused)
{
    const RawKey& k = key("RSA1024", "SHA1");
    Options o;
    o.key = &k;
    SignResult good = sign_v2(random_bytes(256, 4), o);
    ASSERT_EQ(good.rc, 0);
    struct Bad {
        uint32_t size;
        uint16_t offset;
        const char* says;
    } cases[] = {
        {1000, 2048, "The img_size is not 128B align.\n"},
        {1024, 2048, "lies outside"},
        {128, 60, "overlaps the header"},
        {0xFFFFFF80u, 2048, "lies outside"},
        {256, 65535, "lies outside"},
        {0, 2048, "The old image has no body.\n"},
    };
    for (const Bad& c : cases) {
        Bytes image = good.image;
        // The image grows to 3048 bytes. 1000 bytes at 2048 would fit, so that case fails only on
        // alignment, while 1024 at 2048 ends at 3072, past the end.
        image.resize(std::max<size_t>(image.size(), 2048 + 1000), 0);
        for (int i = 0; i < 4; i++) image[8 + i] = static_cast<uint8_t>(c.size >> (8 * i));
        image[28] = static_cast<uint8_t>(c.offset);
        image[29] = static_cast<uint8_t>(c.offset >> 8);
        SignResult r = sign_v2(image, o);
        EXPECT_EQ(r.rc, -1) << c.size << " at " << c.offset;
        // Each refusal is checked by its printed message, matched as a substring.
        EXPECT_NE(r.printed.find(c.says), std::string::npos) << r.printed;
    }
    Bytes stub = {1, 2, 3, 4, 'M', 'V', 'R', 'O', 0, 0};
    EXPECT_EQ(sign_v2(stub, o).rc, -1);
}

TEST_F(SignedImageV2, KeysThatDoNotFitAreRefused)
{
    const RawKey& k = key("RSA2048", "SHA256");
    Options o;
    o.key = &k;
    RawKey big_next;
    big_next.pub = Bytes(513, 1);
    o.next = &big_next;
    SignResult r = sign_v2(random_bytes(100, 1), o);
    EXPECT_EQ(r.rc, -1);
    // Compared whole: nothing else may be printed.
    EXPECT_EQ(r.printed, "The next public key size: 513 is larger than 512.\n");

    // A public key that overfills the header area; the room is smaller with a next key.
    o.next = nullptr;
    // 64 + 256 + 2000 = 2320, past the 2048-byte header area.
    o.public_override = Bytes(2000, 2);
    r = sign_v2(random_bytes(100, 1), o);
    EXPECT_EQ(r.rc, -1);
    EXPECT_NE(r.printed.find("The header size is larger than 2048.\n"), std::string::npos) << r.printed;
    o.next = &key("RSA1024", "SHA1");
    // With a next key the limit is 1408; 64 + 256 + 1100 = 1420 exceeds it.
    o.public_override = Bytes(1100, 2);
    r = sign_v2(random_bytes(100, 1), o);
    EXPECT_EQ(r.rc, -1);
    EXPECT_NE(r.printed.find("The header size is larger than 1408.\n"), std::string::npos) << r.printed;
}

TEST_F(SignedImageV2, SignatureFailuresAndBadArguments)
{
    Options none;
    EXPECT_EQ(sign_v2(random_bytes(100, 1), none).rc, -1) << "no private key";
    Options mismatched;
    mismatched.key = &key("RSA2048", "SHA256");
    // 256 bytes of 0x5A do not match the private key, so signing must fail.
    mismatched.public_override = Bytes(256, 0x5A);
    EXPECT_EQ(sign_v2(random_bytes(100, 1), mismatched).rc, -1);
    // RSA material under the ECC256 id, sent with no public key, must be refused.
    RawKey ecc256 = key("RSA2048", "SHA256");
    ecc256.signature_type = SIGNATURE_ECC256;
    Options no_signer;
    no_signer.key = &ecc256;
    no_signer.with_public = false;
    EXPECT_EQ(sign_v2(random_bytes(100, 1), no_signer).rc, -1);

    Bytes input = random_bytes(100, 1);
    Bytes out(sign_image_v2_max_size(100));
    int out_len = -7;
    const image_v2_request_t nothing;
    // Zero input length fails, and so does room one byte less than sign_image_v2_max_size; out_len
    // stays -7 in both cases.
    EXPECT_EQ(sign_image_v2(input.data(), 0, nothing, out.data(), out.size(), &out_len), -1);
    EXPECT_EQ(sign_image_v2(input.data(), 100, nothing, out.data(), out.size() - 1, &out_len), -1);
    EXPECT_EQ(out_len, -7);
}

TEST_F(SignedImageV2, DebugOutputShowsKeysOnlyByLength)
{
    const RawKey& k = key("RSA2048", "SHA256");
    const RawKey& next = key("RSA1024", "SHA1");
    Bytes input = random_bytes(100, 1);
    Bytes out(sign_image_v2_max_size(100));
    int out_len = 0;
    testing::internal::CaptureStdout();
    image_v2_request_t req;
    req.key = k.ref();
    req.next = next.ref();
    req.head_version = 2;
    req.image_version = 1;
    // debug makes sign_image_v2 print its progress messages, which are checked below.
    req.debug = true;
    ASSERT_EQ(sign_image_v2(input.data(), 100, req, out.data(), out.size(), &out_len), 0);
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("come to image sign...\n"), std::string::npos);
    EXPECT_NE(printed.find("I have next publickey.\n"), std::string::npos);
    EXPECT_NE(printed.find("HASH(HeadInfo)"), std::string::npos);
    // Nothing printed may contain PRIVATE.
    EXPECT_EQ(printed.find("PRIVATE"), std::string::npos);
    // Neither public key appears as a dump: its first bytes never show.
    char first[16];
    // Four space-separated hex pairs are 11 characters, which fits the 16-byte buffer with its
    // terminator.
    snprintf(first, sizeof(first), "%02x %02x %02x %02x", k.pub[0], k.pub[1], k.pub[2], k.pub[3]);
    EXPECT_EQ(printed.find(first), std::string::npos);
    snprintf(first, sizeof(first), "%02x %02x %02x %02x", next.pub[0], next.pub[1], next.pub[2], next.pub[3]);
    EXPECT_EQ(printed.find(first), std::string::npos);
}

}  // namespace
