// The FOTA package writer: layout, heads and entries read at their offsets here,
// signatures judged by openssl, digests by openssl dgst, the manifest tail's CRC by
// python's zlib; signing through the test signing service.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "security/crypto_types.h"
#include "security/fota_package.h"
#include "security/net_sign.h"
#include "sign_server_fixture.h"
#include "signed_image_keys.h"

using namespace tables_test;

namespace {

// A record of `name` over its own image and payload bytes.
struct Image {
    // Random bytes of the image; the head signatures cover them through their digest.
    Bytes image;
    // Random bytes that go into the package at the entry's payload offset.
    Bytes payload;
    // Value-initialized, so the name field is all zeros before strncpy and the copied name stays
    // terminated.
    fota_img_t record{};

    // The payload is seeded with seed + 100 so its bytes differ from the image's, and both
    // addresses are offset by seed so two images in one test carry different records.
    Image(const std::string& name, size_t image_len, size_t payload_len, uint32_t seed, uint8_t kind = FOTA_KIND_FULL)
        : image(random_bytes(image_len, seed)), payload(random_bytes(payload_len, seed + 100))
    {
        strncpy(record.name, name.c_str(), FOTA_NAME_SIZE - 1);
        record.address = 0x10040000 + seed;
        record.load_address = 0x20000000 + seed;
        // The record points into this object's own vectors, so it is usable only while this Image
        // lives and its vectors are not resized.
        record.image = image.data();
        record.image_size = static_cast<uint32_t>(image.size());
        record.payload = payload.data();
        record.payload_size = static_cast<uint32_t>(payload.size());
        record.kind = kind;
        record.storage_type = 1;
    }
};

// A version-4 image manifest of `parts` partitions whose signature type is `sig_type`,
// every byte its own value, `extra` bytes of fill behind it.
Bytes imtb_v4(uint16_t parts, uint16_t sig_type, size_t extra = 0)
{
    // An 88-byte header, 32 bytes per partition row, a 4-byte field and the signature. For 2
    // partitions and RSA1024 that is 88 + 64 + 4 + 128 = 284 bytes, plus `extra`.
    Bytes b = random_bytes(88 + 32 * parts + 4 + get_signature_size(sig_type) + extra, 77);
    // Only the magic at 0, the version at 4, the signature type at 10 and the partition count at
    // 20 are set; every other byte keeps its random value.
    memcpy(b.data(), "QrBt", 4);
    put_le16(&b[4], 4);
    put_le16(&b[10], sig_type);
    put_le16(&b[20], parts);
    return b;
}

// Fixture that loads the RSA2048/SHA256 "fota" key from the test directory into a sign_key_t.
// write() signs with this local key unless a key serial and service URL send the signing to a
// service.
class FotaPackage : public TablesTest {
protected:
    signed_image_keys::RawKey raw;
    std::unique_ptr<sign_key_t> key = std::make_unique<sign_key_t>();

    void SetUp() override
    {
        TablesTest::SetUp();
        // An ASSERT in SetUp ends the test before any key field is filled if the key files cannot
        // be read.
        ASSERT_TRUE(signed_image_keys::load_raw_key(dir(), "RSA2048", "SHA256", "fota", &raw));
        key->digest_type = raw.digest_type;
        key->signature_type = raw.signature_type;
        // The private and public keys are copied, with their lengths, into the fixed arrays of
        // sign_key_t.
        memcpy(key->private_key, raw.priv.data(), raw.priv.size());
        key->private_key_len = static_cast<uint32_t>(raw.priv.size());
        memcpy(key->public_key, raw.pub.data(), raw.pub.size());
        key->public_key_len = static_cast<uint32_t>(raw.pub.size());
    }

    // Writes a package of `images`; its bytes in `out` on success.
    int write(std::vector<Image*> images, Bytes& out, const char* version = "1.0.1", uint32_t align = 4096,
              const Bytes& imtb = {}, int name_mode = 0, const char* key_sn = nullptr, const char* url = nullptr,
              int64_t room_change = 0)
    {
        // The records are copied, so the request points at this local vector and stays valid only
        // for this call.
        std::vector<fota_img_t> records;
        for (Image* i : images) records.push_back(i->record);
        ota_img_request_t request;
        request.records = records.data();
        request.count = static_cast<uint16_t>(records.size());
        request.key = key.get();
        request.name_mode = name_mode;
        request.version_text = version;
        request.alignment = align;
        request.key_serial_number = key_sn;
        request.service_url = url;
        // An empty manifest is passed as null with size 0, and then the writer adds no manifest
        // tail.
        request.image_manifest = imtb.empty() ? nullptr : imtb.data();
        request.image_manifest_size = imtb.size();
        // The room of a name mode the writer refuses is that of mode 0.
        ota_img_request_t planned = request;
        planned.name_mode = name_mode == 1 ? 1 : 0;
        uint64_t room = 0;
        // When fota_package_room refuses the request, a 1 MiB buffer is used anyway.
        // generate_ota_img is still reached, and its own refusal code is what the test sees.
        if (!fota_package_room(planned, &room)) room = 1 << 20;
        // room_change moves the buffer size away from the planned room; -1 leaves it one byte
        // short, which RefusesWhatItCannotLayOut expects to give kFotaNoRoom.
        out.assign(static_cast<size_t>(static_cast<int64_t>(room) + room_change), 0);
        uint32_t len = 0;
        int rc = 0;
        // console() captures what the writer prints; it is kept in last_output so failed
        // assertions and message checks can show it.
        std::string printed = console([&] { rc = generate_ota_img(request, out.data(), out.size(), &len); });
        last_output = printed;
        // Only a successful write shrinks out to the package length; on failure out keeps the
        // whole buffer.
        if (rc == 0) out.resize(len);
        return rc;
    }

    // Every signature field is 256 bytes. The first sig_len bytes must verify under openssl and
    // the rest must be zeros, so a 128-byte RSA1024 signature is followed by 128 zero bytes.
    bool verifies(const std::string& pub, const std::string& digest, const Bytes& data, const Bytes& field,
                  size_t sig_len)
    {
        return openssl_verifies(pub, digest, data, slice(field, 0, sig_len)) &&
               slice(field, sig_len, 256 - sig_len) == Bytes(256 - sig_len, 0);
    }

    // The head at `at` and its signature verify over the digest of `image`.
    void expect_head_signed(const Bytes& pkg, uint32_t at, const Image& image, const std::string& pub,
                            const std::string& digest, size_t sig_len)
    {
        // A head is 48 bytes followed by its 256-byte signature field. It signs those 48 bytes
        // followed by the digest of the image bytes, not of the payload.
        Bytes signed_part = concat(slice(pkg, at, 48), openssl_digest(digest, image.image));
        EXPECT_TRUE(verifies(pub, digest, signed_part, slice(pkg, at + 48, 256), sig_len));
    }

    std::string last_output;
};

TEST_F(FotaPackage, OneImageLaidOutSignedAndSealed)
{
    // A diff image of 9000 bytes whose 5000 payload bytes go into the package, with the default
    // alignment of 4096.
    Image app("app", 9000, 5000, 1, FOTA_KIND_DIFF);
    Bytes pkg;
    ASSERT_EQ(write({&app}, pkg), 0) << last_output;
    EXPECT_EQ(slice(pkg, 0, 4), bytes_of("IMGE"));
    // Byte 4 is the name mode and byte 5 the image count, followed by the digest and signature
    // types of the signing key.
    EXPECT_EQ(slice(pkg, 4, 4), (Bytes{0, 1, DIGEST_SHA256, SIGNATURE_RSA2048}));
    // The only payload starts at 4096, the first multiple of the alignment after the head that
    // ends at 368. The signed part ends with that payload: 4096 + 5000 = 9096.
    const uint32_t signed_size = 4096 + 5000;
    EXPECT_EQ(le32(pkg, 8), signed_size);
    // The header size, 48 for name mode 0, stored little-endian.
    EXPECT_EQ(slice(pkg, 12, 4), (Bytes{48, 0, 0, 0}));
    // The version text fills the 32-byte field from 16 to 47, padded with zeros.
    EXPECT_EQ(slice(pkg, 16, 32), concat(bytes_of("1.0.1"), Bytes(27, 0)));
    // Entry: a 3-character name and 5 zeros, the head at 64, a patch on storage type 1.
    EXPECT_EQ(slice(pkg, 48, 8), concat(bytes_of("app"), Bytes(5, 0)));
    EXPECT_EQ(le32(pkg, 56), 64u);
    EXPECT_EQ(slice(pkg, 60, 4), (Bytes{0x18, 0x00, 0x01, 0x00}));
    // Head: section head, name, addresses, image size, version "0".
    EXPECT_EQ(slice(pkg, 64, 8), (Bytes{0, 0, 0, 0, 0x30, 0x01, 0, 0}));
    // The head repeats the entry's 8-byte name.
    EXPECT_EQ(slice(pkg, 72, 8), slice(pkg, 48, 8));
    EXPECT_EQ(le64(&pkg[80]), app.record.address);
    EXPECT_EQ(le64(&pkg[88]), app.record.load_address);
    EXPECT_EQ(le32(pkg, 96), 9000u);
    EXPECT_EQ(slice(pkg, 100, 12), concat(bytes_of("0"), Bytes(11, 0)));
    expect_head_signed(pkg, 64, app, raw.files.pub, "SHA256", 256);
    // The head ends at 368; zeros up to the payload at 4096.
    EXPECT_EQ(slice(pkg, 368, 4096 - 368), Bytes(4096 - 368, 0));
    EXPECT_EQ(slice(pkg, 4096, 5000), app.payload);
    // Package signature, then the SHA-256 of the signed bytes, and nothing else.
    ASSERT_EQ(pkg.size(), signed_size + 256u + 32u);
    const Bytes signed_bytes = slice(pkg, 0, signed_size);
    EXPECT_TRUE(verifies(raw.files.pub, "SHA256", signed_bytes, slice(pkg, signed_size, 256), 256));
    EXPECT_EQ(slice(pkg, signed_size + 256, 32), openssl_digest("SHA256", signed_bytes));
}

TEST_F(FotaPackage, LaterHeadsFollowThePayloadUnaligned)
{
    // Two images with payloads of 1001 and 7 bytes at alignment 512, so the second head's offset
    // is not a multiple of the alignment.
    Image a("a", 100, 1001, 1), b("b", 200, 7, 2);
    // The second image's compression and storage fields change the last four bytes of its entry.
    b.record.car = CAR_XZ;
    b.record.storage_type = 4;
    b.record.storage_instance = 2;
    b.record.storage_area = 3;
    Bytes pkg;
    ASSERT_EQ(write({&a, &b}, pkg, "2", 512), 0) << last_output;
    EXPECT_EQ(pkg[5], 2);
    EXPECT_EQ(le32(pkg, 56), 80u);  // 48 + 2 entries
    // Entries take 16 bytes each, so the first head sits at 80 and ends at 384. Its payload starts
    // at 512, and the second head follows it directly at 512 + 1001 = 1513.
    const uint32_t second = 512 + 1001;
    EXPECT_EQ(le32(pkg, 72), second);
    EXPECT_EQ(slice(pkg, 76, 4), (Bytes{0x10, 0x01, 0x24, 0x03}));
    EXPECT_EQ(le16(&pkg[second + 2]), 1);  // the second head's index
    expect_head_signed(pkg, second, b, raw.files.pub, "SHA256", 256);
    EXPECT_EQ(slice(pkg, 2048, 7), b.payload);  // second + 304 rounded up to 512
    // The signed part ends with the last payload: 1513 + 304 = 1817 rounds up to 2048, and 2048 +
    // 7 = 2055.
    EXPECT_EQ(le32(pkg, 8), 2048u + 7u);
}

TEST_F(FotaPackage, NamesAndVersionTexts)
{
    struct Case {
        const char* name;
        int name_mode;
        size_t version_len;
        int rc;
    };
    // Mode 0 holds the version text in 32 bytes with a terminating zero, so 31 characters fit and
    // 32 are refused. Mode 1 widens the header to 80 and the field to 64, so 63 fit. Mode 2 is
    // refused. The 11-character "application" keeps only its first 8 characters in the entry.
    for (const Case& c : std::vector<Case>{{"application", 0, 31, 0},
                                           {"app", 0, 32, kFotaVersionTooLong},
                                           {"app", 1, 63, 0},
                                           {"app", 1, 64, kFotaVersionTooLongWide},
                                           {"app", 2, 1, kFotaBadNameMode}}) {
        Image img(c.name, 10, 10, 3);
        const std::string version(c.version_len, 'v');
        Bytes pkg;
        ASSERT_EQ(write({&img}, pkg, version.c_str(), 16, {}, c.name_mode), c.rc) << c.name << " " << c.version_len;
        if (c.rc != 0) continue;
        // The header size for the mode, which is also where the first entry starts.
        const size_t header = c.name_mode == 0 ? 48 : 80;
        EXPECT_EQ(pkg[4], c.name_mode);
        EXPECT_EQ(pkg[12], header);
        // The version fills the field up to its last byte, which stays zero: 31 + 1 = 48 - 16 in
        // mode 0 and 63 + 1 = 80 - 16 in mode 1.
        EXPECT_EQ(slice(pkg, 16, header - 16), concat(bytes_of(version), Bytes{0}));
        EXPECT_EQ(slice(pkg, header, 8), slice(concat(bytes_of(c.name), Bytes(8, 0)), 0, 8));  // at most 8 characters
    }
}

TEST_F(FotaPackage, ManifestTailOfVersion4Only)
{
    Image img("cfg", 50, 50, 4);
    // Two partitions with an RSA1024 signature and 1000 fill bytes after the manifest, which the
    // tail must not pick up.
    const Bytes v4 = imtb_v4(2, SIGNATURE_RSA1024, 1000);
    Bytes pkg;
    ASSERT_EQ(write({&img}, pkg, "1", 4096, v4), 0) << last_output;
    const uint32_t signed_size = le32(pkg, 8);
    // After the digest come 4 + 128 bytes copied from the manifest and a 4-byte CRC, 136 bytes in
    // all, so none of the 1000 fill bytes is carried.
    ASSERT_EQ(pkg.size(), signed_size + 256u + 32u + 4 + 128 + 4);
    const Bytes tail = slice(pkg, signed_size + 256 + 32, 136);
    // The copied bytes start after the 88-byte header and the two 32-byte partition rows, at 152.
    EXPECT_EQ(slice(tail, 0, 132), slice(v4, 88 + 64, 132));
    // python's zlib.crc32 prints the CRC as 8 hex digits and a newline. It is matched against the
    // stored bytes read in order, which holds only if they are stored big-endian.
    const std::string crc = capture("python3 -c \"import zlib; print('%08x' % zlib.crc32(bytes.fromhex('" +
                                    hex_of(slice(tail, 0, 132)) + "')))\"");
    EXPECT_EQ(hex_of(slice(tail, 132, 4)) + "\n", crc);  // big-endian

    // Other versions, or bytes too short for a version field, add nothing.
    for (const Bytes& other : {Bytes{'Q', 'r', 'B', 't', 1, 0}, Bytes{'Q', 'r', 'B', 't', 2, 0, 0, 0}, Bytes{1, 2, 3},
                               Bytes{'Q', 'r', 'B', 't', 4}}) {
        // The inputs are version 1, version 2, three bytes with no version field, and a version
        // field cut to one byte. Each gives a package that ends with its digest.
        ASSERT_EQ(write({&img}, pkg, "1", 4096, other), 0);
        EXPECT_EQ(pkg.size(), le32(pkg, 8) + 256u + 32u) << hex_of(other);
    }
}

TEST_F(FotaPackage, RefusesWhatItCannotLayOut)
{
    Image img("app", 10, 10, 5);
    Bytes pkg;
    // A version-4 manifest whose count or signature type reaches beyond its bytes.
    Bytes bogus = imtb_v4(2, SIGNATURE_RSA2048);
    // The count is raised to 3 while the bytes hold only 2 partition rows and the signature: 444
    // bytes would be needed and 412 are there.
    put_le16(&bogus[20], 3);
    EXPECT_EQ(write({&img}, pkg, "1", 4096, bogus), kFotaBadManifest);
    // An RSA1024 manifest one byte short: 88 + 64 + 131 bytes, where the tail needs 132 after the
    // rows.
    EXPECT_EQ(write({&img}, pkg, "1", 4096, slice(imtb_v4(2, SIGNATURE_RSA1024), 0, 88 + 64 + 131)), kFotaBadManifest);
    EXPECT_EQ(write({&img}, pkg, "1", 0), kFotaNoAlignment);
    // A buffer one byte smaller than the room reported is refused. Since the full room succeeds
    // elsewhere, the room is the exact package size.
    EXPECT_EQ(write({&img}, pkg, "1", 4096, {}, 0, nullptr, nullptr, -1), kFotaNoRoom);
    // Payloads past the 32-bit offsets.
    Image huge("big", 10, 10, 6);
    // A payload of nearly 4 GiB after the 4096-aligned head pushes the package end past what a
    // 32-bit offset holds.
    huge.record.payload_size = UINT32_MAX - 100;
    ota_img_request_t request;
    request.records = &huge.record;
    request.count = 1;
    request.alignment = 4096;
    uint64_t room = 0;
    EXPECT_EQ(fota_package_room(request, &room).code, kFotaTooLarge);
    // More images than the header's count byte holds.
    std::vector<fota_img_t> many(256, img.record);
    request.records = many.data();
    request.count = 256;
    request.alignment = 16;
    EXPECT_EQ(fota_package_room(request, &room).code, kFotaTooManyImages);
    request.count = 255;
    // The room for 255 images sizes the buffer, and the 256-image write below is expected to fail
    // on the count.
    ASSERT_TRUE(fota_package_room(request, &room));
    pkg.assign(static_cast<size_t>(room), 0);
    uint32_t len = 0;
    request.count = 256;
    request.key = key.get();
    request.version_text = "1";
    EXPECT_EQ(generate_ota_img(request, pkg.data(), pkg.size(), &len), kFotaTooManyImages);
    // Missing arguments.
    request.records = &img.record;
    request.count = 1;
    ota_img_request_t no_records = request;
    no_records.records = nullptr;
    // A null record list, a null version text and a null output buffer each give the generic
    // kFotaFailed.
    EXPECT_EQ(generate_ota_img(no_records, pkg.data(), pkg.size(), &len), kFotaFailed);
    ota_img_request_t no_version = request;
    no_version.version_text = nullptr;
    EXPECT_EQ(generate_ota_img(no_version, pkg.data(), pkg.size(), &len), kFotaFailed);
    EXPECT_EQ(generate_ota_img(request, nullptr, 0, &len), kFotaFailed);
}

TEST_F(FotaPackage, FailedLocalSignatureFails)
{
    Image img("app", 10, 10, 7);
    // Signing with the local key then fails, and the writer returns kFotaFailed.
    key->private_key[40] ^= 0x55;  // the PEM no longer parses
    Bytes pkg;
    EXPECT_EQ(write({&img}, pkg), kFotaFailed);
}

// Adds a local signing service with its own key. A write that names a key serial and a service URL
// has its heads and package signed there, checked against the modulus set by start().
class FotaNetwork : public FotaPackage {
protected:
    TempDir keys;
    SignServer server;
    openssl_peer::KeyFiles service;

    void start(const std::string& scheme)
    {
        // A fresh key pair of `scheme` for the service, written into the temporary directory.
        ASSERT_TRUE(openssl_peer::make_key(keys, scheme, "service", &service));
        // The server signs with the service's private key and logs requests to requests.log.
        ASSERT_TRUE(server.start(service.priv, keys.file("requests.log")));
        const Bytes modulus = openssl_peer::rsa_modulus(service.pub);
        // The writer gets only the RSA modulus of the service key. Its length in hex characters is
        // set separately: 2 per byte, 512 for a 2048-bit key.
        set_net_sign_pubkey(modulus.data(), static_cast<uint32_t>(modulus.size()));
        g_net_pubkey_hex_str_len = static_cast<int>(2 * modulus.size());
    }
};

TEST_F(FotaNetwork, ServiceSignaturesInTheSchemeOfItsKey)
{
    struct Case {
        const char* scheme;
        const char* digest;
        uint8_t digest_type, signature_type;
        size_t sig_len;
    };
    for (const Case& c : {Case{"RSA2048", "SHA256", DIGEST_SHA256, SIGNATURE_RSA2048, 256},
                          Case{"RSA1024", "SHA1", DIGEST_SHA1, SIGNATURE_RSA1024, 128}}) {
        // Each case restarts the server under a key of its own scheme.
        server.stop();
        start(c.scheme);
        Image img("app", 3000, 1000, 8);
        Bytes pkg;
        const std::string url = server.url();
        ASSERT_EQ(write({&img}, pkg, "1", 4096, {}, 0, "SN-1", url.c_str()), 0) << last_output;
        // The digest and signature type bytes follow the service's key, not the local RSA2048 key;
        // the RSA1024 case carries SHA-1.
        EXPECT_EQ(pkg[6], c.digest_type);
        EXPECT_EQ(pkg[7], c.signature_type);
        expect_head_signed(pkg, 64, img, service.pub, c.digest, c.sig_len);
        const uint32_t signed_size = le32(pkg, 8);
        // The package signature field stays 256 bytes; a 128-byte RSA1024 signature is followed by
        // zeros.
        EXPECT_TRUE(verifies(service.pub, c.digest, slice(pkg, 0, signed_size), slice(pkg, signed_size, 256), c.sig_len));
        // The trailing digest is 32 bytes for SHA-256 and 20 for SHA-1.
        EXPECT_EQ(pkg.size(), signed_size + 256 + get_digest_size(c.digest_type));
    }
}

TEST_F(FotaNetwork, UncheckedOrWrongServiceSignaturesFail)
{
    start("RSA2048");
    Image img("app", 100, 100, 9);
    Bytes pkg;
    const std::string bad = server.url("badsig");
    // A reply from the badsig URL is refused and reported as a failed net signing.
    EXPECT_EQ(write({&img}, pkg, "1", 4096, {}, 0, "SN-1", bad.c_str()), kFotaFailed);
    EXPECT_NE(last_output.find("sign via net failed!"), std::string::npos) << last_output;
    const std::string good = server.url();
    // With the service key cleared, even replies from the good URL are refused, and the writer
    // reports the key as not known.
    set_net_sign_pubkey(nullptr, 0);
    EXPECT_EQ(write({&img}, pkg, "1", 4096, {}, 0, "SN-1", good.c_str()), kFotaFailed);
    EXPECT_NE(last_output.find("public key is not known"), std::string::npos) << last_output;
}

}  // namespace
