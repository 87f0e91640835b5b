// Test helpers: a scratch directory per test, files in and out, and runs of the openssl
// program that checks what the code under test produced.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

Bytes bytes_of(const std::string& text);
std::string hex_of(const Bytes& bytes);
Bytes from_hex(const std::string& hex);
// Deterministic filler data.
Bytes pattern(size_t len, uint8_t seed = 1);

// Runs a shell command (stderr discarded); returns its exit status, stdout in `out`.
int run_command(const std::string& command, std::string* out = nullptr);

// Keys made once per test program with openssl, removed at exit. Paths to PEM files.
struct TestKeys {
    std::string dir;
    std::string rsa1024, rsa1024_pub;             // PKCS#8 private key
    std::string rsa2048, rsa2048_pub;             // PKCS#1 ("traditional") private key
    std::string rsa2048_der;                       // the same key in DER
    std::string rsa3072, rsa3072_pub;
    std::string ec160, ec160_pub, ec160_pub_compressed;
    std::string p256, p256_pub;
    std::string sm2, sm2_pub;
};
const TestKeys& test_keys();

class PeerTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    std::string write(const std::string& name, const Bytes& data) const;
    std::string write(const std::string& name, const std::string& text) const { return write(name, bytes_of(text)); }
    Bytes read(const std::string& name) const;
    bool exists(const std::string& name) const;
    // Files in the scratch directory (temporary files left behind show up here).
    std::vector<std::string> listing() const;
    // "openssl <args>" run in the scratch directory; the exit status.
    int openssl(const std::string& args, std::string* out = nullptr) const;

private:
    std::string dir_;
};
