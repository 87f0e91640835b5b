// Signing the example package's partition images with every key scheme, checked with
// the openssl program and an independent reader of the signed images.
#include <gtest/gtest.h>

#include <functional>

#include "image/image_package.h"
#include "image/partition_signing.h"
#include "image/partition_verify.h"
#include "image/signing_keys.h"
#include "security/crypto_types.h"
#include "security/sign.h"
#include "unit/image/signing_fixture.h"

namespace peer = openssl_peer;

namespace {

// Image members of the example package that every signing pass in this file is expected to sign;
// the loops compare each one with its unsigned original from example_file.
const char* const kSigned[] = {"boot.bin", "tee.bin", "prim.bin"};

// The example's prim partition names its key and digest; without them every signed
// partition takes the digest of the key loaded for the run.
std::string own_digest(std::string config)
{
    // Used as the import edit whenever a test loads a key of its own, so prim is checked against
    // that key's digest just as boot and tee are; the head-version test chains it with a further
    // replace.
    return replace(config, ", key: def_otp, digest: SHA1", "");
}

// One key scheme under test: its name and digest as the signing calls spell them, the digest and
// signature sizes in bytes the signed block must show, and whether signing the same bytes twice
// gives the same output.
struct Scheme {
    const char* name;
    const char* digest;
    // Passed to read_signed so it knows how many digest bytes sit between the block head and the
    // signature.
    uint32_t digest_len;
    uint32_t signature_len;
    // Chooses how the second signing pass is checked: byte-for-byte equality, or, for schemes with
    // a random nonce, only equal sizes and a fresh verification.
    bool deterministic;
};

// Runs the whole signing round trip once for each Scheme row of the instantiation below.
class SchemeSigning : public SigningTest, public ::testing::WithParamInterface<Scheme> {
protected:
    // Holds the scheme's generated key files, and is passed to each peer::verify call along with
    // them.
    TempDir keys;
    // Paths of the generated pair; load_key fills it and expect_signed verifies with it.
    peer::KeyFiles key;
    // The signature block holds the CCM tag.
    peer::CcmText ccm_text = {"000102030405060708090a0b", "a0a1a2a3", "16", true};

    // The key of the scheme stands in the built-in key's place for the package's life,
    // so that the pass signs with every scheme (GenSignatrueKey would take only the
    // built-in key's own pair).
    void load_key(ImagePackage& package)
    {
        const Scheme& s = GetParam();
        // A failing ASSERT here marks the test failed but returns only from load_key, so the
        // calling test body keeps running.
        ASSERT_TRUE(peer::make_key(keys, s.name, "k", &key));
        // Zeroed for every scheme; only the AES-CCM row fills it, and the pointer is passed either
        // way.
        aes_ccm_param ccm = {};
        if (std::string(s.name) == "AES_128_CCM") {
            // The same iv, aad and tag length reach peer::verify later through ccm_text, so
            // openssl checks the tag with the parameters used to sign.
            ASSERT_EQ(setCcmParam(ccm_text.iv_hex, ccm_text.aad_hex, ccm_text.tag_len, &ccm), 0);
        }
        sign_key_t record;
        // The empty second field gives no public key file; record receives the loaded key but is
        // not read afterwards.
        ASSERT_EQ(genDefaultSignatureKey(package, {key.priv, "", s.digest, s.name, &ccm}, &record), 0);
    }

    // Every signed partition: its own bytes behind the header, the digest and the
    // signature as openssl computes and checks them.
    void expect_signed(const ImagePackage& package)
    {
        const Scheme& s = GetParam();
        // Each check streams the partition name, so a failure shows which image broke.
        for (const char* name : kSigned) {
            Bytes original = example_file(name);
            Bytes image = member(package, name);
            Signed sig;
            // Splits the signed image into the signed region, the block's type fields, the digest
            // and the signature.
            ASSERT_TRUE(read_signed(image, s.digest_len, &sig)) << name;
            // The word at offset 8 must hold the length of the original's bytes behind its 12-byte
            // head, not counting the block: a 1000-byte original gives 988.
            EXPECT_EQ(le32(image, 8), original.size() - 12) << name;
            // The first 8 bytes of the head stay as they were.
            EXPECT_EQ(Bytes(image.begin(), image.begin() + 8), Bytes(original.begin(), original.begin() + 8));
            // The signed region is exactly the original body, so the block sits after it and is
            // not covered by its own signature.
            EXPECT_EQ(sig.region, Bytes(original.begin() + 12, original.end())) << name;
            EXPECT_EQ(sig.digest_type, get_digest_type(s.digest));
            EXPECT_EQ(sig.signature_type, get_signature_type(s.name));
            // The stored digest must equal openssl's own digest of the region.
            EXPECT_EQ(sig.digest, openssl_digest(s.digest, sig.region)) << name;
            EXPECT_EQ(sig.signature.size(), s.signature_len) << name;
            // openssl checks the signature over the region with the public half; ccm_text supplies
            // the AES-CCM parameters for that check.
            EXPECT_TRUE(peer::verify(keys, key, s.digest, sig.region, sig.signature, &ccm_text)) << name;
        }
    }
};

TEST_P(SchemeSigning, SignsVerifiesAndSignsAgainTheSameWay)
{
    ImagePackage package;
    // own_digest lets prim take the scheme's digest too, so all three images are checked the same
    // way.
    import_example(package, own_digest);
    // Must come before signing: SignImagesInZip is given an empty key name, so the pass signs with
    // the key load_key put in place.
    load_key(package);
    // As the other tests use them, the four fields are a key name, a partition name, a head
    // version and a 16-bit value stored at header offset 14; all empty signs every partition in
    // block mode.
    ASSERT_TRUE(SignImagesInZip(package, {"", "", "", ""}));
    expect_signed(package);
    // Signing must not add bmtb, imtb or misc members to the package.
    for (const char* special : {"bmtb", "imtb", "misc"}) EXPECT_FALSE(files_of(package).count(special));
    // Verifying every partition succeeds on the freshly signed package.
    EXPECT_TRUE(ImgRSAVerify(package, {"all"}));

    // A second run replaces the block it finds: the same bytes, or for the schemes with
    // a random nonce the same layout with a good signature.
    FileMap first = files_of(package);
    // Signing an already signed package must find and replace the block it carries.
    ASSERT_TRUE(SignImagesInZip(package, {"", "", "", ""}));
    if (GetParam().deterministic) {
        EXPECT_EQ(files_of(package), first);
    } else {
        // Equal sizes show the old block was replaced rather than a second one appended; the new
        // signature differs, so only the layout and a fresh verification are compared.
        for (const char* name : kSigned) EXPECT_EQ(member(package, name).size(), first.at(name).size());
        expect_signed(package);
    }

    // One changed byte of a signed image fails its verification.
    Bytes prim = member(package, "prim.bin");
    // Flips the lowest bit of the byte at offset 100, past the 12-byte head.
    prim[100] ^= 0x01;
    package.setFile("prim.bin", prim);
    ASSERT_TRUE(package.parseConfig(true));
    std::string out = console([&] {
        EXPECT_FALSE(ImgRSAVerify(package, {"prim"}));
        // all fails because prim is among the partitions it checks, while boot alone still
        // verifies: failure is counted per partition.
        EXPECT_FALSE(ImgRSAVerify(package, {"all"}));
        EXPECT_TRUE(ImgRSAVerify(package, {"boot"}));
    });
    // The failure line names the partition that did not verify.
    EXPECT_NE(out.find("verify failed....[prim]"), std::string::npos) << out;

    // A block naming no digest type, its digest left out, holds nothing the device can
    // check, whatever the signature.
    Bytes good = first.at("prim.bin");
    Signed sig;
    // The good image supplies the real signature type and signature to rebuild the block around.
    ASSERT_TRUE(read_signed(good, GetParam().digest_len, &sig));
    // Keeps the 12-byte head and the body whose length the word at offset 8 gives, dropping the
    // old block.
    Bytes no_digest(good.begin(), good.begin() + 12 + le32(good, 8));
    // An 8-byte block head: the magic, a zero where the digest type goes, the real signature type
    // and two zero bytes.
    const uint8_t head[] = {'X', 'B', 'S', 'R', 0, static_cast<uint8_t>(sig.signature_type), 0, 0};
    no_digest.insert(no_digest.end(), head, head + sizeof head);
    // The signature follows the head directly, with no digest between them.
    no_digest.insert(no_digest.end(), sig.signature.begin(), sig.signature.end());
    package.setFile("prim.bin", no_digest);
    ASSERT_TRUE(package.parseConfig(true));
    out = console([&] { EXPECT_FALSE(ImgRSAVerify(package, {"prim"})); });
    // The whole output must be this one line, so no other message, such as a verify failure, may
    // be printed.
    EXPECT_EQ(out, "The signature block of [prim] is truncated or of an unknown kind.\n");

    // So does a block cut short.
    package.setFile("prim.bin", Bytes(good.begin(), good.end() - 1));
    ASSERT_TRUE(package.parseConfig(true));
    // Dropping the last signature byte is refused with the same message as the digest-less block.
    out = console([&] { EXPECT_FALSE(ImgRSAVerify(package, {"prim"})); });
    EXPECT_EQ(out, "The signature block of [prim] is truncated or of an unknown kind.\n");
}

// RSA signatures are the modulus size, 1024 / 8 = 128 and 2048 / 8 = 256 bytes; the ECC160r1 and
// SM2 lengths are two halves of 20 and 32 bytes. ECC and SM2 draw a random nonce for each
// signature, hence false.
INSTANTIATE_TEST_SUITE_P(Schemes, SchemeSigning,
                         ::testing::Values(Scheme{"RSA1024", "SHA1", 20, 128, true},
                                           Scheme{"RSA2048", "SHA256", 32, 256, true},
                                           Scheme{"ECC160r1", "SHA256", 32, 40, false},
                                           Scheme{"SM2", "SM3", 32, 64, false},
                                           Scheme{"AES_128_CCM", "SHA256", 32, 32, true}));

// Tests that use the built-in key, or set up their own key without a scheme parameter.
class PartitionSigning : public SigningTest {};

TEST_F(PartitionSigning, BuiltInKeySignatureVerifiesInALaterRun)
{
    ImagePackage package;
    import_example(package);
    // Signs every partition that asks for it with the built-in key.
    ASSERT_TRUE(signAllImages(package));
    // The signed package is written out, so a separate package object can read it back below.
    ASSERT_TRUE(package.SaveZipFile(path("image.zip"), ""));
    // Files of the built-in key pair, for openssl to check against.
    peer::KeyFiles key = default_key();
    TempDir scratch;
    for (const char* name : kSigned) {
        Signed sig;
        // Digest length 20 matches the built-in key's SHA1 digest.
        ASSERT_TRUE(read_signed(member(package, name), 20, &sig));
        EXPECT_TRUE(peer::verify(scratch, key, "SHA1", sig.region, sig.signature)) << name;
    }
    ImagePackage later;
    // A fresh package loaded from the zip shows that verification needs nothing kept from the
    // signing run.
    ASSERT_TRUE(later.LoadZipFile(path("image.zip"), "", true));
    EXPECT_TRUE(ImgRSAVerify(later, {"all"}));
    EXPECT_TRUE(ImgRSAVerify(later, {"tee"}));
    std::string out = console([&] {
        // misc has no signed image, nothere is no partition, and an empty name names none; each of
        // the three fails.
        EXPECT_FALSE(ImgRSAVerify(later, {"misc"}));
        EXPECT_FALSE(ImgRSAVerify(later, {"nothere"}));
        EXPECT_FALSE(ImgRSAVerify(later, {""}));
    });
    // misc gets its own message, distinct from a missing partition.
    EXPECT_NE(out.find("[misc] has no signed image to verify."), std::string::npos) << out;
}

TEST_F(PartitionSigning, CompressedPartitionIsSignedAsAWhole)
{
    // "rnd" does not shrink: it stays as it is and is signed like any other.
    Bytes rnd = example_file("tee.bin");
    // Random bytes fill everything past the 12-byte head, so compression cannot shrink the body;
    // the head stays as in tee.bin.
    Bytes noise = random_bytes(rnd.size() - 12, 5);
    std::copy(noise.begin(), noise.end(), rnd.begin() + 12);
    ImagePackage package;
    import_example(package, [&](std::string config) {
        // The edit also writes rnd.bin into the package directory, before the config that names it
        // is used.
        write("pkg/rnd.bin", rnd);
        // prim is compressed as well, so the run holds one partition that shrinks and one that
        // does not.
        config = replace(config, "file: prim.bin,", "file: prim.bin, compress: true,");
        return config + "  - { name: rnd, address: 0x10800000, size: 0x8000, file: rnd.bin, verify: true, "
                        "compress: true }\n";
    });
    // An ASSERT inside the lambda returns only from the lambda; the output is still captured for
    // the check below.
    std::string out = console([&] { ASSERT_TRUE(signAllImages(package)); });
    EXPECT_NE(out.find("[rnd] does not shrink when compressed, it stays uncompressed."), std::string::npos) << out;

    peer::KeyFiles key = default_key();
    TempDir scratch;
    Bytes prim = member(package, "prim.bin");
    // A compressed prim starts with the IMCP magic instead of its original head.
    ASSERT_EQ(std::string(prim.begin(), prim.begin() + 4), "IMCP");
    // Decoding restores the original prim bytes exactly.
    EXPECT_EQ(lzo_decode(prim), example_file("prim.bin"));
    Signed sig;
    ASSERT_TRUE(read_signed(prim, 20, &sig));
    // The region is the compressed image as a whole: its 20-byte head plus the payload length
    // stored at offset 16, so a 500-byte payload gives a 520-byte region.
    EXPECT_EQ(sig.region.size(), 20 + le32(prim, 16));
    EXPECT_TRUE(peer::verify(scratch, key, "SHA1", sig.region, sig.signature));
    ASSERT_TRUE(read_signed(member(package, "rnd.bin"), 20, &sig));
    // rnd stayed uncompressed, so its region is its body after the 12-byte head, as for an
    // ordinary image.
    EXPECT_EQ(sig.region, Bytes(rnd.begin() + 12, rnd.end()));
    EXPECT_TRUE(ImgRSAVerify(package, {"all"}));

    FileMap first = files_of(package);
    // A second pass must reproduce every member byte for byte; compressing prim again or adding a
    // second block would change it.
    ASSERT_TRUE(signAllImages(package));
    EXPECT_EQ(files_of(package), first);
}

TEST_F(PartitionSigning, HeadVersionWrapsImagesInTheSignedHeader)
{
    TempDir keys;
    peer::KeyFiles key;
    // An RSA2048 key, so both signatures in each image are 256 bytes.
    ASSERT_TRUE(peer::make_key(keys, "RSA2048", "k", &key));
    ImagePackage package;
    import_example(package, [](std::string config) {
        return replace(own_digest(config), "file: prim.bin,", "file: prim.bin, compress: true,");
    });
    sign_key_t record;
    ASSERT_EQ(genDefaultSignatureKey(package, {key.priv, "", "SHA256", "RSA2048"}, &record), 0);
    // Head version 0x100 and value 3 select the signed-header layout checked below.
    ASSERT_TRUE(SignImagesInZip(package, {"", "", "0x100", "3"}));

    // Expected run address for each image, read from header offset 20.
    struct Expect {
        const char* name;
        uint32_t run_address;
    } expects[] = {{"boot.bin", 0x20000000}, {"tee.bin", 0x20040000}, {"prim.bin", 0x10040000}};
    for (const Expect& e : expects) {
        Bytes image = member(package, e.name);
        // The image must at least hold the 320-byte signed header.
        ASSERT_GE(image.size(), 320u);
        // Bytes 4 to 8 hold the MVRO magic.
        EXPECT_EQ(std::string(image.begin() + 4, image.begin() + 8), "MVRO") << e.name;
        // The head version 0x100 is stored little-endian at offset 12, and the 3 at offset 14.
        EXPECT_EQ(image[12] | image[13] << 8, 0x100);
        EXPECT_EQ(image[14] | image[15] << 8, 3);
        EXPECT_EQ(le32(image, 20), e.run_address) << e.name;
        // Offset 28 holds the header length, 320.
        EXPECT_EQ(image[28] | image[29] << 8, 320);
        EXPECT_EQ(le32(image, 32), 1u);
        uint32_t body_len = le32(image, 8);
        // Layout: 320-byte header, body, then a 256-byte RSA2048 signature of the body; a
        // 1000-byte body gives 1576 bytes.
        ASSERT_EQ(image.size(), 320u + body_len + 256u);
        Bytes body(image.begin() + 320, image.begin() + 320 + body_len);
        // The first 64 header bytes are signed, and that signature fills bytes 64 to 320.
        EXPECT_TRUE(peer::verify(keys, key, "SHA256", Bytes(image.begin(), image.begin() + 64),
                                 Bytes(image.begin() + 64, image.begin() + 320)))
            << e.name;
        // The body's own signature is the last 256 bytes of the image.
        EXPECT_TRUE(peer::verify(keys, key, "SHA256", body, Bytes(image.end() - 256, image.end()))) << e.name;
        Bytes original = example_file(e.name);
        // prim's body is the compressed image and decodes to the original; for the others only the
        // original's length is compared, so any bytes after it in the body go unchecked.
        if (std::string(e.name) == "prim.bin")
            EXPECT_EQ(lzo_decode(body), original);
        else
            EXPECT_EQ(Bytes(body.begin(), body.begin() + static_cast<long>(original.size())), original);
    }
    EXPECT_TRUE(ImgRSAVerify(package, {"all"}));

    FileMap first = files_of(package);
    // Re-signing with the same versions gives identical bytes.
    ASSERT_TRUE(SignImagesInZip(package, {"", "", "0x100", "3"}));
    EXPECT_EQ(files_of(package), first);
    // '1x' is not a number, and 65536 does not fit the 16-bit field at offset 14; both runs are
    // refused.
    EXPECT_FALSE(SignImagesInZip(package, {"", "", "1x", "3"}));
    EXPECT_FALSE(SignImagesInZip(package, {"", "", "1", "65536"}));
    // Neither refused run changed any member.
    EXPECT_EQ(files_of(package), first);
}

// SM2 signs the bytes themselves, so a header naming no digest type could carry good
// signatures; the header still holds nothing the device can check.
TEST_F(PartitionSigning, SignedHeaderWithoutDigestTypeDoesNotVerify)
{
    TempDir keys;
    peer::KeyFiles key;
    ASSERT_TRUE(peer::make_key(keys, "SM2", "k", &key));
    ImagePackage package;
    import_example(package, own_digest);
    sign_key_t record;
    ASSERT_EQ(genDefaultSignatureKey(package, {key.priv, "", "SM3", "SM2"}, &record), 0);
    // Header mode, SM2 with SM3.
    ASSERT_TRUE(SignImagesInZip(package, {"", "", "0x100", "3"}));
    ASSERT_TRUE(ImgRSAVerify(package, {"boot"}));

    Bytes image = member(package, "boot.bin");
    // Byte 30 is cleared; the comment above takes it as the header's digest type field.
    image[30] = 0;
    uint32_t sig_len = 0;
    // Re-signs the first 64 header bytes with the loaded key into bytes 64 onward, so the header
    // signature is good again and only the missing digest type is wrong.
    ASSERT_EQ(sign_data(key_ref_of(record), image.data(), 64, image.data() + 64, &sig_len), 0);
    // A 64-byte SM2 signature, the size the scheme table above gives.
    ASSERT_EQ(sig_len, 64u);
    package.setFile("boot.bin", image);
    ASSERT_TRUE(package.parseConfig(true));
    std::string out = console([&] { EXPECT_FALSE(ImgRSAVerify(package, {"boot"})); });
    // Verification reports the partition as unsigned rather than as failing a check.
    EXPECT_NE(out.find("[boot] is not signed."), std::string::npos) << out;
}

TEST_F(PartitionSigning, OnePartitionByName)
{
    ImagePackage package;
    import_example(package);
    // Key def_otp and partition boot: only boot is signed, while tee and prim keep their original
    // bytes.
    ASSERT_TRUE(SignImagesInZip(package, {"def_otp", "boot", "", ""}));
    EXPECT_NE(member(package, "boot.bin"), example_file("boot.bin"));
    EXPECT_EQ(member(package, "tee.bin"), example_file("tee.bin"));
    EXPECT_EQ(member(package, "prim.bin"), example_file("prim.bin"));
}

// A run that finds nothing to sign or to check says so, rather than pass for one whose
// images all signed and verified.
TEST_F(PartitionSigning, NothingToSignOrVerifyIsSaid)
{
    ImagePackage package;
    import_example(package, [](std::string config) {
        // Erases every ' verify: true,' (14 characters), searching from the start each time
        // because erasing shifts the text; no partition then asks for a signature.
        for (size_t at = config.find(" verify: true,"); at != std::string::npos; at = config.find(" verify: true,"))
            config.erase(at, 14);
        return config;
    });
    // Snapshot to show that no case, signing included, changes any member.
    const FileMap before = files_of(package);
    const std::string nothing_signed = "There is no image to sign this time.";
    const std::string nothing_checked = "There is no image to verify this time: no partition is to be signed.";
    struct Case {
        const char* what;
        std::function<bool()> run;
        bool ok;
        std::string line;
    } cases[] = {
        {"sign", [&] { return signAllImages(package); }, true, nothing_signed},
        {"sign with a head version", [&] { return SignImagesInZip(package, {"", "", "1", ""}); }, true, nothing_signed},
        {"verify all", [&] { return ImgRSAVerify(package, {"all"}); }, true, nothing_checked},
        {"verify an unsigned one", [&] { return ImgRSAVerify(package, {"boot"}); }, false,
         "[boot] has no signed image to verify."},
        {"verify a missing one", [&] { return ImgRSAVerify(package, {"nothere"}); }, false,
         "Can't find partition [nothere]."},
    };
    for (const Case& c : cases) {
        // Starts opposite to the expected result, so the check fails if run is never called.
        bool ok = !c.ok;
        std::string out = console([&] { ok = c.run(); });
        EXPECT_EQ(ok, c.ok) << c.what << "\n" << out;
        // The message must end a line, so a longer line that only begins with it does not pass.
        EXPECT_NE(out.find(c.line + "\n"), std::string::npos) << c.what << "\n" << out;
        if (!c.ok) {
            // A failing run for a named partition must not also claim there was nothing to verify.
            EXPECT_EQ(out.find(nothing_checked), std::string::npos) << c.what << "\n" << out;
        }
    }
    EXPECT_EQ(files_of(package), before);
}

TEST_F(PartitionSigning, ClearedVerifyFlagRemovesTheBlock)
{
    ImagePackage package;
    import_example(package);
    ASSERT_TRUE(signAllImages(package));
    // config.yaml is itself a package member and is edited in place.
    Bytes config = member(package, "config.yaml");
    std::string text = replace(std::string(config.begin(), config.end()),
                               "file: boot.bin, load_addr: 0x20000000, verify: true",
                               "file: boot.bin, load_addr: 0x20000000, verify: false");
    package.setFile("config.yaml", Bytes(text.begin(), text.end()));
    // Signing again with boot's verify set to false must strip its block.
    ASSERT_TRUE(signAllImages(package));
    // boot returns to its exact original bytes, while tee keeps its signature.
    EXPECT_EQ(member(package, "boot.bin"), example_file("boot.bin"));
    EXPECT_NE(member(package, "tee.bin"), example_file("tee.bin"));
}

// A partition that asks for a signature it cannot get fails the run, names the
// partition and leaves the package as it was.
struct Refusal {
    // Readable case name; the name generator below turns it into the test name.
    const char* what;
    // Edit applied to the example's config.yaml text before import.
    std::string (*edit)(std::string);
    // key_name and part_name become the first two SignImagesInZip fields, empty for a full run.
    const char* key_name;
    const char* part_name;
    // Must appear exactly once in the output.
    const char* message;
};

class SigningRefusal : public SigningTest, public ::testing::WithParamInterface<Refusal> {};

std::string no_header(std::string config)
{
    // raw.bin is the random file FailsAndChangesNothing writes, which has no ZEVO header.
    return config + "  - { name: raw, address: 0x10800000, size: 0x1000, file: raw.bin, verify: true }\n";
}

std::string public_only_key(std::string config)
{
    // A key of config.yaml's pkey list has no private half.
    std::string modulus(256, 'C');
    config = replace(config, "pkey:\n", "pkey:\n  - { name: k2, type: RSA1024, data: " + modulus + " }\n");
    // boot is switched to k2, so signing it needs the missing private half.
    return replace(config, "file: boot.bin, load_addr: 0x20000000, verify: true",
                                "file: boot.bin, load_addr: 0x20000000, verify: true, key: k2, digest: SHA1");
}

std::string unknown_key(std::string config)
{
    // prim names a key the package does not have.
    return replace(config, "key: def_otp, digest: SHA1", "key: nokey, digest: SHA1");
}

std::string too_small(std::string config)
{
    // Shrinks boot's partition to 0x1800 bytes, too small for boot with a block added.
    return replace(config, "size: 0x1F000, file: boot.bin", "size: 0x1800, file: boot.bin");
}

TEST_P(SigningRefusal, FailsAndChangesNothing)
{
    const Refusal& r = GetParam();
    // Written for every case; only no_header's config refers to it.
    write("pkg/raw.bin", random_bytes(300, 3));
    ImagePackage package;
    import_example(package, r.edit);
    FileMap before = files_of(package);
    std::string out = console([&] { EXPECT_FALSE(SignImagesInZip(package, {r.key_name, r.part_name, "", ""})); });
    EXPECT_NE(out.find(r.message), std::string::npos) << out;
    // find and rfind agree only when the message appears exactly once.
    EXPECT_EQ(out.find(r.message), out.rfind(r.message)) << "printed twice: " << out;
    // A refused run leaves every member unchanged.
    EXPECT_EQ(files_of(package), before);
}

// The 'partition of another key' case runs with key def_otp on boot, which public_only_key gave to
// k2, hence the mismatch message.
INSTANTIATE_TEST_SUITE_P(
    Cases, SigningRefusal,
    ::testing::Values(
        Refusal{"no header", no_header, "", "", "Can't sign [raw]: there is no 'ZEVO' image header"},
        Refusal{"key without private half", public_only_key, "", "", "There is no privkey found for [boot]"},
        Refusal{"key not in the package", unknown_key, "", "", "There is no privkey found for [prim]"},
        Refusal{"no room for the block", too_small, "", "", "boot partition overflow!!!"},
        Refusal{"partition of another key", public_only_key, "def_otp", "boot", "keyName[def_otp, k2] is not match!!"},
        Refusal{"unknown partition", own_digest, "", "nothere", "Can't find partition [nothere]."},
        Refusal{"unknown key name", own_digest, "nokey", "", "Can't find key:nokey"}),
    [](const ::testing::TestParamInfo<Refusal>& info) {
        std::string name = info.param.what;
        // Test names may hold only letters, digits and underscores, so 'no header' becomes
        // no_header; the cast keeps negative char values away from isalnum.
        for (char& c : name) c = isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

// A public key file of the registered key beside another private key passes the loading
// of the key; every signature is checked with the registered key, and refused.
TEST_F(PartitionSigning, SignatureThatDoesNotVerifyWithTheRegisteredKeyIsRefused)
{
    TempDir keys;
    peer::KeyFiles other;
    // A second RSA1024 pair whose private half does the signing here.
    ASSERT_TRUE(peer::make_key(keys, "RSA1024", "k", &other));
    peer::KeyFiles built_in = default_key();
    ImagePackage package;
    import_example(package);
    sign_key_t record;
    // The new pair's private half with the built-in public key file, under the built-in key's
    // digest and scheme.
    ASSERT_EQ(GenSignatrueKey(package, {"", {other.priv, built_in.pub, "SHA1", "RSA1024"}}, &record), 0);
    FileMap before = files_of(package);
    // Both block mode and header mode with head version 1 must refuse.
    for (const char* head_version : {"", "1"}) {
        std::string out = console([&] { EXPECT_FALSE(SignImagesInZip(package, {"", "", head_version, ""})); });
        EXPECT_NE(out.find("The signature of [boot] does not verify with the public key of key [def_otp]"),
                  std::string::npos)
            << out;
        // Neither refusal changes any member.
        EXPECT_EQ(files_of(package), before) << head_version;
    }
}

TEST_F(PartitionSigning, ImageWithTheSignedHeaderMagicIsNotGivenABlock)
{
    // A ZEVO header at position 4 behind a first word "MVRO" reads as a version-1 signed
    // image too, and verification would then look for the signed header: such an image
    // is signed in header mode only.
    Bytes head = {0x18, 0xF0, 0x9F, 0xE5, 'M', 'V', 'R', 'O', 'Z', 'E', 'V', 'O', 'Z', 'E', 'V', 'O'};
    // The crafted head comes first, random bytes after it.
    write("pkg/raw.bin", concat(head, random_bytes(300, 3)));
    ImagePackage package;
    // no_header adds the raw partition that uses raw.bin.
    import_example(package, no_header);
    FileMap before = files_of(package);
    std::string out = console([&] { EXPECT_FALSE(SignImagesInZip(package, {"", "", "", ""})); });
    EXPECT_NE(out.find("Can't sign [raw]: it carries the signed header magic"), std::string::npos) << out;
    EXPECT_EQ(files_of(package), before);
}

TEST_F(PartitionSigning, AesCcmKeyWithoutParametersIsRefused)
{
    TempDir keys;
    peer::KeyFiles key;
    ASSERT_TRUE(peer::make_key(keys, "AES_128_CCM", "k", &key));
    ImagePackage package;
    import_example(package, own_digest);
    sign_key_t record;
    // Loaded without the iv, aad and tag length the scheme needs.
    ASSERT_EQ(genDefaultSignatureKey(package, {key.priv, "", "SHA256", "AES_128_CCM"}, &record), 0);
    FileMap before = files_of(package);
    // Signing fails once it reaches the key's missing CCM parameters, and nothing is written.
    std::string out = console([&] { EXPECT_FALSE(signAllImages(package)); });
    EXPECT_NE(out.find("has no AES-CCM iv, aad and tag length"), std::string::npos) << out;
    EXPECT_EQ(files_of(package), before);
}

}  // namespace
