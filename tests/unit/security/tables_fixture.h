// Shared frame of the key-package, OTP, pkey and manifest tests: a scratch directory,
// file helpers and the real peers (openssl, python3) that check what the writers made.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/settings.h"

namespace tables_test {

struct PeerRun {
    int status;
    std::string out;
};

// Runs a shell command line, standard error folded into the output.
inline PeerRun run(const std::string& cmd)
{
    PeerRun r{-1, ""};
    FILE* p = popen((cmd + " 2>&1").c_str(), "r");
    if (p == nullptr) return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0) r.out.append(buf, n);
    int rc = pclose(p);
    r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return r;
}

inline void write_file(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<uint8_t> read_file(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline uint32_t le32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

inline uint16_t le16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// A test with its own scratch directory, removed afterwards.
class ScratchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/fwtool_tables_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { run("rm -rf '" + dir + "'"); }

    std::string path(const std::string& name) const { return dir + "/" + name; }

    // An RSA private key of `bits` and its public PEM: returns the private key path.
    std::string make_rsa(const std::string& name, int bits)
    {
        std::string key = path(name + ".pem");
        EXPECT_EQ(run("openssl genrsa -out " + key + " " + std::to_string(bits)).status, 0);
        EXPECT_EQ(run("openssl rsa -in " + key + " -pubout -out " + path(name + ".pub")).status, 0);
        return key;
    }

    // The PEM text of a file with a terminating NUL counted, as key records hold it.
    std::vector<uint8_t> pem_with_nul(const std::string& file)
    {
        std::vector<uint8_t> text = read_file(file);
        text.push_back(0);
        return text;
    }

    // The digest openssl computes over `data` ("sha1", "sha256", ...).
    std::vector<uint8_t> openssl_digest(const std::string& digest, const std::vector<uint8_t>& data)
    {
        write_file(path("digest_in.bin"), data);
        write_file(path("digest_out.bin"), {});
        run("openssl dgst -" + digest + " -binary -out " + path("digest_out.bin") + " " + path("digest_in.bin"));
        return read_file(path("digest_out.bin"));
    }

    // True when openssl verifies `sig` over `data` with the public key PEM `pub`.
    bool openssl_verifies(const std::string& pub, const std::string& digest, const std::vector<uint8_t>& data,
                          const std::vector<uint8_t>& sig)
    {
        write_file(path("signed.bin"), data);
        write_file(path("signature.bin"), sig);
        PeerRun r = run("openssl dgst -" + digest + " -verify " + pub + " -signature " + path("signature.bin") + " " +
                    path("signed.bin"));
        return r.status == 0 && r.out.find("Verified OK") != std::string::npos;
    }

    std::string dir;
};

// The built-in def_otp key pair of the settings: private PEM text (NUL counted) and the
// public modulus; `pub_pem` receives a public PEM file made from the private key.
inline bool load_def_otp(std::vector<uint8_t>& priv, std::vector<uint8_t>& modulus, const std::string& pub_pem)
{
    std::vector<uint8_t> hex;
    if (!read_setting("def_otp_priv.pem", priv) || !read_setting("def_otp_pub.hex", hex)) return false;
    priv.push_back(0);
    std::string text(hex.begin(), hex.end());
    while (!text.empty() && isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    modulus.clear();
    for (size_t i = 0; i + 1 < text.size(); i += 2) modulus.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    return run("openssl rsa -in " + setting_path("def_otp_priv.pem") + " -pubout -out " + pub_pem).status == 0;
}

}  // namespace tables_test
