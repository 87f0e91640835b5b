// Signing keys read from the PEM, or hexadecimal, key files the signing commands name,
// and the built-in key's public half. The package's key list takes them through
// ImagePackage::GenSignatrueKey and genDefaultSignatureKey; these need no package.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "image/package_records.h"

// Loads the key files of a signature scheme: the private key at `priv_path` into `priv`
// and the public key at `pub_path` into `pub` (an empty path, or a null buffer, loads
// nothing). False after a line naming the scheme or file it refuses.
bool loadKeyFiles(const std::string& scheme, const std::string& priv_path, uint8_t* priv, uint32_t* priv_len,
                  const std::string& pub_path, uint8_t* pub, uint32_t* pub_len);

// The AES-CCM parameters from their hexadecimal texts and tag length: 0, or -1 after a
// line saying which is wrong.
int setCcmParam(const std::string& iv, const std::string& aad, const std::string& tag_len, aes_ccm_param* out);

// Finds the key list's record of a key name; false after a line naming the missing key.
// An empty lookup stands for no key list.
using KeyLookup = std::function<bool(const std::string& name, const sign_key_t** present)>;

// The signing key `name` from a private key file (and a public one, else the public half
// taken from the private key) by digest and signature scheme names, into `out`; `find`
// is asked for the key list's record of the name once the schemes are known. When the
// key list registers a public key for the name, the key must be its pair, else it is
// refused (what it signed would not verify). Without `find` the key stands in for the
// built-in one, compared with `built_in_pub`: a warning says when it takes its place.
// Without a private key file `out` is left zeroed (the built-in key signs). 0, or -1
// after a line saying why.
int read_signing_key(const std::string& name, const std::string& priv_path, const std::string& pub_path,
                     const std::string& digest, const std::string& signature, const aes_ccm_param* ccm,
                     const KeyLookup& find, const std::vector<uint8_t>& built_in_pub, sign_key_t* out);

// The built-in key's public modulus from its setting; empty after a red line when the
// setting is missing or holds no RSA1024 modulus.
std::vector<uint8_t> read_default_public_key();

// Appends the public point of the PEM EC public key in `pem` to `out`, uncompressed:
// 0x04, X, Y. 0, or -1 when the text holds no EC public key.
int ecPubKeyPemToHex(const std::string& pem, std::vector<uint8_t>& out);
