// The version-1 signed image: layout, signatures checked by openssl, re-signing and
// encryption.
#include <gtest/gtest.h>

#include <cstring>

#include "security/crypto_types.h"
#include "security/key_files.h"
#include "security/signed_image_v1.h"
#include "unit/security/signed_image_keys.h"
#include "unit/support/openssl_peer.h"
#include "unit/support/peers.h"

using namespace openssl_peer;
using namespace signed_image_keys;

namespace {

// rc is sign_image_v1's return value; image is set only when rc is 0, trimmed to the length
// written.
struct SignResult {
    int rc = 0;
    Bytes image;
};

// sign_image_v1 with one image key, no encryption and no root key.
SignResult sign_with(const Bytes& input, const RawKey* key, const Bytes* enc_key = nullptr, int enc_type = 0,
                     bool verify = true)
{
    SignResult r;
    // Sized by sign_image_v1_max_size for this input with a zero-length root key, which the call
    // must not outrun.
    Bytes out(sign_image_v1_max_size(static_cast<int>(input.size()), 0));
    int out_len = -1;
    image_v1_request_t req;
    // With no key, req.key keeps its defaults; that is the unsigned layout the first tests read.
    if (key != nullptr) req.key = key->ref(verify);
    // Encryption is set only when a key is given; otherwise the request's default stays.
    if (enc_key != nullptr) req.encryption = {enc_type, enc_key->data(), static_cast<uint32_t>(enc_key->size())};
    // Fixed values let the layout tests find them: 0x0201 at offset 12, 0x0102 at 14, and the run
    // address split into a low word at 20 and a high word at 24.
    req.head_version = 0x0201;
    req.image_version = 0x0102;
    req.run_address = 0x1122334455667788ull;
    r.rc = sign_image_v1(input.data(), static_cast<int>(input.size()), req, out.data(), out.size(), &out_len);
    if (r.rc == 0) {
        EXPECT_GT(out_len, 0);
        out.resize(static_cast<size_t>(out_len));
        r.image = out;
    }
    return r;
}

class SignedImageV1 : public ::testing::Test {
protected:
    TempDir dir;
};

TEST_F(SignedImageV1, UnsignedImagePadsBodyTo64Bytes)
{
    Bytes input = random_bytes(100, 1);
    SignResult r = sign_with(input, nullptr);
    ASSERT_EQ(r.rc, 0);
    // 100 input bytes become a 128-byte body after the 64-byte header: 64 + 128 = 192.
    ASSERT_EQ(r.image.size(), 192u);
    // The header's first word repeats the first four input bytes.
    EXPECT_EQ(le32(r.image, 0), le32(input, 0));
    EXPECT_EQ(std::string(r.image.begin() + 4, r.image.begin() + 8), "MVRO");
    EXPECT_EQ(le32(r.image, 8), 128u);
    EXPECT_EQ(le16(r.image, 12), 0x0201);
    EXPECT_EQ(le16(r.image, 14), 0x0102);
    uint32_t sum = 0;
    for (uint8_t b : input) sum += b;
    // Offset 16 holds a 32-bit sum of the input bytes.
    EXPECT_EQ(le32(r.image, 16), sum);
    EXPECT_EQ(le32(r.image, 20), 0x55667788u);
    EXPECT_EQ(le32(r.image, 24), 0x11223344u);
    // Unsigned, the body starts right after the header at 64, and the flags word at 32 is 0.
    EXPECT_EQ(le16(r.image, 28), 64);
    EXPECT_EQ(le32(r.image, 32), 0u);
    EXPECT_EQ(slice(r.image, 64, 100), input);
    EXPECT_EQ(slice(r.image, 164, 28), Bytes(28, 0));
    // Bytes 38 to 63 of a fresh header are zero.
    EXPECT_EQ(slice(r.image, 38, 26), Bytes(26, 0));
}

TEST_F(SignedImageV1, InputOfWholeBlocksGetsNoPadding)
{
    // 128 bytes are already whole 128-byte blocks, so the body stays 128.
    SignResult r = sign_with(random_bytes(128, 3), nullptr);
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.image.size(), 64u + 128u);
    EXPECT_EQ(le32(r.image, 8), 128u);
}

// image_offset is where the body starts, behind the header, its signature slot and any zero fill;
// body_sig_len is the length of the signature after the body.
struct SchemeCase {
    const char* scheme;
    const char* digest;
    uint16_t image_offset;
    size_t body_sig_len;
};

class SignedImageV1Schemes : public SignedImageV1, public ::testing::WithParamInterface<SchemeCase> {};

TEST_P(SignedImageV1Schemes, HeaderAndBodySignaturesVerifyWithOpenssl)
{
    const SchemeCase& c = GetParam();
    RawKey key;
    ASSERT_TRUE(load_raw_key(dir, c.scheme, c.digest, "img", &key));
    Bytes input = random_bytes(1000, 9);
    SignResult r = sign_with(input, &key);
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(le16(r.image, 28), c.image_offset);
    // Flags 1 marks a signed image; bytes 30 and 31 carry the key's digest and signature type ids.
    EXPECT_EQ(le32(r.image, 32), 1u);
    EXPECT_EQ(r.image[30], key.digest_type);
    EXPECT_EQ(r.image[31], key.signature_type);
    uint32_t body_len = le32(r.image, 8);
    // 1000 bytes round up to 1024, eight 128-byte blocks.
    ASSERT_EQ(body_len, 1024u);
    ASSERT_EQ(r.image.size(), c.image_offset + body_len + c.body_sig_len);

    // The header signature slot starts at 64 and is get_signature_size bytes long.
    size_t slot = get_signature_size(key.signature_type);
    Bytes header = slice(r.image, 0, 64);
    Bytes header_sig = slice(r.image, 64, slot);
    Bytes body = slice(r.image, c.image_offset, body_len);
    Bytes body_sig = slice(r.image, c.image_offset + body_len, c.body_sig_len);
    EXPECT_EQ(slice(body, 0, input.size()), input);
    EXPECT_TRUE(verify(dir, key.files, c.digest, header, header_sig));
    EXPECT_TRUE(verify(dir, key.files, c.digest, body, body_sig));
    // Between the header signature slot and the body there must be only zeros; for RSA1024 and
    // RSA2048 that range is empty (192 - 64 - 128 = 0 and 320 - 64 - 256 = 0).
    EXPECT_EQ(slice(r.image, 64 + slot, c.image_offset - 64 - slot), Bytes(c.image_offset - 64 - slot, 0));

    // One changed byte of the body no longer verifies.
    body[500] ^= 0x01;
    EXPECT_FALSE(verify(dir, key.files, c.digest, body, body_sig));
}

INSTANTIATE_TEST_SUITE_P(Schemes, SignedImageV1Schemes,
                         ::testing::Values(SchemeCase{"RSA1024", "SHA1", 192, 128},
                                           SchemeCase{"RSA2048", "SHA256", 320, 256},
                                           SchemeCase{"ECC160r1", "SHA1", 128, 40},
                                           SchemeCase{"SM2", "SM3", 128, 64}));

TEST_F(SignedImageV1, AesCcmNeedsParametersTheWriterDoesNotPass)
{
    RawKey key;
    ASSERT_TRUE(make_key(dir, "AES_128_CCM", "ccm", &key.files));
    key.priv = Bytes(16, 0x11);
    key.digest_type = DIGEST_SHA256;
    key.signature_type = SIGNATURE_AES_128_CCM;
    // Without CCM values, the call returns -22 rather than the -1 of other refusals.
    EXPECT_EQ(sign_with(random_bytes(100, 1), &key, nullptr, 0, false).rc, -22);
    // Not even those of a package key that carries them: the header has no place for them.
    aes_ccm_param ccm{};
    ccm.iv_len = 13;
    ccm.tag_len = 8;
    image_v1_request_t req;
    req.key = key.ref(false);
    // The CCM values are given here, and the result is still -22.
    req.key.ccm = &ccm;
    Bytes input = random_bytes(100, 1);
    Bytes out(sign_image_v1_max_size(100, 0));
    int out_len = 0;
    EXPECT_EQ(sign_image_v1(input.data(), 100, req, out.data(), out.size(), &out_len), -22);
}

TEST_F(SignedImageV1, RootKeyAndSecondKeyBlockLayout)
{
    RawKey image_key, root_key;
    ASSERT_TRUE(load_raw_key(dir, "RSA2048", "SHA256", "img", &image_key));
    ASSERT_TRUE(load_raw_key(dir, "RSA2048", "SHA256", "root", &root_key));
    Bytes input = random_bytes(300, 5);
    // Room for a root public key of the RSA2048 length is added to the maximum size.
    Bytes out(sign_image_v1_max_size(300, static_cast<int>(root_key.pub.size())));
    int out_len = 0;
    image_v1_request_t req;
    req.key = image_key.ref();
    req.root = root_key.ref();
    req.add_root_pubkey = true;
    req.add_second_key = true;
    req.head_version = 1;
    req.image_version = 1;
    ASSERT_EQ(sign_image_v1(input.data(), 300, req, out.data(), out.size(), &out_len), 0);
    out.resize(static_cast<size_t>(out_len));
    // 1408 = 64-byte header + 256-byte root public key + 528-byte second-key block + 256-byte root
    // signature + 256-byte header signature + 48 bytes of zero fill.
    EXPECT_EQ(le16(out, 28), 1408);
    EXPECT_EQ(slice(out, 64, 256), root_key.pub);
    // The second-key block opens with a 16-byte small header: the tag PKBI, 1 at offset 4, then
    // the image key's digest and signature ids.
    Bytes small = slice(out, 320, 16);
    EXPECT_EQ(std::string(small.begin(), small.begin() + 4), "PKBI");
    EXPECT_EQ(le16(small, 4), 1);
    EXPECT_EQ(small[6], DIGEST_SHA256);
    EXPECT_EQ(small[7], SIGNATURE_RSA2048);
    EXPECT_EQ(slice(out, 336, 256), image_key.pub);
    // The image public key fills 256 bytes of a 512-byte field; the remaining 256 are zero.
    EXPECT_EQ(slice(out, 592, 256), Bytes(256, 0));
    // The root key signs the whole 528-byte block from 320, while the image key signs the 64-byte
    // header and the 320-byte body (300 rounded up).
    EXPECT_TRUE(verify(dir, root_key.files, "SHA256", slice(out, 320, 528), slice(out, 848, 256)));
    EXPECT_TRUE(verify(dir, image_key.files, "SHA256", slice(out, 0, 64), slice(out, 1104, 256)));
    EXPECT_EQ(slice(out, 1360, 48), Bytes(48, 0));
    EXPECT_TRUE(verify(dir, image_key.files, "SHA256", slice(out, 1408, 320), slice(out, 1728, 256)));
    EXPECT_EQ(out.size(), 1408u + 320u + 256u);
}

TEST_F(SignedImageV1, MissingOrOversizeKeysAreRefused)
{
    Bytes input = random_bytes(100, 1);
    Bytes out(sign_image_v1_max_size(100, 0) + 1024);
    // A marker: each refused call must leave out_len untouched.
    int out_len = -7;
    // 513 is one byte more than the second-key block's 512-byte key field.
    Bytes big_pub(513, 1), root_priv(100, 2);
    image_v1_request_t no_root, big_second_key, no_root_private, plain;
    no_root.add_root_pubkey = true;
    big_second_key.key.public_key = big_pub.data();
    big_second_key.key.public_len = 513;
    big_second_key.root.private_key = root_priv.data();
    big_second_key.root.private_len = 100;
    big_second_key.add_second_key = true;
    no_root_private.key.public_key = big_pub.data();
    no_root_private.key.public_len = 100;
    no_root_private.add_second_key = true;
    const struct {
        const char* what;
        // A reference, so each case uses the request built above.
        const image_v1_request_t& req;
        int input_len;
        size_t room;
    } cases[] = {
        {"root key requested but none given", no_root, 100, out.size()},
        {"second-key block with a 513-byte image public key", big_second_key, 100, out.size()},
        {"second-key block without a root private key", no_root_private, 100, out.size()},
        {"no input", plain, 0, out.size()},
        {"too little room", plain, 100, 191},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sign_image_v1(input.data(), c.input_len, c.req, out.data(), c.room, &out_len), -1) << c.what;
    EXPECT_EQ(out_len, -7);
}

TEST_F(SignedImageV1, MismatchedPublicKeyFailsTheHeaderSignature)
{
    RawKey a, b;
    ASSERT_TRUE(load_raw_key(dir, "RSA1024", "SHA1", "a", &a));
    ASSERT_TRUE(load_raw_key(dir, "RSA1024", "SHA1", "b", &b));
    // a keeps its own private key but carries b's public key; sign_image_v1 must return -1.
    a.pub = b.pub;
    EXPECT_EQ(sign_with(random_bytes(100, 1), &a).rc, -1);
}

TEST_F(SignedImageV1, ResigningIsIdempotentAndKeepsReservedBytes)
{
    RawKey key;
    ASSERT_TRUE(load_raw_key(dir, "RSA1024", "SHA1", "img", &key));
    SignResult first = sign_with(random_bytes(200, 4), &key);
    ASSERT_EQ(first.rc, 0);
    // The signed output, given back as input, must come out byte for byte the same.
    SignResult second = sign_with(first.image, &key);
    ASSERT_EQ(second.rc, 0);
    EXPECT_EQ(second.image, first.image);

    // Reserved bytes and board id of an old header survive; its body is located by
    // its own offset and size.
    SignResult plain = sign_with(random_bytes(64, 8), nullptr);
    ASSERT_EQ(plain.rc, 0);
    // Each reserved byte holds its own index, so the test can see the bytes carried over.
    for (size_t i = 38; i < 64; i++) plain.image[i] = static_cast<uint8_t>(i);
    plain.image.insert(plain.image.end(), 10, 0xEE);  // trailing bytes are not body
    SignResult resigned = sign_with(plain.image, &key);
    ASSERT_EQ(resigned.rc, 0);
    for (size_t i = 38; i < 64; i++) EXPECT_EQ(resigned.image[i], i);
    EXPECT_EQ(le32(resigned.image, 8), 64u);
    // The body, at 192 behind the RSA1024 header signature, is the 64 original bytes, not padded
    // and without the 10 trailing bytes.
    EXPECT_EQ(slice(resigned.image, 192, 64), random_bytes(64, 8));
    // The header signature sits at 64 and is 128 bytes long for RSA1024.
    EXPECT_TRUE(verify(dir, key.files, "SHA1", slice(resigned.image, 0, 64), slice(resigned.image, 64, 128)));
}

TEST_F(SignedImageV1, OldHeaderPointingOutsideTheInputIsRefused)
{
    SignResult plain = sign_with(random_bytes(64, 8), nullptr);
    ASSERT_EQ(plain.rc, 0);
    struct Bad {
        uint32_t size;
        uint16_t offset;
    } cases[] = {{65, 64}, {64, 65}, {2, 64}, {64, 0}, {0xFFFFFFFFu, 64}};
    for (const Bad& c : cases) {
        Bytes image = plain.image;
        // Size at 8 and offset at 28 are overwritten little-endian in a 128-byte image. For
        // example, 65 bytes at 64 end at 129, one byte past the end, and 0xFFFFFFFF plus 64 does
        // not fit in 32 bits.
        for (int i = 0; i < 4; i++) image[8 + i] = static_cast<uint8_t>(c.size >> (8 * i));
        image[28] = static_cast<uint8_t>(c.offset);
        image[29] = static_cast<uint8_t>(c.offset >> 8);
        EXPECT_EQ(sign_with(image, nullptr).rc, -1) << c.size << " at " << c.offset;
    }
    // Too short to hold the header it claims.
    Bytes stub = {1, 2, 3, 4, 'M', 'V', 'R', 'O', 0, 0};
    // The tag MVRO is at offset 4, but the stub is only 10 bytes long.
    EXPECT_EQ(sign_with(stub, nullptr).rc, -1);
}

TEST_F(SignedImageV1, EncryptedBodyMatchesOpensslAndIsNeverEncryptedTwice)
{
    RawKey key;
    ASSERT_TRUE(load_raw_key(dir, "RSA1024", "SHA1", "img", &key));
    Bytes aes_key(16);
    // Bytes 0xA0 to 0xAF, the same key the openssl command names in hex.
    for (size_t i = 0; i < 16; i++) aes_key[i] = static_cast<uint8_t>(0xA0 + i);
    Bytes input = random_bytes(100, 2);
    SignResult r = sign_with(input, &key, &aes_key, ENCRYPTION_AES_128_ECB);
    ASSERT_EQ(r.rc, 0);
    // Flags 3 marks a signed and encrypted image; offset 36 carries the cipher id.
    EXPECT_EQ(le32(r.image, 32), 3u);
    EXPECT_EQ(le32(r.image, 8), 128u);
    // The first word still repeats the plaintext's first four bytes, not the cipher text's.
    EXPECT_EQ(le32(r.image, 0), le32(input, 0));
    EXPECT_EQ(le16(r.image, 36), ENCRYPTION_AES_128_ECB);
    Bytes cipher = slice(r.image, 192, 128);
    uint32_t sum = 0;
    for (uint8_t b : cipher) sum += b;
    // The sum at 16 is over the cipher text.
    EXPECT_EQ(le32(r.image, 16), sum);

    Bytes padded = input;
    // openssl decrypts with -nopad, so the plaintext is the input zero-filled to 128.
    padded.resize(128, 0);
    write_file(dir.file("cipher.bin"), cipher);
    ASSERT_TRUE(succeeds("openssl enc -d -aes-128-ecb -nopad -K a0a1a2a3a4a5a6a7a8a9aaabacadaeaf -in " + dir.file("cipher.bin") +
                         " -out " + dir.file("plain.bin")));
    EXPECT_EQ(read_file(dir.file("plain.bin")), padded);
    // The body signature at 320 (192 + 128) covers the cipher text.
    EXPECT_TRUE(verify(dir, key.files, "SHA1", cipher, slice(r.image, 320, 128)));

    // Re-signing with or without the key keeps the cipher text and the encrypted flag.
    SignResult again = sign_with(r.image, &key, &aes_key, ENCRYPTION_AES_128_ECB);
    ASSERT_EQ(again.rc, 0);
    EXPECT_EQ(again.image, r.image);
    // Without an encryption key, the already encrypted image also comes back unchanged.
    SignResult no_key = sign_with(r.image, &key);
    ASSERT_EQ(no_key.rc, 0);
    EXPECT_EQ(no_key.image, r.image);
}

// A header-signed image laid out by hand: RSA1024 slots of 128 bytes, body at 192.
Bytes signed_layout(uint32_t flags, uint8_t digest_type, uint8_t signature_type, uint16_t offset, uint32_t body_size)
{
    // Unset fields stay zero. The 384-byte buffer is 0x5A throughout until the first 64 bytes are
    // overwritten by the header.
    img_header_t h = {};
    memcpy(h.magic, "MVRO", 4);
    h.image_size = body_size;
    h.image_offset = offset;
    h.digest_type = digest_type;
    h.signature_type = signature_type;
    h.flags = flags;
    Bytes image(192 + 64 + 128, 0x5A);
    img_header_encode(h, image.data());
    return image;
}

TEST(SignedImageV1Reader, LocatesSignaturesAndBodyWithinTheImage)
{
    const uint8_t sha256 = DIGEST_SHA256;
    const uint8_t rsa1024 = SIGNATURE_RSA1024;
    struct Case {
        const char* what;
        Bytes image;
        const char* reason;  // null: read
    } cases[] = {
        {"whole", signed_layout(IMG_FLAG_SIGNED, sha256, rsa1024, 192, 64), nullptr},
        {"header only", slice(signed_layout(IMG_FLAG_SIGNED, sha256, rsa1024, 192, 64), 0, 63),
         "is too short for its signed header"},
        {"unsigned", signed_layout(0, sha256, rsa1024, 192, 64), "is not signed"},
        {"no digest", signed_layout(IMG_FLAG_SIGNED, DIGEST_NONE, rsa1024, 192, 64), "is not signed"},
        {"no signature", signed_layout(IMG_FLAG_SIGNED, sha256, SIGNATURE_NONE, 192, 64), "is not signed"},
        {"body over the slot", signed_layout(IMG_FLAG_SIGNED, sha256, rsa1024, 191, 64),
         "signed header locates bytes beyond the image"},
        {"body beyond", signed_layout(IMG_FLAG_SIGNED, sha256, rsa1024, 192, 65),
         "signed header locates bytes beyond the image"},
        {"huge body", signed_layout(IMG_FLAG_SIGNED, sha256, rsa1024, 192, 0xFFFFFFFFu),
         "signed header locates bytes beyond the image"},
        {"offset beyond", signed_layout(IMG_FLAG_SIGNED, sha256, rsa1024, 0xFFFF, 0),
         "signed header locates bytes beyond the image"},
    };
    // Each image is 384 bytes: a 64-byte header, a 128-byte slot, a 64-byte body and a 128-byte
    // body signature. Offset 191 reaches into the slot, and a 65-byte body puts the signature's
    // end at 385.
    for (const Case& c : cases) {
        img_signed_view_t view;
        Status st = img_read_signed(c.image.data(), c.image.size(), &view);
        if (c.reason == nullptr) {
            ASSERT_TRUE(st) << c.what;
            // On success the view points into the image itself: the slot at 64, the body at 192
            // and its signature just after the 64-byte body, at 256.
            EXPECT_EQ(view.signature_len, 128u);
            EXPECT_EQ(view.header_signature, c.image.data() + 64);
            EXPECT_EQ(view.body, c.image.data() + 192);
            EXPECT_EQ(view.body_signature, c.image.data() + 256);
        } else {
            EXPECT_FALSE(st) << c.what;
            EXPECT_EQ(st.reason, c.reason) << c.what;
        }
    }
}

}  // namespace
