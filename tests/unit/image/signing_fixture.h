// Test frame of the package signing tests: the example package copied with an edited
// config.yaml and the built-in key for openssl.
#pragma once

#include <filesystem>
#include <string>

#include "image/image_package.h"
#include "image/package_import.h"
#include "unit/image/image_readers.h"
#include "unit/image/package_fixture.h"
#include "unit/support/openssl_peer.h"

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
        ASSERT_TRUE(importFiles(package, {path(sub)}));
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
        return read_file(example_package_dir() + "/" + name);
    }

    // The public half of the built-in key "def_otp" as a PEM file.
    openssl_peer::KeyFiles default_key()
    {
        openssl_peer::KeyFiles key;
        key.scheme = "RSA1024";
        key.priv = std::string(getenv("FWTOOL_SETTINGS_DIR")) + "/def_otp_priv.pem";
        key.pub = path("def_otp_pub.pem");
        EXPECT_TRUE(succeeds("openssl pkey -in " + key.priv + " -pubout -out " + key.pub));
        return key;
    }
};
