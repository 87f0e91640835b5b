// Test frame of the package signing tests: the example package copied with an edited
// config.yaml, keys made by openssl, and an independent reader of signed images.
#pragma once

#include <lzo/lzo1z.h>
#include <lzo/lzoconf.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "image/image_package.h"
#include "unit/image/package_fixture.h"
#include "unit/security/openssl_peer.h"

// `text` with the first `from` replaced by `to`; the test fails when there is none.
inline std::string replace(std::string text, const std::string& from, const std::string& to)
{
    size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

class SigningTest : public PackageTest {
protected:
    // Copies the example package to `sub` with config.yaml passed through `edit`, and
    // imports it into `package`.
    template <typename Edit>
    void import_example(ImagePackage& package, Edit edit, const std::string& sub = "pkg")
    {
        std::filesystem::create_directories(path(sub));
        for (const auto& entry : std::filesystem::directory_iterator(example_package_dir()))
            std::filesystem::copy_file(entry.path(), path(sub) + "/" + entry.path().filename().string(),
                                       std::filesystem::copy_options::overwrite_existing);
        Bytes config = read(sub + "/config.yaml");
        write(sub + "/config.yaml", edit(std::string(config.begin(), config.end())));
        ASSERT_TRUE(package.importFiles(path(sub)));
    }
    void import_example(ImagePackage& package)
    {
        import_example(package, [](std::string text) { return text; });
    }

    static Bytes member(const ImagePackage& package, const std::string& name)
    {
        Bytes out;
        EXPECT_TRUE(package.getFile(name, out)) << name;
        return out;
    }

    Bytes example_file(const std::string& name) const
    {
        return openssl_peer::read_file(example_package_dir() + "/" + name);
    }

    // The public half of the built-in key "def_otp" as a PEM file.
    openssl_peer::KeyFiles default_key()
    {
        openssl_peer::KeyFiles key;
        key.scheme = "RSA1024";
        key.priv = std::string(getenv("FWTOOL_SETTINGS_DIR")) + "/def_otp_priv.pem";
        key.pub = path("def_otp_pub.pem");
        EXPECT_TRUE(openssl_peer::run("openssl pkey -in " + key.priv + " -pubout -out " + key.pub));
        return key;
    }

    // An XBSR-signed image as read by the test itself.
    struct Signed {
        Bytes region;  // the signed bytes
        int digest_type = 0;
        int signature_type = 0;
        Bytes digest;
        Bytes signature;
    };

    static uint32_t le32(const Bytes& b, size_t off)
    {
        return static_cast<uint32_t>(b[off] | b[off + 1] << 8 | b[off + 2] << 16 |
                                     static_cast<uint32_t>(b[off + 3]) << 24);
    }

    // Reads the signed region (behind a ZEVO header at 0, or a whole IMCP image) and
    // the block behind it, whose signature fills the rest of the image.
    static bool read_signed(const Bytes& image, size_t digest_len, Signed* out)
    {
        size_t start, length;
        if (image.size() >= 20 && memcmp(image.data(), "IMCP", 4) == 0) {
            start = 0;
            length = 20 + le32(image, 16);
        } else {
            if (image.size() < 12 || memcmp(image.data() + 4, "ZEVO", 4) != 0) return false;
            start = 12;
            length = le32(image, 8);
        }
        size_t block = start + length;
        if (block + 8 + digest_len > image.size() || memcmp(image.data() + block, "XBSR", 4) != 0) return false;
        out->region.assign(image.begin() + static_cast<long>(start), image.begin() + static_cast<long>(block));
        out->digest_type = image[block + 4];
        out->signature_type = image[block + 5];
        out->digest.assign(image.begin() + static_cast<long>(block + 8),
                           image.begin() + static_cast<long>(block + 8 + digest_len));
        out->signature.assign(image.begin() + static_cast<long>(block + 8 + digest_len), image.end());
        return image[block + 6] == 0 && image[block + 7] == 0;
    }

    // The openssl program's digest of `data`.
    Bytes openssl_digest(const std::string& digest, const Bytes& data)
    {
        openssl_peer::write_file(path("digest_in.bin"), data);
        std::string out = path("digest_out.bin");
        EXPECT_TRUE(openssl_peer::run("openssl dgst -" + openssl_peer::openssl_digest_name(digest) + " -binary -out " +
                                      out + " " + path("digest_in.bin")));
        return openssl_peer::read_file(out);
    }

    // The uncompressed image of an IMCP image, decoded by liblzo2 itself.
    static Bytes lzo_decode(const Bytes& imcp)
    {
        EXPECT_EQ(lzo_init(), LZO_E_OK);
        uint32_t plain_len = le32(imcp, 12);
        Bytes out(plain_len + plain_len / 16 + 67);
        lzo_uint produced = out.size();
        EXPECT_EQ(lzo1z_decompress_safe(imcp.data() + 20, le32(imcp, 16), out.data(), &produced, nullptr), LZO_E_OK);
        out.resize(produced);
        return out;
    }
};
