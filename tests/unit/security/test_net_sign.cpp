/*
 * Tests net_sign, the client that sends a keySn and Base64-encoded input as JSON to a signing
 * service and returns the signature. Each test drives it against local SignServer instances whose
 * reply modes mimic framing variants, bad replies, timeouts and TLS setups. Results are checked
 * with OpenSSL and against the request lines the servers log. The servers are started lazily and
 * shared by the whole suite. g_net_sign_url, g_net_pubkey_hex_str_len and the key given to
 * set_net_sign_pubkey are globals that carry over between tests, so each test sets the ones it
 * relies on before signing. The last tests drive version-1 and version-4 manifest generation
 * through the service.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "mtb_tables_fixture.h"
#include "security/mtb_packet.h"
#include "security/mtb_sign.h"
#include "security/mtb_v1v2.h"
#include "security/mtb_v4.h"
#include "security/net_sign.h"
#include "sign_server_fixture.h"

using namespace tables_test;

namespace {

// Bytes follow i*13+5 mod 256, so request bodies are predictable. message(3) is 05 12 1F, which
// Base64-encodes to "BRIf".
std::vector<uint8_t> message(size_t n)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; i++) v[i] = static_cast<uint8_t>(i * 13 + 5);
    return v;
}

// The signing servers start on first use and stop with the suite: one with an RSA1024
// signing key (SHA-1), one with an RSA2048 key (SHA-256), and TLS ones whose
// certificates a test CA signed, for 127.0.0.1 and localhost or for another host.
class NetSign : public TablesTest {
protected:
    // One accessor per server: RSA1024 signing over plain HTTP, RSA2048 signing over plain HTTP,
    // and two TLS servers with certificates for different host names.
    static SignServer* plain() { return server(s_plain, test_keys().rsa1024(), "plain.log"); }
    static SignServer* big() { return server(s_big, test_keys().rsa2048(), "big.log"); }
    static SignServer* tls() { return server(s_tls, test_keys().rsa1024(), "tls.log", "good"); }
    static SignServer* tls_other() { return server(s_tls_other, test_keys().rsa1024(), "other.log", "other"); }

    // Stops every server once the suite is done. Resetting a null pointer does nothing, so servers
    // never started are fine.
    static void TearDownTestSuite()
    {
        for (auto* s : {&s_plain, &s_big, &s_tls, &s_tls_other}) s->reset();
    }

    void SetUp() override
    {
        TablesTest::SetUp();
        // Clearing SSL_CERT_FILE keeps the test CA trusted by the HTTPS test from leaking into
        // other tests.
        unsetenv("SSL_CERT_FILE");
    }

    void TearDown() override
    {
        unsetenv("SSL_CERT_FILE");
        TablesTest::TearDown();
    }

    static std::string log(const std::string& name) { return s_dir.file(name); }

    // net_sign against `url` with its standard output; the signature in `sig`.
    int sign(const std::string& url, const std::vector<uint8_t>& input, const char* key_sn, std::vector<uint8_t>& sig,
             std::string* out = nullptr)
    {
        // g_net_sign_url points into the caller's string, so that string must outlive the call.
        g_net_sign_url = url.c_str();
        // 512 bytes holds the largest signature used here. The buffer is trimmed to the returned
        // length only when net_sign succeeds.
        sig.assign(512, 0);
        testing::internal::CaptureStdout();
        int n = net_sign(input.data(), static_cast<int>(input.size()), key_sn, sig.data(), 512);
        // Flushing first makes sure everything net_sign printed is in the captured text.
        fflush(stdout);
        std::string text = testing::internal::GetCapturedStdout();
        if (out != nullptr) *out = text;
        if (n >= 0) sig.resize(static_cast<size_t>(n));
        return n;
    }

    // The last request the server logged: its JSON line.
    static nlohmann::json last_request(const std::string& log)
    {
        std::vector<uint8_t> all = read_file(NetSign::log(log));
        std::string text(all.begin(), all.end());
        // Trailing newlines are skipped to find the last non-empty line. substr's length may run
        // past the string's end, in which case it stops at the end, so trailing newlines stay in
        // the line and the JSON parser reads them as whitespace.
        size_t end = text.find_last_not_of('\n');
        size_t start = text.rfind('\n', end);
        std::string line = text.substr(start == std::string::npos ? 0 : start + 1, end + 1);
        return nlohmann::json::parse(line);
    }

private:
    // Starts the server on first use. With no certificate name it serves plain HTTP, and a failed
    // start is reported but the pointer is still returned.
    static SignServer* server(std::unique_ptr<SignServer>& s, const std::string& key, const char* log_name,
                              const char* cert = nullptr)
    {
        if (!s) {
            s = std::make_unique<SignServer>();
            std::string c = cert != nullptr ? certificate(cert) : "";
            EXPECT_TRUE(s->start(key, log(log_name), c.empty() ? "" : c + ".pem", c.empty() ? "" : c + ".key"));
        }
        return s.get();
    }

    // A server certificate "<name>.pem" with its key "<name>.key" signed by the test CA
    // ("ca.pem"): "good" names 127.0.0.1 and localhost, any other name another host.
    static std::string certificate(const std::string& name)
    {
        std::string d = s_dir.path() + "/";
        std::string n = d + name;
        if (!std::filesystem::exists(d + "ca.pem")) {
            EXPECT_TRUE(succeeds("openssl req -x509 -newkey rsa:2048 -nodes -keyout " + d + "ca.key -out " + d +
                                 "ca.pem -days 2 -subj /CN=fwtool-test-ca"));
        }
        write_text(n + ".ext", name == "good" ? "subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                                              : "subjectAltName=DNS:other.example\n");
        EXPECT_TRUE(succeeds("openssl req -newkey rsa:2048 -nodes -keyout " + n + ".key -out " + n + ".csr -subj /CN=srv"));
        EXPECT_TRUE(succeeds("openssl x509 -req -in " + n + ".csr -CA " + d + "ca.pem -CAkey " + d +
                             "ca.key -CAcreateserial -days 2 -out " + n + ".pem -extfile " + n + ".ext"));
        return n;
    }

    static TempDir s_dir;
    static std::unique_ptr<SignServer> s_plain;
    static std::unique_ptr<SignServer> s_big;
    static std::unique_ptr<SignServer> s_tls;
    static std::unique_ptr<SignServer> s_tls_other;
};

TempDir NetSign::s_dir;
std::unique_ptr<SignServer> NetSign::s_plain;
std::unique_ptr<SignServer> NetSign::s_big;
std::unique_ptr<SignServer> NetSign::s_tls;
std::unique_ptr<SignServer> NetSign::s_tls_other;

// Every framing mode must yield the same 128-byte signature. Setting the modulus lets net_sign
// check the reply itself before returning it.
TEST_F(NetSign, EveryFramingGivesTheSameVerifiedSignature)
{
    std::vector<uint8_t> modulus = openssl_peer::rsa_modulus(test_keys().rsa1024());
    ASSERT_EQ(modulus.size(), 128u);
    set_net_sign_pubkey(modulus.data(), 128);
    std::vector<uint8_t> input = message(68);
    for (const char* mode : {"", "chunked", "slow", "noframing"}) {
        SCOPED_TRACE(mode);
        std::vector<uint8_t> sig;
        std::string out;
        ASSERT_EQ(sign(plain()->url(mode), input, "sn-1", sig, &out), 128) << out;
        EXPECT_TRUE(openssl_verifies(test_keys().rsa1024_pub(), "sha1", input, sig));
        EXPECT_NE(out.find("URL:    " + plain()->url(mode) + "\n"), std::string::npos);
        EXPECT_NE(out.find("input_size= 68\nkeySn=  sn-1\n"), std::string::npos);
    }
}

// Checks the exact JSON body, the Host header with the server's port, and the request path.
TEST_F(NetSign, RequestShapeAndEscaping)
{
    std::vector<uint8_t> input = message(3);  // one Base64 quantum exactly
    std::vector<uint8_t> sig;
    ASSERT_EQ(sign(plain()->url(), input, "sn-2", sig), 128);
    nlohmann::json req = last_request("plain.log");
    EXPECT_EQ(req["body"].get<std::string>(), "{\"keySn\":\"sn-2\",\"input\":\"BRIf\"}");
    EXPECT_EQ(req["host"].get<std::string>(), "127.0.0.1:" + std::to_string(plain()->port()));
    EXPECT_EQ(req["path"].get<std::string>(), "/api/auth/sign");

    struct Escape {
        const char* sn;
        const char* json;
    } escapes[] = {
        {"a\"b\\c", "a\\\"b\\\\c"},
        {"tab\there\x01", "tab\\there\\u0001"},
        {"caf\xc3\xa9", "caf\\u00e9"},
        {"bad\xff", "bad\\ufffd"},  // not UTF-8
    };
    for (const Escape& e : escapes) {
        SCOPED_TRACE(e.sn);
        ASSERT_EQ(sign(plain()->url(), input, e.sn, sig), 128);
        EXPECT_EQ(last_request("plain.log")["body"].get<std::string>(),
                  std::string("{\"keySn\":\"") + e.json + "\",\"input\":\"BRIf\"}");
    }

    // A 512-character key length together with a 256-byte modulus makes the request add hashType
    // SHA-256. The service then returns a 256-byte signature that verifies with SHA-256.
    g_net_pubkey_hex_str_len = 512;
    std::vector<uint8_t> modulus = openssl_peer::rsa_modulus(test_keys().rsa2048());
    set_net_sign_pubkey(modulus.data(), static_cast<uint32_t>(modulus.size()));
    ASSERT_EQ(sign(big()->url(), input, "sn-3", sig), 256);
    EXPECT_EQ(last_request("big.log")["body"].get<std::string>(), "{\"keySn\":\"sn-3\", \"hashType\":\"SHA-256\", \"input\":\"BRIf\"}");
    EXPECT_TRUE(openssl_verifies(test_keys().rsa2048_pub(), "sha256", input, sig));
}

// Lengths 1, 2 and 4 leave Base64 remainders that need padding. An empty input is refused before
// any request.
TEST_F(NetSign, ShortInputsAreSigned)
{
    for (size_t n : {1u, 2u, 4u}) {
        std::vector<uint8_t> input = message(n);
        std::vector<uint8_t> sig;
        ASSERT_EQ(sign(plain()->url(), input, "sn", sig), 128);
        EXPECT_TRUE(openssl_verifies(test_keys().rsa1024_pub(), "sha1", input, sig));
    }
    std::vector<uint8_t> sig;
    std::string out;
    std::vector<uint8_t> empty;
    EXPECT_EQ(sign(plain()->url(), empty, "sn", sig, &out), -1);
    EXPECT_NE(out.find("input_data size error,0\n"), std::string::npos);
}

// Each server mode breaks the reply in one way, and net_sign must return -1 and print the matching
// reason.
TEST_F(NetSign, BadRepliesFail)
{
    std::vector<uint8_t> modulus = openssl_peer::rsa_modulus(test_keys().rsa1024());
    set_net_sign_pubkey(modulus.data(), 128);
    struct Case {
        const char* mode;
        const char* message;
    } cases[] = {
        {"badjson", "sign service reply is not JSON\n"},
        {"badsig", "signature from the sign service does not verify with its public key\n"},
        {"http500", "sign service answered HTTP 500\n"},
        {"refused", "sign service refused: code 401, msg unknown keySn\n"},
        {"empty", "sign service returned no signature\n"},
        {"long", "base64 decode error\n"},
        {"huge", "HTTP reply malformed or too large\nHTTP GET NO DATA...\n"},
        {"truncated", "HTTP reply incomplete\nHTTP GET NO DATA...\n"},
        {"deep", "sign service reply nests deeper than 32 levels\n"},
        {"deepresult", "sign service reply nests deeper than 32 levels\n"},
    };
    std::vector<uint8_t> input = message(68);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        std::vector<uint8_t> sig;
        std::string out;
        EXPECT_EQ(sign(plain()->url(c.mode), input, "sn", sig, &out), -1);
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
    }
    // Without the service's public key a wrong signature cannot be told.
    set_net_sign_pubkey(nullptr, 0);
    std::vector<uint8_t> sig;
    EXPECT_EQ(sign(plain()->url("badsig"), input, "sn", sig), 128);
    EXPECT_FALSE(openssl_verifies(test_keys().rsa1024_pub(), "sha1", input, sig));
}

// A server that never answers ends the wait with the same lines as a cut-off reply.
TEST_F(NetSign, SilentServerTimesOut)
{
    std::vector<uint8_t> sig;
    std::string out;
    EXPECT_EQ(sign(plain()->url("silent"), message(68), "sn", sig, &out), -1);
    EXPECT_NE(out.find("HTTP reply incomplete\nHTTP GET NO DATA...\n"), std::string::npos) << out;
}

// An empty URL, a URL with no path and a non-HTTP scheme are all refused before connecting. The
// unchanged log proves nothing reached the server.
TEST_F(NetSign, UnusableUrlsSendNothing)
{
    std::string no_path = "http://127.0.0.1:" + std::to_string(plain()->port());
    std::vector<uint8_t> before = read_file(log("plain.log"));
    for (const std::string& url : {std::string(""), no_path, std::string("ftp://127.0.0.1/x")}) {
        SCOPED_TRACE(url);
        std::vector<uint8_t> sig;
        std::string out;
        EXPECT_EQ(sign(url, message(68), "sn", sig, &out), -1);
        EXPECT_NE(out.find("signing URL not usable: " + url + "\nHTTP GET NO DATA...\n"), std::string::npos) << out;
    }
    EXPECT_EQ(read_file(log("plain.log")), before);

    std::vector<uint8_t> sig;
    // A port where nothing listens makes the connection fail.
    std::string closed = "http://127.0.0.1:" + std::to_string(free_port()) + "/api/auth/sign";
    EXPECT_EQ(sign(closed, message(68), "sn", sig), -1);

    // With no URL set, the output starts with the default signing URL. Only that printed line is
    // checked here.
    g_net_sign_url = nullptr;
    testing::internal::CaptureStdout();
    uint8_t out_buf[512];
    std::vector<uint8_t> input = message(68);
    net_sign(input.data(), 68, "sn", out_buf, sizeof(out_buf));
    std::string text = testing::internal::GetCapturedStdout();
    EXPECT_EQ(text.rfind("URL:    http://127.0.0.1:7001/api/auth/sign\n", 0), 0u);
}

// HTTPS needs both a trusted CA and a certificate that names the host being dialed.
TEST_F(NetSign, HttpsVerifiesCertificateAndHost)
{
    std::vector<uint8_t> input = message(68);
    std::vector<uint8_t> sig;
    std::string out;
    // The test CA is not in the system's trust store.
    EXPECT_EQ(sign(tls()->url("", "https"), input, "sn", sig, &out), -1);
    // Trust comes only from SSL_CERT_FILE pointing at the test CA. SetUp and TearDown clear it
    // again.
    setenv("SSL_CERT_FILE", log("ca.pem").c_str(), 1);
    for (const char* host : {"127.0.0.1", "localhost"}) {
        SCOPED_TRACE(host);
        ASSERT_EQ(sign(tls()->url("", "https", host), input, "sn", sig, &out), 128) << out;
        EXPECT_TRUE(openssl_verifies(test_keys().rsa1024_pub(), "sha1", input, sig));
    }
    ASSERT_EQ(sign(tls()->url("chunked", "https"), input, "sn", sig), 128);
    // A certificate for another host name is refused.
    EXPECT_EQ(sign(tls_other()->url("", "https"), input, "sn", sig), -1);
    // A plain-HTTP client on the TLS port gets no reply it can use.
    EXPECT_EQ(sign(tls()->url("", "http"), input, "sn", sig), -1);
}

// The scheme comes from the key's hex length: 512 gives SHA-256 with RSA2048 (4, 2), and 256 gives
// SHA-1 with RSA1024 (1, 1). Any other length gives (0, 0) and prints a warning.
TEST_F(NetSign, SchemeFollowsThePublicKeyLength)
{
    struct Case {
        int len;
        int digest;
        int signature;
        bool warns;
    } cases[] = {{512, 4, 2, false}, {256, 1, 1, false}, {300, 0, 0, true}, {0, 0, 0, true}};
    for (const Case& c : cases) {
        g_net_pubkey_hex_str_len = c.len;
        int digest = -1;
        int signature = -1;
        testing::internal::CaptureStdout();
        get_net_sign_scheme(&digest, &signature);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(digest, c.digest);
        EXPECT_EQ(signature, c.signature);
        EXPECT_EQ(out, c.warns ? "g_net_pubkey_hex_str_len is not right, " + std::to_string(c.len) + "\n" : "");
    }
}

// hold_net_sign_key accepts only 256 or 512 hex characters. On success it holds the key and sets
// g_net_pubkey_hex_str_len. On failure both stay as they were, which the starting value of 77
// makes visible.
TEST_F(NetSign, TheServiceKeyIsHeldFromItsModulusText)
{
    const std::string modulus1024 = std::string(256, 'a'), modulus2048 = std::string(512, 'C');
    const struct {
        std::string hex;
        int hex_len;  // what g_net_pubkey_hex_str_len holds afterwards (it starts at 77)
        std::string reason;
    } cases[] = {
        {modulus1024, 256, ""},
        {modulus2048, 512, ""},
        {std::string(300, 'a'), 77, "The public key hex string size must be 256 or 512 bytes. [300]"},
        {"", 77, "The public key hex string size must be 256 or 512 bytes. [0]"},
        {std::string(255, 'a') + "g", 77, "The public key hex string is not hexadecimal."},
        {std::string(100, 'a') + std::string(1, '\0') + std::string(155, 'a'), 77,
         "The public key hex string is not hexadecimal."},
    };
    for (const auto& c : cases) {
        g_net_pubkey_hex_str_len = 77;
        set_net_sign_pubkey(nullptr, 0);
        testing::internal::CaptureStdout();
        Status held = hold_net_sign_key(c.hex);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(held.reason, c.reason) << c.hex.size();
        EXPECT_EQ(held.ok(), c.reason.empty());
        EXPECT_EQ(net_sign_pubkey_held(), c.reason.empty());
        EXPECT_EQ(g_net_pubkey_hex_str_len, c.hex_len);
    }
    set_net_sign_pubkey(nullptr, 0);
}

// mtb_sign with its last argument true signs through the service, using the serial bytes as the
// key. sizeof(sn) counts the NUL, so key_size is 7.
TEST_F(NetSign, MtbSignThroughTheNetwork)
{
    std::vector<uint8_t> input = message(68);
    const char sn[] = "serial";
    uint8_t sig[256];
    uint32_t len = 0;
    std::string url = big()->url();
    g_net_sign_url = url.c_str();
    testing::internal::CaptureStdout();
    ASSERT_EQ(mtb_sign(1, 1, reinterpret_cast<const uint8_t*>(sn), sizeof(sn), input.data(), 68, sig, 256, &len, true), 0);
    EXPECT_EQ(len, 256u);
    // The same 256-byte signature no longer fits a 128-byte buffer, so mtb_sign fails with a
    // length error.
    EXPECT_EQ(mtb_sign(1, 1, reinterpret_cast<const uint8_t*>(sn), sizeof(sn), input.data(), 68, sig, 128, &len, true), -1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("ZVTB I key_size:7,src_size:68 \r\nZVTB I signaure with net ... \r\n"), std::string::npos);
    EXPECT_NE(out.find("ZVTB I signaure successfully...[256] \r\n"), std::string::npos);
    EXPECT_NE(out.find("ZVTB E net signed data len error:256 \r\n"), std::string::npos);
}

// A version-1 manifest built from generate_mtb with a URL takes the RSA2048 service's 256-byte
// signature whole. The signed data is still the 48-byte head plus the SHA-1 image digest, sent
// under the table's key serial.
TEST_F(NetSign, Version1ManifestTakesTheServiceSignatureWhole)
{
    MtbTables t;
    ASSERT_TRUE(t.load_keys(path("def_otp.pub")));
    std::vector<uint8_t> boot = random_bytes(900, 0x71);
    std::vector<uint8_t> app = random_bytes(1900, 0x72);
    t.add("boot", 0x10000000, 0x10000, 0x10000000, boot);
    t.add("app", 0x10010000, 0x10000, 0x10010000, app);
    t.set_key_sn("sn-v1");
    std::string url = big()->url();
    process_form_t form;
    ASSERT_EQ(init_process_form(&form, 2, 2), 0);
    std::vector<uint8_t> buf(5000);
    buf_info_t packet = {buf.data(), 5000, 0};
    testing::internal::CaptureStdout();
    int rc = generate_mtb(1, &form, t.info.get(), &t.keys, t.table.get(), nullptr, url.c_str());
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(rc, 0) << out;
    ASSERT_EQ(packet_mtb(&form, &packet), 0);
    // generate_mtb leaves g_net_sign_url pointing at the URL it was given.
    EXPECT_EQ(std::string(g_net_sign_url), url);
    EXPECT_NE(out.find("keySn=  sn-v1\n"), std::string::npos);
    // In the packet the boot head sits at 0 and its signature at 304..559. The app entry starts at
    // 560 + 16 + 32 + 264 + 8 + 48 = 928, and its signature sits 48 bytes into the entry.
    std::vector<uint8_t> head(buf.begin(), buf.begin() + 48);
    std::vector<uint8_t> sig(buf.begin() + 304, buf.begin() + 560);
    EXPECT_TRUE(openssl_verifies(test_keys().rsa2048_pub(), "sha256", concat(head, openssl_digest("sha1", boot)), sig));
    const uint8_t* img = buf.data() + 560 + 16 + 32 + 264 + 8 + 48;
    EXPECT_TRUE(openssl_verifies(test_keys().rsa2048_pub(), "sha256", concat(slice(img, 48), openssl_digest("sha1", app)),
                                 slice(img + 48, 256)));
    free_process_form(&form);
}

// A version-4 image manifest signed through the service is kept only if the reply verifies with
// the held 1024-bit key and fits the 128-byte slot. When it fails, len is reset to 0.
TEST_F(NetSign, Version4ImageManifestThroughTheService)
{
    MtbTables t;
    ASSERT_TRUE(t.load_keys(path("def_otp.pub")));
    t.add("imtb", 0x10000000, 0x2000, 0x10000000);
    t.add("app", 0x10010000, 0x10000, 0x10010000, random_bytes(300, 1));
    t.set_key_sn("sn-v4");
    auto mkey = make_sign_key("def_otp", 1, 1);
    std::vector<uint8_t> modulus = openssl_peer::rsa_modulus(test_keys().rsa1024());
    struct Case {
        std::string url;
        bool pubkey;
        bool ok;
        const char* line;
    } cases[] = {
        {plain()->url(), true, true, "ZVTB I signaure successfully...[128] \r\n"},
        {plain()->url("badsig"), true, false, "does not verify with its public key\n"},
        {big()->url(), true, false, "does not verify with its public key\n"},
        {big()->url(), false, false, "ZVTB E net signed data len error:256 \r\nZVTB E e img_signuature \r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        set_net_sign_pubkey(modulus.data(), c.pubkey ? 128 : 0);
        std::vector<uint8_t> m(1024);
        uint32_t len = 0;
        testing::internal::CaptureStdout();
        int rc = generate_imtb_v4(4, "net", t.table.get(), m.data(), 1024, &len, c.url.c_str(), &t.keys, mkey.get());
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(rc == 0, c.ok) << out;
        EXPECT_NE(out.find(c.line), std::string::npos) << out;
        if (c.ok) {
            // Two records give 88 + 64 + 4 + 128 = 284 bytes, and the signature covers the first
            // 152 of them.
            ASSERT_EQ(len, 88u + 64 + 4 + 128);
            EXPECT_TRUE(openssl_verifies(test_keys().rsa1024_pub(), "sha1", slice(m.data(), 152), slice(m.data() + 156, 128)));
        } else {
            EXPECT_EQ(len, 0u);
        }
    }
}

}  // namespace
