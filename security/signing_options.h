// The signing options the signing commands share: the key (-spk, -dt, -st) and the
// AES-CCM values (-iv, -aad, -tlen), with the scheme lists their manual pages show.
// Each command splices them into its own grammar, so they read alike everywhere.
#pragma once

#include <string>
#include <vector>

#include "app/option_grammar.h"

// The scheme names a signing command accepts, one to a line, as its manual page lists
// them; -st also takes AES_128_CCM.
extern const char* const DIGEST_SCHEME_LIST;     // SHA1, MD5, SHA224, SHA256, SHA384, SHA512, SM3
extern const char* const SIGNATURE_SCHEME_LIST;  // RSA1024, RSA2048, ECC160r1, SM2

// What the parser accepted for them.
struct signing_options_t {
    bool sign = false;         // -spk given
    std::string private_key;   // -spk
    std::string digest;        // -dt
    std::string signature;     // -st
    std::string iv;            // -iv
    std::string aad;           // -aad
    std::string tag_len;       // -tlen
};

// How one command declares them; the defaults are the common form.
struct signing_style_t {
    bool required = false;  // -spk, -dt and -st required within their group
    std::string aad_doc = "aad hex string, for AES_128_CCM";
};

// Appends to a command's group -spk, -dt and -st, then `between` (options the command
// lists among them), then -iv, -aad and -tlen.
void append_signing_options(std::vector<opt::NodePtr>& members, signing_options_t& s,
                            const signing_style_t& style = {}, const std::vector<opt::NodePtr>& between = {});
