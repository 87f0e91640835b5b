/*
 * Shared helpers for the security tests: conversions between bytes and hex, deterministic filler
 * data, and shell runs whose exit status and stdout the tests check. KeyStore makes one set of
 * openssl keys in its own temporary directory the first time test_keys() is called, and deletes
 * that directory when the static is destroyed at program exit. PeerTest gives each test a fresh
 * mkdtemp directory in SetUp and removes it in TearDown. Its write, read, exists, listing and
 * openssl helpers all resolve names inside that directory, so they are only meaningful between
 * those two calls.
 */
#include "peer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/wait.h>

namespace fs = std::filesystem;

Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

std::string hex_of(const Bytes& bytes)
{
    // Lowercase digits with the high nibble first, so 0x3c gives "3c".
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (uint8_t b : bytes) {
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    return hex;
}

Bytes from_hex(const std::string& hex)
{
    Bytes out;
    // Reads two digits at a time, so "0aff" gives {0x0a, 0xff}. An odd trailing digit is ignored,
    // and std::stoi throws on a pair that does not start with a hex digit.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

Bytes pattern(size_t len, uint8_t seed)
{
    Bytes out(len);
    // A linear congruential step on a 32-bit state that wraps; bits 16..23 become each byte, so
    // equal len and seed always give equal bytes.
    uint32_t state = seed;
    for (auto& b : out) {
        state = state * 1103515245u + 12345u;
        b = static_cast<uint8_t>(state >> 16);
    }
    return out;
}

int run_command(const std::string& command, std::string* out)
{
    FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) return -1;
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), pipe)) > 0) text.append(buf, n);
    int status = pclose(pipe);
    if (out != nullptr) *out = text;
    // A command killed by a signal reports -1, as a popen failure does, rather than an exit code.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {

struct KeyStore {
    TestKeys keys;
    KeyStore()
    {
        char templ[] = "/tmp/fwtool_keys_XXXXXX";
        // mkdtemp fills in the XXXXXX of templ in place, and the resulting name is copied into
        // keys.dir before templ goes out of scope.
        keys.dir = mkdtemp(templ);
        auto make = [&](const std::string& name, const std::string& args) {
            std::string file = keys.dir + "/" + name;
            // openssl runs inside keys.dir so the relative output names land there. A failure
            // marks the current test failed, but the path is still returned.
            if (run_command("cd " + keys.dir + " && openssl " + args) != 0) ADD_FAILURE() << "openssl " << args;
            return file;
        };
        keys.rsa1024 = make("rsa1024.pem", "genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out rsa1024.pem");
        // Each public key is derived from the private file made on the line before, so these calls
        // must stay in this order.
        keys.rsa1024_pub = make("rsa1024_pub.pem", "pkey -in rsa1024.pem -pubout -out rsa1024_pub.pem");
        keys.rsa2048 = make("rsa2048.pem", "genrsa -traditional -out rsa2048.pem 2048");
        keys.rsa2048_pub = make("rsa2048_pub.pem", "rsa -in rsa2048.pem -pubout -out rsa2048_pub.pem");
        keys.rsa2048_der = make("rsa2048.der", "rsa -in rsa2048.pem -outform DER -out rsa2048.der");
        keys.rsa3072 = make("rsa3072.pem", "genrsa -out rsa3072.pem 3072");
        keys.rsa3072_pub = make("rsa3072_pub.pem", "rsa -in rsa3072.pem -pubout -out rsa3072_pub.pem");
        keys.ec160 = make("ec160.pem", "ecparam -name secp160r1 -genkey -noout -out ec160.pem");
        keys.ec160_pub = make("ec160_pub.pem", "ec -in ec160.pem -pubout -out ec160_pub.pem");
        keys.ec160_pub_compressed =
            make("ec160_pub_c.pem", "ec -in ec160.pem -pubout -conv_form compressed -out ec160_pub_c.pem");
        keys.p256 = make("p256.pem", "genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out p256.pem");
        keys.p256_pub = make("p256_pub.pem", "pkey -in p256.pem -pubout -out p256_pub.pem");
        keys.sm2 = make("sm2.pem", "genpkey -algorithm SM2 -out sm2.pem");
        keys.sm2_pub = make("sm2_pub.pem", "pkey -in sm2.pem -pubout -out sm2_pub.pem");
    }
    ~KeyStore() { fs::remove_all(keys.dir); }
};

}  // namespace

const TestKeys& test_keys()
{
    // As a function-local static, the keys are generated on the first call only, and ~KeyStore
    // removes them at exit.
    static KeyStore store;
    return store.keys;
}

void PeerTest::SetUp()
{
    char templ[] = "/tmp/fwtool_sec_XXXXXX";
    // Each test gets its own directory, so file names never collide between tests.
    dir_ = mkdtemp(templ);
}

void PeerTest::TearDown() { fs::remove_all(dir_); }

std::string PeerTest::write(const std::string& name, const Bytes& data) const
{
    // Any existing file is truncated; the stream is flushed and closed when f leaves scope on
    // return.
    std::ofstream f(path(name), std::ios::binary);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    return path(name);
}

Bytes PeerTest::read(const std::string& name) const
{
    std::ifstream f(path(name), std::ios::binary);
    // Reads the whole file as bytes; a file that cannot be opened yields empty Bytes.
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

bool PeerTest::exists(const std::string& name) const { return fs::exists(path(name)); }

std::vector<std::string> PeerTest::listing() const
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename().string());
    // directory_iterator gives no fixed order, so the names are sorted before they are compared
    // against a literal list.
    std::sort(names.begin(), names.end());
    return names;
}

int PeerTest::openssl(const std::string& args, std::string* out) const
{
    // The cd comes first so that relative file names in args refer to the scratch directory.
    return run_command("cd " + dir_ + " && openssl " + args, out);
}
