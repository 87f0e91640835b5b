/*
 * Checks the signatures that sign_data makes. verify_data digests the data by the key's digest
 * type and passes the digest to verify_digest; SM2 skips that step and checks the raw data.
 * verify_digest dispatches on the signature type: RSA and ECC160r1 go to their public-key checks.
 * AES_128_CCM has no public check, so its signature is made again from the digest and compared.
 */
#include "security/signature_verify.h"

#include <openssl/crypto.h>

#include "security/crypto_types.h"
#include "security/digest.h"
#include "security/ecc160r1.h"
#include "security/rsa.h"
#include "security/sign.h"
#include "security/sm2.h"

bool verify_digest(const key_ref_t& key, const uint8_t* digest, uint32_t digest_len, const uint8_t* sig,
                   uint32_t sig_len)
{
    // An empty digest, or one whose length differs from the key's digest type (20 bytes offered
    // for a 32-byte type, say), fails before any scheme is tried.
    if (digest == nullptr || sig == nullptr || digest_len == 0 || digest_len != get_digest_size(key.digest_type))
        return false;
    switch (key.signature_type) {
    case SIGNATURE_RSA1024:
    case SIGNATURE_RSA2048:
        // The public key is the raw modulus, so a valid RSA signature is exactly as long as the
        // key: 256 bytes for RSA2048.
        return key.has_public() && sig_len == key.public_len &&
               rsa_verify_digest(key.public_key, key.public_len, key.digest_type, digest, sig) == 0;
    case SIGNATURE_ECC160R1:
        return key.has_public() && sig_len == ECC160R1_SIGNATURE_SIZE &&
               ecc160r1_verify(key.public_key, key.public_len, digest, digest_len, sig);
    case SIGNATURE_AES_128_CCM: {
        // A key without CCM values (an RSA key named for an AES-CCM block) made none.
        if (!key.has_private() || key.ccm == nullptr || key.ccm->iv_len == 0) return false;
        uint8_t expected[MAX_SIGNATURE_SIZE];
        uint32_t expected_len = 0;
        // The length is compared before the bytes so CRYPTO_memcmp never reads past what
        // sign_digest wrote. CRYPTO_memcmp takes the same time wherever the bytes differ.
        return sign_digest(key.signing_only(), digest, digest_len, expected, &expected_len) == 0 &&
               expected_len == sig_len && CRYPTO_memcmp(expected, sig, sig_len) == 0;
    }
    default:
        return false;
    }
}

bool verify_data(const key_ref_t& key, const uint8_t* data, uint32_t data_len, const uint8_t* sig, uint32_t sig_len)
{
    if (data == nullptr || sig == nullptr) return false;
    // SM2 signs the data itself, so its check takes the data rather than a digest.
    if (key.signature_type == SIGNATURE_SM2)
        return key.has_public() &&
               sm2_verify_raw(data, data_len, sig, sig_len, key.public_key, key.public_len) == 0;
    uint8_t digest[MAX_DIGEST_SIZE];
    uint32_t digest_len = 0;
    return calc_digest(key.digest_type, data, data_len, digest, &digest_len) == 0 &&
           verify_digest(key, digest, digest_len, sig, sig_len);
}
