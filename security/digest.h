// Digests by digest_type_t: the SHA family and MD5 through mbed TLS, SM3 through OpenSSL.
#pragma once

#include <cstdint>

// The largest digest (SHA512); every digest output buffer holds at least this much.
constexpr uint32_t MAX_DIGEST_SIZE = 64;

// Digest of `data` into `out` (at least MAX_DIGEST_SIZE bytes). `out_len` (may be null)
// receives the digest length; it is 0, and the result -1, for NONE, an unknown id, a null
// output or null data of non-zero length (null data of length 0 is the empty input).
// Returns 0 on success.
int calc_digest(int digest_type, const uint8_t* data, uint32_t len, uint8_t* out, uint32_t* out_len);

// SM3 of `data` into `out` (32 bytes); `out_len` may be null. Returns 0, or -1 when the
// library fails.
int sm3_digest(const uint8_t* data, uint32_t len, uint8_t* out, uint32_t* out_len);
