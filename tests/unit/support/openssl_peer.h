// Signatures judged by the openssl program, so the signers are checked by a peer and
// not by their own code.
#pragma once

#include <string>

#include "unit/support/scratch.h"
#include "unit/support/test_keys.h"

namespace openssl_peer {

// The modulus of a PEM RSA key (private or public) file, as openssl prints it.
Bytes rsa_modulus(const std::string& pem);

// The public point of a PEM EC key file (private or public), uncompressed (04||X||Y),
// and the private scalar of a PEM EC private key file without leading zero bytes, as
// the openssl program prints them; empty when it prints none.
Bytes ec_point(const std::string& pem);
Bytes ec_scalar(const std::string& pem);

// DER form (SEQUENCE of two INTEGERs) of a raw r||s signature.
Bytes der_signature(const Bytes& raw);

// AES-CCM parameters of a test key, as the package's setCcmParam takes them.
struct CcmText {
    std::string iv_hex;
    std::string aad_hex;
    std::string tag_len;
    bool tag = false;  // the signature is the CCM tag, zero-filled to the digest's length
};

// The AES-CCM "signature" of the file `data_file`: its digest encrypted in CCM's counter
// mode, computed by openssl enc as CTR with the counter block
// (15 - nonce length - 1) || nonce || 1.
Bytes ccm_expected(const TempDir& dir, const std::string& key_hex_file, const CcmText& ccm, const std::string& digest,
                   const std::string& data_file);

// True when `sig` is a valid signature of `data` by the key's public half, as the
// openssl program judges it ("SHA256" or "sha256" alike). For AES_128_CCM `ccm` gives
// the parameters.
// The CCM tag of the digest of `data_file`, zero-filled to the digest's length: the
// CBC-MAC of B0, the additional data and the digest (openssl enc, AES-128-CBC with a
// zero IV), encrypted with the counter block (15 - nonce length - 1) || nonce || 0
// (openssl enc, AES-128-ECB).
Bytes ccm_tag_expected(const TempDir& dir, const std::string& key_hex_file, const CcmText& ccm,
                       const std::string& digest, const std::string& data_file);

bool verify(const TempDir& dir, const KeyFiles& key, const std::string& digest, const Bytes& data, const Bytes& sig,
            const CcmText* ccm = nullptr);

}  // namespace openssl_peer
