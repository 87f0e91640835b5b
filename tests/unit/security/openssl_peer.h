// Test keys made by the openssl program and signatures checked by it, so the signers
// are judged by a peer and not by their own code. Header-only: shared by the security
// and image test programs.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace openssl_peer {

using Bytes = std::vector<uint8_t>;

// A scratch directory removed with everything in it at the end of the test.
class TempDir {
public:
    TempDir()
    {
        char tmpl[] = "/tmp/fwtool_test_XXXXXX";
        const char* made = mkdtemp(tmpl);
        path_ = made != nullptr ? made : "";
    }
    ~TempDir()
    {
        if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Runs a shell command with its output discarded; true when it exits with 0.
inline bool run(const std::string& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs a shell command and returns what it prints.
inline std::string capture(const std::string& command)
{
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), pipe)) > 0) out.append(buf, n);
    pclose(pipe);
    return out;
}

inline bool write_file(const std::string& path, const Bytes& data)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    return static_cast<bool>(f);
}

inline bool write_text(const std::string& path, const std::string& text)
{
    return write_file(path, Bytes(text.begin(), text.end()));
}

inline Bytes read_file(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline Bytes slice(const Bytes& data, size_t offset, size_t len)
{
    if (offset > data.size() || len > data.size() - offset) return Bytes();
    return Bytes(data.begin() + static_cast<long>(offset), data.begin() + static_cast<long>(offset + len));
}

// Key files of one scheme: "<name>_priv.pem" and "<name>_pub.pem" (for AES_128_CCM
// "<name>.hex", 32 hexadecimal characters, and no public key).
struct KeyFiles {
    std::string scheme;
    std::string priv;
    std::string pub;
};

inline bool make_key(const TempDir& dir, const std::string& scheme, const std::string& name, KeyFiles* out)
{
    out->scheme = scheme;
    out->priv = dir.file(name + "_priv.pem");
    out->pub = dir.file(name + "_pub.pem");
    std::string gen;
    if (scheme == "RSA1024" || scheme == "RSA2048") {
        gen = "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:" + std::string(scheme == "RSA1024" ? "1024" : "2048") +
              " -out " + out->priv;
    } else if (scheme == "ECC160r1") {
        gen = "openssl ecparam -name secp160r1 -genkey -noout -out " + out->priv;
    } else if (scheme == "SM2") {
        gen = "openssl genpkey -algorithm SM2 -out " + out->priv;
    } else if (scheme == "AES_128_CCM") {
        out->priv = dir.file(name + ".hex");
        out->pub.clear();
        std::string hex = capture("openssl rand -hex 16");
        while (!hex.empty() && (hex.back() == '\n' || hex.back() == '\r')) hex.pop_back();
        return hex.size() == 32 && write_text(out->priv, hex);
    } else {
        return false;
    }
    return run(gen) && run("openssl pkey -in " + out->priv + " -pubout -out " + out->pub);
}

// DER form (SEQUENCE of two INTEGERs) of a raw r||s signature.
inline Bytes der_signature(const Bytes& raw)
{
    auto integer = [](Bytes v) {
        size_t skip = 0;
        while (skip + 1 < v.size() && v[skip] == 0) skip++;
        v.erase(v.begin(), v.begin() + static_cast<long>(skip));
        if (v[0] & 0x80) v.insert(v.begin(), 0);
        Bytes out = {0x02, static_cast<uint8_t>(v.size())};
        out.insert(out.end(), v.begin(), v.end());
        return out;
    };
    size_t half = raw.size() / 2;
    Bytes r = integer(Bytes(raw.begin(), raw.begin() + static_cast<long>(half)));
    Bytes s = integer(Bytes(raw.begin() + static_cast<long>(half), raw.end()));
    Bytes out = {0x30, static_cast<uint8_t>(r.size() + s.size())};
    out.insert(out.end(), r.begin(), r.end());
    out.insert(out.end(), s.begin(), s.end());
    return out;
}

inline std::string openssl_digest_name(const std::string& digest)
{
    if (digest == "SHA1") return "sha1";
    if (digest == "SHA224") return "sha224";
    if (digest == "SHA256") return "sha256";
    if (digest == "SHA384") return "sha384";
    if (digest == "SHA512") return "sha512";
    if (digest == "MD5") return "md5";
    if (digest == "SM3") return "sm3";
    return "";
}

// AES-CCM parameters of a test key, as the package's setCcmParam takes them.
struct CcmText {
    std::string iv_hex;
    std::string aad_hex;
    std::string tag_len;
};

// The AES-CCM "signature" is the digest encrypted in CCM's counter mode: CTR with the
// counter block (15 - nonce length - 1) || nonce || 1. openssl enc computes the same.
inline Bytes ccm_expected(const TempDir& dir, const std::string& key_hex_file, const CcmText& ccm,
                          const std::string& digest, const std::string& data_file)
{
    Bytes key = read_file(key_hex_file);
    std::string key_hex(key.begin(), key.end());
    size_t nonce_len = ccm.iv_hex.size() / 2;
    char flags[3];
    snprintf(flags, sizeof(flags), "%02x", static_cast<unsigned>(15 - nonce_len - 1));
    std::string counter = std::string(flags) + ccm.iv_hex + std::string(2 * (15 - nonce_len) - 2, '0') + "01";
    std::string digest_file = dir.file("ccm_digest.bin");
    std::string out_file = dir.file("ccm_expected.bin");
    if (!run("openssl dgst -" + openssl_digest_name(digest) + " -binary -out " + digest_file + " " + data_file))
        return Bytes();
    if (!run("openssl enc -aes-128-ctr -K " + key_hex + " -iv " + counter + " -in " + digest_file + " -out " + out_file))
        return Bytes();
    return read_file(out_file);
}

// True when `sig` is a valid signature of `data` by the key's public half, as the
// openssl program judges it. For AES_128_CCM `ccm` gives the parameters.
inline bool verify(const TempDir& dir, const KeyFiles& key, const std::string& digest, const Bytes& data,
                   const Bytes& sig, const CcmText* ccm = nullptr)
{
    std::string data_file = dir.file("verify_data.bin");
    std::string sig_file = dir.file("verify_sig.bin");
    if (!write_file(data_file, data)) return false;
    if (key.scheme == "RSA1024" || key.scheme == "RSA2048") {
        write_file(sig_file, sig);
        return run("openssl dgst -" + openssl_digest_name(digest) + " -verify " + key.pub + " -signature " + sig_file +
                   " " + data_file);
    }
    if (key.scheme == "ECC160r1") {
        write_file(sig_file, der_signature(sig));
        return run("openssl dgst -" + openssl_digest_name(digest) + " -verify " + key.pub + " -signature " + sig_file +
                   " " + data_file);
    }
    if (key.scheme == "SM2") {
        write_file(sig_file, der_signature(sig));
        return run("openssl pkeyutl -verify -pubin -inkey " + key.pub +
                   " -rawin -digest sm3 -pkeyopt distid:1234567812345678 -in " + data_file + " -sigfile " + sig_file);
    }
    if (key.scheme == "AES_128_CCM" && ccm != nullptr) {
        Bytes expected = ccm_expected(dir, key.priv, *ccm, digest, data_file);
        return !expected.empty() && expected == sig;
    }
    return false;
}

}  // namespace openssl_peer
