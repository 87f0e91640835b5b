#include "security/net_sign.h"

#include <json/json.h>
#include <mbedtls/base64.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "security/crypto_types.h"
#include "security/digest.h"
#include "security/http_client.h"
#include "security/rsa.h"

const char* g_net_sign_url = nullptr;
int g_net_pubkey_hex_str_len = 256;

static std::vector<uint8_t>& net_sign_pubkey()
{
    static std::vector<uint8_t> modulus;
    return modulus;
}

void set_net_sign_pubkey(const uint8_t* modulus, uint32_t len)
{
    if (modulus == nullptr || len == 0)
        net_sign_pubkey().clear();
    else
        net_sign_pubkey().assign(modulus, modulus + len);
}

void get_net_sign_scheme(int* digest_type, int* signature_type)
{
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
    std::vector<unsigned char> text(4 * ((len + 2) / 3) + 1, 0);
    size_t olen = 0;
    int rc = mbedtls_base64_encode(text.data(), text.size(), &olen, input, len);
    if (rc != 0) {
        printf("base64 encode error,%d\n", rc);
        return false;
    }
    out->assign(reinterpret_cast<const char*>(text.data()), olen);
    return true;
}

// The request as the service expects it: keySn first, the hash choice only for a
// 2048-bit service key. The values are escaped by jsoncpp.
static std::string build_request(const char* key_sn, const std::string& input_b64)
{
    std::string sn = Json::valueToQuotedString(key_sn == nullptr ? "" : key_sn);
    std::string input = Json::valueToQuotedString(input_b64.c_str());
    if (g_net_pubkey_hex_str_len == 512) return "{\"keySn\":" + sn + ", \"hashType\":\"SHA-256\", \"input\":" + input + "}";
    return "{\"keySn\":" + sn + ",\"input\":" + input + "}";
}

static bool parse_reply(const std::string& body, std::string* output)
{
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    bool parsed = false;
    try {
        parsed = reader->parse(body.data(), body.data() + body.size(), &root, &errors);
    } catch (const std::exception&) {
        parsed = false;  // nested deeper than the reader allows
    }
    if (!parsed || !root.isObject()) {
        printf("sign service reply is not JSON\n");
        return false;
    }
    const Json::Value& code = root["code"];
    const Json::Value& msg = root["msg"];
    std::string msg_text = msg.isString() ? msg.asString() : "";
    if (!code.isInt() || (code.asInt() != 0 && code.asInt() != 200)) {
        std::string code_text = code.isNull() ? "missing" : Json::writeString(Json::StreamWriterBuilder(), code);
        printf("sign service refused: code %s, msg %s\n", code_text.c_str(), msg_text.c_str());
        return false;
    }
    const Json::Value& result = root["result"];
    const Json::Value& value = result.isObject() ? result["output"] : Json::Value();
    if (!value.isString() || value.asString().empty()) {
        printf("sign service returned no signature\n");
        return false;
    }
    *output = value.asString();
    return true;
}

// Checks a returned signature with the service key's modulus, when one is held.
static bool verify_with_pubkey(const uint8_t* input, uint32_t input_len, const uint8_t* sig, size_t sig_len)
{
    const std::vector<uint8_t>& modulus = net_sign_pubkey();
    if (modulus.empty()) return true;
    int digest_type = modulus.size() == 128 ? DIGEST_SHA1 : DIGEST_SHA256;
    uint8_t digest[MAX_DIGEST_SIZE];
    uint32_t digest_len = 0;
    bool ok = sig_len == modulus.size() &&
              calc_digest(digest_type, input, input_len, digest, &digest_len) == 0 &&
              rsa_verify_digest(modulus.data(), static_cast<uint32_t>(modulus.size()), digest_type, digest, sig) == 0;
    if (!ok) printf("signature from the sign service does not verify with its public key\n");
    return ok;
}

int net_sign(const uint8_t* input, int input_size, const char* key_sn, uint8_t* out, int out_capacity)
{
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
    if (reply.status < 200 || reply.status > 299) {
        printf("sign service answered HTTP %d\n", reply.status);
        return -1;
    }
    std::string output;
    if (!parse_reply(reply.body, &output)) return -1;
    size_t sig_len = 0;
    if (mbedtls_base64_decode(out, static_cast<size_t>(out_capacity), &sig_len,
                              reinterpret_cast<const unsigned char*>(output.data()), output.size()) != 0) {
        printf("base64 decode error\n");
        return -1;
    }
    if (!verify_with_pubkey(input, static_cast<uint32_t>(input_size), out, sig_len)) return -1;
    return static_cast<int>(sig_len);
}
