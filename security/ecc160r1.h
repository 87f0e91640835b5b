// ECDSA on secp160r1 in the byte forms the devices use: a 21-byte big-endian private
// scalar, a 40-byte public key X||Y and a 40-byte signature r||s (each 20 bytes).
// The nonces come from OpenSSL's random generator.
#pragma once

#include <cstdint>

constexpr uint32_t ECC160R1_PRIVATE_SIZE = 21;
constexpr uint32_t ECC160R1_PUBLIC_SIZE = 40;
constexpr uint32_t ECC160R1_SIGNATURE_SIZE = 40;

// Signs `hash` (any length; truncated to the curve order as ECDSA does) into `sig`.
// Makes up to 64 attempts until r and s fit 20 bytes each. Returns true on success.
bool ecc160r1_sign(const uint8_t* private_key, uint32_t private_len, const uint8_t* hash,
                   uint32_t hash_len, uint8_t* sig);

// True when `sig` (r||s) is a valid signature of `hash` under the X||Y public key.
bool ecc160r1_verify(const uint8_t* public_key, uint32_t public_len, const uint8_t* hash,
                     uint32_t hash_len, const uint8_t* sig);
