// Signing helpers of the manifest tables, also used for signed partition images and the
// PACK container: an RSA signature made locally with a PEM private key or through the
// network signing service, and the image digests the tables cover.
#pragma once

#include <cstdint>

// Signs `data`. Locally (`through_net` false) `key` is the PEM private key (`key_len`
// may count its terminating NUL), whose modulus must have the size of
// `signature_type` (RSA1024 or RSA2048); the data is hashed with SHA-256 for RSA2048,
// else SHA-1. Through the network `key` is the key serial number and the service must
// return 128 or 256 bytes (verified with the service key when one is held, see
// set_net_sign_pubkey). `digest_type` is not used. The signature goes to `sig`
// (`sig_capacity` bytes), its length to `sig_len`. Returns 0 or -1.
int mtb_sign(int digest_type, int signature_type, const uint8_t* key, uint32_t key_len, const uint8_t* data,
             uint32_t data_len, uint8_t* sig, uint32_t sig_capacity, uint32_t* sig_len, bool through_net);

// SHA-1 (20 bytes) for digest type 1, SHA-256 (32 bytes) for 4; any other type computes
// nothing and leaves `out_len` unchanged. `out` holds 32 bytes.
void mtb_digest(int digest_type, const uint8_t* data, uint32_t len, uint8_t* out, uint32_t* out_len);
