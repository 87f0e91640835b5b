// Partitions and manifests signed through the network signing service (the test
// server on 127.0.0.1), checked with the openssl program against the service's key.
#include <gtest/gtest.h>

#include "image/image_package.h"
#include "image/pack_writer.h"
#include "image/package_manifests.h"
#include "unit/image/signing_fixture.h"
#include "unit/security/sign_server_fixture.h"

namespace peer = openssl_peer;

namespace {

class NetworkSigning : public SigningTest {
protected:
    // Temporary folder holding the service's key pair and the log the test server writes.
    TempDir keys;
    peer::KeyFiles key;
    std::string modulus_hex;
    tables_test::SignServer server;

    void SetUp() override
    {
        SigningTest::SetUp();
        // The 2048-bit key pair the test server signs with and every check below verifies against.
        ASSERT_TRUE(peer::make_key(keys, "RSA2048", "service", &key));
        std::string text = capture("openssl rsa -pubin -in " + key.pub + " -noout -modulus");
        // openssl prints the modulus as Modulus=HEX; the 512 characters after the '=' are the 256
        // bytes of a 2048-bit modulus, and the limit also drops the trailing newline.
        modulus_hex = text.substr(text.find('=') + 1, 512);
        // The server signs with the private key and is given requests.log in the key folder.
        ASSERT_TRUE(server.start(key.priv, keys.file("requests.log")));
    }

    void TearDown() override
    {
        server.stop();
        SigningTest::TearDown();
    }
};

TEST_F(NetworkSigning, PartitionsAndManifestsSignedByTheService)
{
    ImagePackage package;
    import_example(package);
    // server.url() without a mode makes the server answer with good signatures, unlike the badsig
    // mode used below.
    ASSERT_TRUE(GeneratedMTB(package, {"net 1.0", "SN-7", server.url(), modulus_hex}));
    // Each of the three partition images carries a signature over its signed region, checked both
    // against a SHA256 digest taken here and with openssl against the service's public key.
    for (const char* name : {"boot.bin", "tee.bin", "prim.bin"}) {
        Signed sig;
        ASSERT_TRUE(read_signed(member(package, name), 32, &sig)) << name;
        // 4 and 2 are the codes the PACK tests below label SHA256 and RSA2048.
        EXPECT_EQ(sig.digest_type, 4);
        EXPECT_EQ(sig.signature_type, 2);
        EXPECT_EQ(sig.digest, openssl_digest("SHA256", sig.region));
        EXPECT_TRUE(peer::verify(keys, key, "SHA256", sig.region, sig.signature)) << name;
    }
    Bytes bmtb = member(package, "bmtb");
    // bmtb is a 64-byte head followed by one 256-byte RSA2048 signature.
    ASSERT_EQ(bmtb.size(), 64u + 256u);
    Bytes boot_head(bmtb.begin(), bmtb.begin() + 64);
    Bytes digest = openssl_digest("SHA256", member(package, "boot.bin"));
    // The signed message is the head with the SHA256 of boot.bin appended, so the digest is
    // rebuilt here from the image itself.
    boot_head.insert(boot_head.end(), digest.begin(), digest.end());
    EXPECT_TRUE(peer::verify(keys, key, "SHA256", boot_head, Bytes(bmtb.begin() + 64, bmtb.end())));
    Bytes imtb = member(package, "imtb");
    // imtb holds 88 bytes plus 32 per partition, then a 4-byte field, then the 256-byte signature
    // over everything before that field; with three partitions the field sits at 184 and the
    // signature spans 188 to 443.
    const size_t crc_at = 88 + 32 * package.getPartitions().size();
    EXPECT_TRUE(peer::verify(keys, key, "SHA256", Bytes(imtb.begin(), imtb.begin() + crc_at),
                             Bytes(imtb.begin() + crc_at + 4, imtb.begin() + crc_at + 4 + 256)));
    // 5 is one more than the four characters of SN-7.
    EXPECT_EQ(package.getKeyBlock().key_sn.size, 5u);
}

TEST_F(NetworkSigning, AWrongSignatureFromTheServiceFailsAndChangesNothing)
{
    ImagePackage package;
    import_example(package);
    // A snapshot of every file of the package, compared after the failed run.
    FileMap before = files_of(package);
    std::string out =
        console([&] { EXPECT_FALSE(GeneratedMTB(package, {"", "SN-7", server.url("badsig"), modulus_hex})); });
    EXPECT_NE(out.find("error img_signuature"), std::string::npos) << out;
    // The failed run must not have rewritten any file of the package.
    EXPECT_EQ(files_of(package), before);
}

// The PACK container signed through the service: the scheme of its 2048-bit key, the
// signature checked with the service's key before it is stored.
class PackNetworkSigning : public NetworkSigning {
protected:
    ImagePackage package;
    FileMap images = {{"app", Bytes(3000, 0x5A)}, {"boot", Bytes(100, 0x11)}};

    bool pack(const std::string& mode)
    {
        // Full header (head version 2), 64-byte alignment and no local key; SN-7 and the service
        // URL with the given mode send the signing to the test server.
        return PackBinaryFiles(package, {images, path("fota.raw"), 64, 2, false, nullptr, "SN-7", server.url(mode)});
    }

    void hold_service_key()
    {
        // The global length is set from the hex text, 512 for a 2048-bit key, before the 256
        // binary bytes are handed over.
        g_net_pubkey_hex_str_len = static_cast<int>(modulus_hex.size());
        Bytes modulus;
        // Each pair of hex digits becomes one byte; the i + 1 bound stops before a lone trailing
        // digit.
        for (size_t i = 0; i + 1 < modulus_hex.size(); i += 2)
            modulus.push_back(static_cast<uint8_t>(std::stoi(modulus_hex.substr(i, 2), nullptr, 16)));
        set_net_sign_pubkey(modulus.data(), static_cast<uint32_t>(modulus.size()));
    }
};

TEST_F(PackNetworkSigning, TheServiceSignsTheWholeContainer)
{
    hold_service_key();
    ASSERT_TRUE(pack(""));
    Bytes out = read("fota.raw");
    EXPECT_EQ(out[32], 4);  // SHA256
    EXPECT_EQ(out[34], 2);  // RSA2048
    // The signature follows the two type fields, 256 bytes from offset 36.
    Bytes signature(out.begin() + 36, out.begin() + 36 + 256);
    Bytes zeroed = out;
    // The signature covers the whole file with the 628-byte signature area 36 to 664 zeroed, so
    // the same zeroing rebuilds the signed message.
    std::fill(zeroed.begin() + 36, zeroed.begin() + 664, 0);
    EXPECT_TRUE(peer::verify(keys, key, "SHA256", zeroed, signature));
    // The URL that was used stays in the global after the run.
    EXPECT_STREQ(g_net_sign_url, server.url().c_str());
}

TEST_F(PackNetworkSigning, AWrongSignatureOrNoServiceKeyWritesNothing)
{
    hold_service_key();
    std::string out = console([&] { EXPECT_FALSE(pack("badsig")); });
    // A signature that fails the check against the held key makes the run fail, naming the output.
    EXPECT_NE(out.find("Sign <" + path("fota.raw") + "> failed with net."), std::string::npos) << out;
    // With the held key cleared, even a good service answer is refused, because there is nothing
    // to check it against.
    set_net_sign_pubkey(nullptr, 0);
    out = console([&] { EXPECT_FALSE(pack("")); });
    EXPECT_NE(out.find("public key is not known"), std::string::npos) << out;
    // Neither failed run left a file behind.
    EXPECT_EQ(listing(), std::vector<std::string>{});
}

}  // namespace
