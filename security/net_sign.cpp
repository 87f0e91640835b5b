/*
 * Signs data through an HTTP signing service: net_sign base64-encodes the input, posts it with the
 * key serial number as JSON, reads a base64 signature from the JSON reply and decodes it into the
 * caller's buffer. An optional service public key, set from a hex modulus by hold_net_sign_key, is
 * kept in g_security_state, and when one is held each returned signature is verified against it
 * before being accepted. The hex digit count kept in g_net_pubkey_hex_str_len selects the
 * request's hash field and the scheme get_net_sign_scheme reports, so it must be set before
 * signing for the 2048-bit form.
 */
#include "security/net_sign.h"

#include <mbedtls/base64.h>

#include <nlohmann/json.hpp>

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "security/crypto_types.h"
#include "security/digest.h"
#include "security/hex.h"
#include "security/http_client.h"
#include "security/rsa.h"

static std::vector<uint8_t>& net_sign_pubkey()
{
    return g_security_state.net_sign_pubkey;
}

void set_net_sign_pubkey(const uint8_t* modulus, uint32_t len)
{
    // A null or empty modulus clears the held key, which turns verification off.
    if (modulus == nullptr || len == 0)
        net_sign_pubkey().clear();
    else
        net_sign_pubkey().assign(modulus, modulus + len);
}

Status hold_net_sign_key(const std::string& modulus_hex)
{
    const size_t digits = modulus_hex.size();
    // Only 128- or 256-byte moduli are accepted, written as 256 or 512 hex digits.
    if (digits != 256 && digits != 512)
        return refusal(kResultFailed, "The public key hex string size must be 256 or 512 bytes. [%d]",
                       static_cast<int>(digits));
    uint8_t modulus[256];
    uint32_t len = 0;
    // Twice the decoded length must equal the digit count, so every character has to have become
    // part of a byte.
    if (!hex_to_bytes(modulus_hex.c_str(), modulus, sizeof(modulus), &len) || 2 * len != digits)
        return refusal(kResultFailed, "The public key hex string is not hexadecimal.");
    // The digit count is recorded only after decoding succeeds, so a rejected string leaves the
    // previous scheme in place.
    g_net_pubkey_hex_str_len = static_cast<int>(digits);
    set_net_sign_pubkey(modulus, len);
    return Status::success();
}

bool net_sign_pubkey_held()
{
    return !net_sign_pubkey().empty();
}

void get_net_sign_scheme(int* digest_type, int* signature_type)
{
    // The scheme follows the stored digit count, not the held modulus; any other count yields no
    // scheme.
    if (g_net_pubkey_hex_str_len == 512) {
        *digest_type = DIGEST_SHA256;
        *signature_type = SIGNATURE_RSA2048;
    } else if (g_net_pubkey_hex_str_len == 256) {
        *digest_type = DIGEST_SHA1;
        *signature_type = SIGNATURE_RSA1024;
    } else {
        *digest_type = DIGEST_NONE;
        *signature_type = SIGNATURE_NONE;
        printf("g_net_pubkey_hex_str_len is not right, %d\n", g_net_pubkey_hex_str_len);
    }
}

static bool base64_encode(const uint8_t* input, size_t len, std::string* out)
{
    // Room for 4 characters per 3 input bytes rounded up, plus the terminator; e.g. 36 bytes need
    // 48 + 1.
    std::vector<unsigned char> text(4 * ((len + 2) / 3) + 1, 0);
    size_t olen = 0;
    int rc = mbedtls_base64_encode(text.data(), text.size(), &olen, input, len);
    if (rc != 0) {
        printf("base64 encode error,%d\n", rc);
        return false;
    }
    // olen excludes the terminator.
    out->assign(reinterpret_cast<const char*>(text.data()), olen);
    return true;
}

// A JSON string literal of `text`: quotes, backslashes and control characters escaped,
// anything beyond ASCII as \u escapes (an invalid UTF-8 byte as U+FFFD), so a serial
// number cannot change the request's shape.
static std::string quoted(const char* text)
{
    return nlohmann::json(text == nullptr ? "" : text).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

// The request as the service expects it: keySn first, the hash choice only for a
// 2048-bit service key.
static std::string build_request(const char* key_sn, const std::string& input_b64)
{
    std::string sn = quoted(key_sn);
    std::string input = quoted(input_b64.c_str());
    // The 2048-bit form adds hashType between keySn and input; any other digit count uses the
    // plain form.
    if (g_net_pubkey_hex_str_len == 512) return "{\"keySn\":" + sn + ", \"hashType\":\"SHA-256\", \"input\":" + input + "}";
    return "{\"keySn\":" + sn + ",\"input\":" + input + "}";
}

static bool is_int(const nlohmann::json& value)
{
    // Only integers within int pass, so get<int>() on the code cannot wrap; floats, strings and
    // null fail.
    if (value.is_number_unsigned()) return value.get<uint64_t>() <= static_cast<uint64_t>(INT_MAX);
    if (value.is_number_integer()) return value.get<int64_t>() >= INT_MIN && value.get<int64_t>() <= INT_MAX;
    return false;
}

// How deep arrays and objects may nest in a reply: the expected one nests two levels.
// Printing or comparing a value recurses once per level, so a reply nested a hundred
// thousand levels deep would exhaust the stack.
static constexpr int kMaxReplyDepth = 32;

// True when no array or object of the JSON text nests deeper than `limit` (brackets in
// strings do not count).
static bool nesting_within(const std::string& text, int limit)
{
    int depth = 0;
    bool in_string = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (in_string) {
            // A backslash skips the next character, so an escaped quote does not end the string.
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return false;
        } else if (c == ']' || c == '}') {
            // Unbalanced closers only lower the depth; malformed text is left to the parser.
            --depth;
        }
    }
    return true;
}

static bool parse_reply(const std::string& body, std::string* output)
{
    if (!nesting_within(body, kMaxReplyDepth)) {
        printf("sign service reply nests deeper than %d levels\n", kMaxReplyDepth);
        return false;
    }
    // Parsing without exceptions yields a discarded value on bad syntax; a top level that isn't an
    // object is refused too.
    nlohmann::json root = nlohmann::json::parse(body, nullptr, false);
    if (root.is_discarded() || !root.is_object()) {
        printf("sign service reply is not JSON\n");
        return false;
    }
    // Missing members resolve to this null value, so lookups never insert into the parsed reply.
    const nlohmann::json absent;
    auto member = [&absent](const nlohmann::json& object, const char* name) -> const nlohmann::json& {
        auto it = object.find(name);
        return it == object.end() ? absent : *it;
    };
    const nlohmann::json& code = member(root, "code");
    const nlohmann::json& msg = member(root, "msg");
    std::string msg_text = msg.is_string() ? msg.get<std::string>() : "";
    // Only code 0 or 200 counts as success; anything else, a missing code included, is reported
    // with msg.
    if (!is_int(code) || (code.get<int>() != 0 && code.get<int>() != 200)) {
        std::string code_text =
            code.is_null() ? "missing" : code.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        printf("sign service refused: code %s, msg %s\n", code_text.c_str(), msg_text.c_str());
        return false;
    }
    const nlohmann::json& result = member(root, "result");
    const nlohmann::json& value = result.is_object() ? member(result, "output") : absent;
    if (!value.is_string() || value.get<std::string>().empty()) {
        printf("sign service returned no signature\n");
        return false;
    }
    *output = value.get<std::string>();
    return true;
}

// Checks a returned signature with the service key's modulus, when one is held.
static bool verify_with_pubkey(const uint8_t* input, uint32_t input_len, const uint8_t* sig, size_t sig_len)
{
    const std::vector<uint8_t>& modulus = net_sign_pubkey();
    if (modulus.empty()) return true;
    // A 128-byte modulus means SHA-1 and any other SHA-256, matching the scheme chosen from the
    // digit count.
    int digest_type = modulus.size() == 128 ? DIGEST_SHA1 : DIGEST_SHA256;
    uint8_t digest[MAX_DIGEST_SIZE];
    uint32_t digest_len = 0;
    // The signature must be exactly as long as the modulus before its digest is checked.
    bool ok = sig_len == modulus.size() &&
              calc_digest(digest_type, input, input_len, digest, &digest_len) == 0 &&
              rsa_verify_digest(modulus.data(), static_cast<uint32_t>(modulus.size()), digest_type, digest, sig) == 0;
    if (!ok) printf("signature from the sign service does not verify with its public key\n");
    return ok;
}

int net_sign(const uint8_t* input, int input_size, const char* key_sn, uint8_t* out, int out_capacity)
{
    // Without a configured URL the built-in default is used; the table generators set the global
    // when given a URL.
    const char* url = g_net_sign_url != nullptr ? g_net_sign_url : NET_SIGN_DEFAULT_URL;
    printf("URL:    %s\n", url);
    printf("input_size= %d\n", input_size);
    printf("keySn=  %s\n", key_sn == nullptr ? "" : key_sn);
    if (input == nullptr || input_size <= 0) {
        printf("input_data size error,%d\n", input_size);
        return -1;
    }
    if (out == nullptr || out_capacity <= 0) return -1;
    std::string input_b64;
    if (!base64_encode(input, static_cast<size_t>(input_size), &input_b64)) return -1;
    http_reply_t reply;
    if (!http_post(url, build_request(key_sn, input_b64), &reply)) {
        printf("HTTP GET NO DATA...\n");
        return -1;
    }
    // Only a 2xx status goes on to parsing.
    if (reply.status < 200 || reply.status > 299) {
        printf("sign service answered HTTP %d\n", reply.status);
        return -1;
    }
    std::string output;
    // Whatever the reply holds, reading it ends in a result, never in an exception.
    try {
        if (!parse_reply(reply.body, &output)) return -1;
    } catch (const std::exception& e) {
        printf("sign service reply can't be read: %s\n", e.what());
        return -1;
    }
    size_t sig_len = 0;
    // Decoding is bounded by out_capacity, so a buffer too small for the signature fails here.
    if (mbedtls_base64_decode(out, static_cast<size_t>(out_capacity), &sig_len,
                              reinterpret_cast<const unsigned char*>(output.data()), output.size()) != 0) {
        printf("base64 decode error\n");
        return -1;
    }
    if (!verify_with_pubkey(input, static_cast<uint32_t>(input_size), out, sig_len)) return -1;
    // The signature's length in bytes; every failure above returns -1.
    return static_cast<int>(sig_len);
}
