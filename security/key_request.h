// A signing key asked for by the key files that hold it and the signature scheme it
// signs with, and given back in the forms the signers take (security/key_ref.h). Each
// file is read once, through the run's KeyFileSet, and parsed once: a public half taken
// from the private key comes from the parsed key, not from reading the file again.
#pragma once

#include <string>

#include "app/bytes.h"
#include "app/status.h"
#include "security/key_file_set.h"
#include "security/key_ref.h"

struct key_request_t {
    std::string scheme;        // the signature scheme's name as the user gave it ("RSA2048")
    std::string private_path;  // empty: no private key
    std::string public_path;   // empty: no public key file
    // Without a public key file, the public half of the private key (AES_128_CCM has none).
    bool public_from_private = false;
};

// Private key: the PEM text and a NUL behind it for RSA (the NUL counted, as the RSA
// signer takes it), the PEM text for SM2, the raw scalar for ECC160r1 and ECC256, the
// key bytes for AES_128_CCM. Public key: the RSA modulus, X||Y for ECC160r1 and ECC256,
// 0x04||X||Y for SM2. Either is empty when it was not asked for.
struct key_material_t {
    Bytes private_key;
    Bytes public_key;
};

// The key the request names, into `out`. Refused with the line that says why: a scheme
// that is not a signature scheme of the key files, a named file that cannot be read or
// holds no key of the scheme (the RSA public key reader prints its own lines first), a
// public half that cannot be taken; an empty scheme asks for nothing and is refused
// without a line.
Status load_key(const key_request_t& request, KeyFileSet& files, key_material_t* out);

// The loaded halves for the given scheme; null where a half is empty.
key_ref_t key_ref_of(const key_material_t& key, int digest_type, int signature_type);
