// A key package tied to its file: loaded at construction, edited by key, saved whole.
#pragma once

#include <string>

#include "security/key_package.h"

class GenKP {
public:
    // Loads `path` when it exists, else starts an empty package. A file that cannot be
    // read, is oversize or is no key package leaves no package loaded.
    GenKP(const std::string& path, bool plain);
    ~GenKP();
    GenKP(const GenKP&) = delete;
    GenKP& operator=(const GenKP&) = delete;

    // Sets the package's digest type by name: SHA1, MD5, SHA224, SHA256 or SHA384 (no
    // change for an empty name). 0; -1 after a message for any other name.
    int SetDigestType(const std::string& digest_name);
    // Replaces the key of the type's id with the key from `key_file`: "RSA1024" and
    // "RSA2048" (modulus of a PEM public key), "ECC160r1" (point of a PEM EC public
    // key), "BMTB_ADDR" (the file's bytes at their own length); with `binary` the
    // file's bytes. The key's size must match its type. False, with a message, and the
    // package unchanged otherwise.
    bool AddKey(const std::string& key_type, const std::string& key_file, bool binary, bool secure_boot);
    // Replaces the file with the package (encrypted unless plain). False on failure,
    // the file then as it was.
    bool SaveKP();

private:
    kp_t* kp;
    std::string path;
    bool m_isPlain;
};
