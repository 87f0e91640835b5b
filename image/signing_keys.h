// Signing keys read from the PEM, or hexadecimal, key files the signing commands name.
// The loaders are operations of ImagePackage (loadKeyFiles, GenSignatrueKey,
// genDefaultSignatureKey, setCcmParam); this is their free helper.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Appends the public point of the PEM EC public key in `pem` to `out`, uncompressed:
// 0x04, X, Y. 0, or -1 when the text holds no EC public key.
int ecPubKeyPemToHex(const std::string& pem, std::vector<uint8_t>& out);
