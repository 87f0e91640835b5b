// Shared frame of the key-package, OTP, pkey and manifest tests, on top of the
// security tests' peer helpers: little-endian reads and the openssl checks of digests
// and signatures the writers made.
#pragma once

#include <fstream>
#include <iterator>
#include <string>

#include "app/settings.h"
#include "security/security_state.h"
#include "peer.h"

namespace tables_test {

inline uint32_t le32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

inline uint16_t le16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

inline Bytes file_bytes(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// A PEM file's text with a terminating NUL counted, as key records hold it.
inline Bytes pem_with_nul(const std::string& path)
{
    Bytes text = file_bytes(path);
    text.push_back(0);
    return text;
}

inline Bytes concat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline Bytes slice(const uint8_t* p, size_t n)
{
    return Bytes(p, p + n);
}

// The modulus of a PEM RSA key (private or public) file, through openssl.
inline Bytes rsa_modulus(const std::string& pem)
{
    std::string out;
    if (run_command("openssl rsa -in " + pem + " -modulus -noout", &out) != 0)
        run_command("openssl rsa -pubin -in " + pem + " -modulus -noout", &out);
    size_t eq = out.find('=');
    std::string hex = eq == std::string::npos ? "" : out.substr(eq + 1);
    while (!hex.empty() && !isxdigit(static_cast<unsigned char>(hex.back()))) hex.pop_back();
    return from_hex(hex);
}

// The built-in def_otp key pair of the settings: private PEM text (NUL counted) and the
// public modulus; `pub_pem` receives a public PEM file made from the private key.
inline bool load_def_otp(Bytes& priv, Bytes& modulus, const std::string& pub_pem)
{
    Bytes hex;
    if (!read_setting("def_otp_priv.pem", priv) || !read_setting("def_otp_pub.hex", hex)) return false;
    priv.push_back(0);
    std::string text(hex.begin(), hex.end());
    while (!text.empty() && isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    modulus = from_hex(text);
    return run_command("openssl rsa -in " + setting_path("def_otp_priv.pem") + " -pubout -out " + pub_pem) == 0;
}

class TablesTest : public PeerTest {
protected:
    // Manifest section numbers and the network signing settings start afresh.
    void SetUp() override
    {
        PeerTest::SetUp();
        reset_security_state();
    }

    // The digest openssl computes over `data` ("sha1", "sha256", ...).
    Bytes openssl_digest(const std::string& digest, const Bytes& data)
    {
        write("digest_in.bin", data);
        write("digest_out.bin", Bytes());
        openssl("dgst -" + digest + " -binary -out digest_out.bin digest_in.bin");
        return read("digest_out.bin");
    }

    // True when openssl verifies `sig` over `data` with the public key PEM `pub`.
    bool openssl_verifies(const std::string& pub, const std::string& digest, const Bytes& data, const Bytes& sig)
    {
        write("signed.bin", data);
        write("signature.bin", sig);
        std::string out;
        int status = openssl("dgst -" + digest + " -verify " + pub + " -signature signature.bin signed.bin", &out);
        return status == 0 && out.find("Verified OK") != std::string::npos;
    }
};

}  // namespace tables_test
