/*
 * Makes test keys with the openssl program. TestKeys looks a file name up in kRecipes, first
 * builds the file that recipe needs, then runs openssl inside its own TempDir. A file that already
 * exists is returned at once, so the one instance from test_keys() makes each key at most once.
 * make_key instead writes a new key of a scheme into a caller's directory and reports success.
 */
#include "unit/support/test_keys.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "unit/support/peers.h"

namespace {

// How each shared key file is made; a public key after the private key it comes from.
struct Recipe {
    // The name make() matches against, and the file the args produce.
    const char* file;
    const char* from;  // the file it needs first, or null
    const char* args;  // for openssl, run in the keys' directory
};

// Each entry with a "from" names an entry that has none, so one recursive make() always brings in
// the source key.
const Recipe kRecipes[] = {
    {"rsa1024.pem", nullptr, "genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out rsa1024.pem"},
    {"rsa1024_pub.pem", "rsa1024.pem", "pkey -in rsa1024.pem -pubout -out rsa1024_pub.pem"},
    {"rsa2048.pem", nullptr, "genrsa -traditional -out rsa2048.pem 2048"},
    {"rsa2048_pub.pem", "rsa2048.pem", "rsa -in rsa2048.pem -pubout -out rsa2048_pub.pem"},
    {"rsa2048.der", "rsa2048.pem", "rsa -in rsa2048.pem -outform DER -out rsa2048.der"},
    {"rsa3072.pem", nullptr, "genrsa -out rsa3072.pem 3072"},
    {"rsa3072_pub.pem", "rsa3072.pem", "rsa -in rsa3072.pem -pubout -out rsa3072_pub.pem"},
    {"ec160.pem", nullptr, "ecparam -name secp160r1 -genkey -noout -out ec160.pem"},
    {"ec160_pub.pem", "ec160.pem", "ec -in ec160.pem -pubout -out ec160_pub.pem"},
    {"ec160_pub_c.pem", "ec160.pem", "ec -in ec160.pem -pubout -conv_form compressed -out ec160_pub_c.pem"},
    {"p256.pem", nullptr, "genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out p256.pem"},
    {"p256_pub.pem", "p256.pem", "pkey -in p256.pem -pubout -out p256_pub.pem"},
    {"sm2.pem", nullptr, "genpkey -algorithm SM2 -out sm2.pem"},
    {"sm2_pub.pem", "sm2.pem", "pkey -in sm2.pem -pubout -out sm2_pub.pem"},
};

}  // namespace

std::string TestKeys::make(const std::string& name) const
{
    std::string file = dir_.file(name);
    if (std::filesystem::exists(file)) return file;
    for (const Recipe& r : kRecipes) {
        if (name != r.file) continue;
        // The returned path is already known from the name, so the result is unused.
        if (r.from != nullptr) make(r.from);
        // A failure is recorded but the path is still returned, so the reading test fails too.
        if (!succeeds("cd '" + dir_.path() + "' && openssl " + r.args)) ADD_FAILURE() << "openssl " << r.args;
        return file;
    }
    // An unknown name also gets a path, one that does not exist.
    ADD_FAILURE() << "no recipe for the test key " << name;
    return file;
}

const TestKeys& test_keys()
{
    // A function-local static, made on the first call; its TempDir removes the keys at exit.
    static TestKeys keys;
    return keys;
}

Bytes pem_with_nul(const std::string& path)
{
    Bytes text = read_file(path);
    // A 450-byte file gives 451 bytes.
    text.push_back(0);
    return text;
}

namespace openssl_peer {

bool make_key(const TempDir& dir, const std::string& scheme, const std::string& name, KeyFiles* out)
{
    out->scheme = scheme;
    out->priv = dir.file(name + "_priv.pem");
    // Both paths are set before the scheme is checked, so an unknown scheme still leaves them
    // filled in.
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
        // The AES key is 16 random bytes written as hex, with no public half.
        out->priv = dir.file(name + ".hex");
        out->pub.clear();
        std::string hex = capture("openssl rand -hex 16");
        while (!hex.empty() && (hex.back() == '\n' || hex.back() == '\r')) hex.pop_back();
        // Anything other than exactly 32 characters after the line ending is stripped counts as
        // failure.
        return hex.size() == 32 && write_text(out->priv, hex);
    } else {
        return false;
    }
    // The public key is derived only after the private key was made.
    return succeeds(gen) && succeeds("openssl pkey -in " + out->priv + " -pubout -out " + out->pub);
}

}  // namespace openssl_peer
