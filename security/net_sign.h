// Client of the network signing service: the tool sends the bytes to sign with a key
// serial number and receives the signature made with a key it does not hold.
#pragma once

#include <cstdint>
#include <string>

#include "app/status.h"
#include "security/security_state.h"

// The service's URL; null selects NET_SIGN_DEFAULT_URL. Not owned: the callers point it
// at a text that lives while they sign. An empty text is not a usable URL. Held in
// g_security_state, like the setting below.
inline const char*& g_net_sign_url = g_security_state.net_sign_url;
constexpr const char* NET_SIGN_DEFAULT_URL = "http://127.0.0.1:7001/api/auth/sign";

// Length in hexadecimal digits of the service key's public key (256 at start): 512
// asks the service for SHA-256 and means RSA2048, 256 means SHA-1 with RSA1024.
inline int& g_net_pubkey_hex_str_len = g_security_state.net_pubkey_hex_str_len;

// The service key's public modulus, when the caller holds it: every signature the
// service returns is then verified with it before it is used (SHA-1 for a 128-byte,
// SHA-256 for a 256-byte modulus). A length of 0 forgets it.
void set_net_sign_pubkey(const uint8_t* modulus, uint32_t len);
// Holds the service key given as the hexadecimal text of its modulus, 256 digits
// (RSA1024) or 512 (RSA2048): its length selects the scheme (g_net_pubkey_hex_str_len)
// and its modulus checks every signature the service returns. Refused, holding
// nothing, for another length or a text that is not hexadecimal.
Status hold_net_sign_key(const std::string& modulus_hex);
// True while a service key is held, so that every returned signature is checked.
bool net_sign_pubkey_held();

// Digest and signature type of the service key from g_net_pubkey_hex_str_len; 0 and 0,
// with a warning line, for a length other than 256 and 512.
void get_net_sign_scheme(int* digest_type, int* signature_type);

// Signs `input` with the key `key_sn` through the service: the number of signature
// bytes written to `out` (at most `out_capacity`), or -1 with a message.
int net_sign(const uint8_t* input, int input_size, const char* key_sn, uint8_t* out, int out_capacity);
