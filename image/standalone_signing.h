// What the sig and sigx commands share: their common options, the key files they
// load, the encryption key they read, the numbers they parse and the file they write.
// Each refusal is a failed Status whose reason is the one line the command prints in red
// (the key files excepted: loadKeyFiles prints its own messages).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/option_grammar.h"
#include "app/status.h"
#include "security/hex_key_text.h"
#include "security/key_file_set.h"
#include "security/key_ref.h"
#include "security/key_request.h"

// The encryption type names the commands accept, one to a line.
extern const char* const ENCRYPTION_TYPE_LIST;

// -ss and -ds, the image key's signature and digest scheme.
std::vector<opt::NodePtr> image_scheme_options(std::string& signature, std::string& digest, bool required);
// -ent and -enk; `key_label` is the value label of -enk.
std::vector<opt::NodePtr> encryption_options(std::string& type, std::string& key_file, const std::string& key_label);
// -o, the output file, required.
opt::NodePtr out_option(std::string& out, const std::string& label);
// A scheme's doc string: `what` followed by the names a user may give.
std::string digest_scheme_doc(const std::string& what);
std::string signature_scheme_doc(const std::string& what);

// Loads the named key files by `scheme`, each read once through the run's `files`.
// Nothing is loaded, and that is no error, when no file or no scheme is named; a named
// file that is not a key of the scheme is refused.
bool load_key_files(KeyFileSet& files, const std::string& scheme, const std::string& priv_path,
                    const std::string& pub_path, key_material_t* key);

// The encryption of a body: the type and the key bytes.
struct encryption_key_t {
    int type = 0;
    uint8_t key[HEX_KEY_TEXT_MAX] = {};
    int len = 0;

    body_encryption_t ref() const { return {type, key, static_cast<uint32_t>(len)}; }
};

// -ent and -enk: both empty is no encryption; one without the other, a missing key
// file, an unknown type, or a key file that read_hex_key_text refuses are refused. The
// key file is read through the run's `files`.
Status read_encryption_key(KeyFileSet& files, const std::string& type_name, const std::string& key_path,
                           encryption_key_t* out);

// An image signed and encrypted before is signed again over its cipher text as it is,
// which no other cipher can be put over: encryption asked for such an input is refused.
Status check_input_takes_encryption(const std::vector<uint8_t>& input, const encryption_key_t& enc,
                                    const std::string& path);

// The value of `option` (decimal, or hexadecimal after "0x"), which must not exceed
// `max`; empty text gives 0.
Status parse_number_option(const std::string& text, const char* option, uint64_t max, uint64_t* out);

// The input file's bytes; refused, naming the path, when it cannot be read.
Status read_input_file(const std::string& path, std::vector<uint8_t>& out);

// Writes the signed output whole or not at all.
Status write_signed_file(const std::string& path, const uint8_t* data, size_t len);
