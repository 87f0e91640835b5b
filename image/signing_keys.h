// Signing keys from the key files the signing commands name, asked for from security/
// by request (security/key_request.h), and the AES-CCM values. GenSignatrueKey and
// genDefaultSignatureKey take the key into a package's key list; the pack command,
// which keeps no package, builds the same record with read_signing_key.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "image/default_key.h"
#include "image/package_records.h"
#include "security/key_file_set.h"
#include "security/key_request.h"

class ImagePackage;

constexpr int kSignatureKeyNoOutput = -22;  // a key pass without an output record

// The key files of `request` (sig and sigx) into `out`, each read once through `files`;
// false after a line naming the scheme or file it refuses.
bool loadKeyFiles(const key_request_t& request, KeyFileSet& files, key_material_t* out);

// The AES-CCM parameters from their hexadecimal texts and tag length: 0, or -1 after a
// line saying which is wrong.
int setCcmParam(const std::string& iv, const std::string& aad, const std::string& tag_len, aes_ccm_param* out);

// What a signing command names for its key: -spk, the digest and signature schemes
// (-dt, -st) and the AES-CCM values.
struct signing_key_request_t {
    std::string private_key;  // path; empty: the built-in key signs
    std::string public_key;   // path; empty: the public half is the private key's own
    std::string digest;
    std::string signature;
    const aes_ccm_param* ccm = nullptr;  // AES_128_CCM's values; may be null
};

// The same under a name of the package's key list.
struct named_key_request_t {
    std::string key_name;  // empty: "def_otp"
    signing_key_request_t key;
};

// The key into `out` and into the package's key list in place of the key of its name;
// 0, -1 after a line saying why, or kSignatureKeyNoOutput without `out`. Under a name
// config.yaml's pkey registers, GenSignatrueKey takes only the pair of that public key
// (the pkey partition advertises it and -vf checks with it); under def_otp any key takes
// the built-in key's place for the run, with a line saying so when it is another key.
// genDefaultSignatureKey puts any key in the built-in key's place, for what a run signs
// itself (an update, a container). Without a private key file `out` is left zeroed and
// the built-in key signs.
int GenSignatrueKey(ImagePackage& package, const named_key_request_t& request, sign_key_t* out);
int genDefaultSignatureKey(ImagePackage& package, const signing_key_request_t& request, sign_key_t* out);

// Finds the key list's record of a key name; false after a line naming the missing key.
// An empty lookup stands for no key list.
using KeyLookup = std::function<bool(const std::string& name, const sign_key_t** present)>;

// The record both passes build: the signing key `name` by digest and signature scheme
// names, into `out`; `find` is asked for the key list's record of the name once the
// schemes are known. When the key list registers a public key for a name other than
// def_otp, the key must be its pair, else it is refused (what it signed would not
// verify). Without `find` the key stands in for the built-in one, compared with
// `built_in_pub` (read_default_public_key for a caller without a package): a warning
// says when it takes its place. 0, or -1 after a line saying why.
int read_signing_key(const std::string& name, const signing_key_request_t& request, const KeyLookup& find,
                     const std::vector<uint8_t>& built_in_pub, sign_key_t* out);
