/*
 * Builds the command-line options the signing commands share and the checks they run before
 * signing: key files, encryption key, number options, input file and output file. The option
 * builders bind each option's value to a string the caller passes in. Each check returns a Status
 * whose refusal text names the offending option or path. The exception is load_key_files, which
 * returns a bool and leaves the messages to loadKeyFiles.
 */
#include "image/standalone_signing.h"

#include "app/byte_cursor.h"
#include "app/common.h"
#include "app/console.h"
#include "app/file_output.h"
#include "app/host_files.h"
#include "image/signing_keys.h"
#include "security/crypto_types.h"
#include "security/hex_key_text.h"
#include "security/signed_image_v1.h"
#include "security/signing_options.h"

// The type names are joined with newlines, so the -ent doc string lists one type to a line.
const char* const ENCRYPTION_TYPE_LIST =
    "AES_128_ECB\nAES_192_ECB\nAES_256_ECB\nAES_128_CBC\nAES_192_CBC\nAES_256_CBC\nSM4_CBC";

std::string digest_scheme_doc(const std::string& what)
{
    return what + ",Must be one of the following:\n" + DIGEST_SCHEME_LIST;
}

std::string signature_scheme_doc(const std::string& what)
{
    return what + ",Must be one of the following:\n" + SIGNATURE_SCHEME_LIST;
}

// The same `required` flag applies to both options; the parsed values land in the caller's
// strings.
std::vector<opt::NodePtr> image_scheme_options(std::string& signature, std::string& digest, bool required)
{
    return {
        opt::option({"-ss", "--signature-scheme"})
            .value("signature_scheme", signature)
            .doc(signature_scheme_doc("image signature type"))
            .required(required),
        opt::option({"-ds", "--digest-scheme"})
            .value("digest_scheme", digest)
            .doc(digest_scheme_doc("image hash type"))
            .required(required),
    };
}

std::vector<opt::NodePtr> encryption_options(std::string& type, std::string& key_file, const std::string& key_label)
{
    return {
        opt::option({"-ent", "--encrypt-type"})
            .value("encrypt_type", type)
            .doc(std::string("the encryption type for encrypt image code,Must be one of following:\n") +
                 ENCRYPTION_TYPE_LIST),
        opt::option({"-enk", "--encrypt-key"})
            .value(key_label, key_file)
            .doc("the encryption key file path to encrypt image code"),
    };
}

opt::NodePtr out_option(std::string& out, const std::string& label)
{
    return opt::option({"-o", "--out"}).value(label, out).doc("the out image file which is signed").required();
}

bool load_key_files(KeyFileSet& files, const std::string& scheme, const std::string& priv_path,
                    const std::string& pub_path, key_material_t* key)
{
    // With no scheme, or with neither file named, `key` is left untouched and the call succeeds.
    // The trailing false is passed to loadKeyFiles, where read_signing_key passes true.
    if (scheme.empty() || (priv_path.empty() && pub_path.empty())) return true;
    // loadKeyFiles names the file or scheme it refuses.
    return loadKeyFiles({scheme, priv_path, pub_path, false}, files, key);
}

// `out` is reset first, so every refusal leaves a zero type and a zero length behind.
Status read_encryption_key(KeyFileSet& files, const std::string& type_name, const std::string& key_path,
                           encryption_key_t* out)
{
    *out = encryption_key_t();
    if (type_name.empty() && key_path.empty()) return Status::success();
    // An image must never be written in plain text under a header that names a cipher.
    if (key_path.empty())
        return refusal(kResultFailed, "Please input the encrypt_key_file for encrypt_type %s.", type_name.c_str());
    if (type_name.empty())
        return refusal(kResultFailed, "Please input the encrypt_type for encrypt_key_file %s.", key_path.c_str());
    // The checks run in order: pairing, existence, type name, then reading. The first missing
    // piece is therefore the one the user is told about.
    if (!files.exists(key_path))
        return refusal(kResultFailed, "EncryptKeyFile:%s is not existed.", key_path.c_str());
    out->type = get_encryption_type(type_name.c_str());
    if (out->type == 0) return refusal(kResultFailed, "Encrypt type[%s] is not support.", type_name.c_str());
    const key_file_t& file = files.file(key_path);
    // A key file that is too large returns the key set's own refusal instead of the generic
    // can't-be-read line.
    if (file.read.code == kKeyFileTooLarge) return file.read;
    if (!file.read) return refusal(kResultFailed, "EncryptKeyFile:%s can't be read.", key_path.c_str());
    // The reason from read_hex_key_text follows the path, as in "EncryptKeyFile:k.txt <reason>.".
    Status read = read_hex_key_text(file.bytes.data(), file.bytes.size(), out->key, &out->len);
    if (!read) return refusal(kResultFailed, "EncryptKeyFile:%s %s.", key_path.c_str(), read.reason.c_str());
    return Status::success();
}

Status check_input_takes_encryption(const std::vector<uint8_t>& input, const encryption_key_t& enc,
                                    const std::string& path)
{
    // There is nothing to check when no encryption is asked for, or when the input is not a v1
    // signed image.
    if (enc.type == 0 || !is_signed_image_v1(input.data(), input.size())) return Status::success();
    ByteCursor in(input);
    img_header_t header;
    // A header that fails to read is let through here. Only a readable header with the encrypted
    // flag set is refused.
    if (!img_header_read(in, &header) || (header.flags & IMG_FLAG_ENCRYPTED) == 0) return Status::success();
    return refusal(kResultFailed, "%s is encrypted already, please sign it again without encrypt_type and encrypt_key.",
                   path.c_str());
}

// Empty text gives 0 and success, so an option left out reads as zero. A value over `max` is
// refused with max printed in decimal; for example, text 300 with max 255 gives "... is larger
// than 255.".
Status parse_number_option(const std::string& text, const char* option, uint64_t max, uint64_t* out)
{
    *out = 0;
    if (text.empty()) return Status::success();
    if (!ParseNumber(text, out)) return refusal(kResultFailed, "%s %s is not a number.", option, text.c_str());
    if (*out > max)
        return refusal(kResultFailed, "%s %s is larger than %llu.", option, text.c_str(),
                       static_cast<unsigned long long>(max));
    return Status::success();
}

Status read_input_file(const std::string& path, std::vector<uint8_t>& out)
{
    if (ReadFileToVector(path, out)) return Status::success();
    return refusal(kResultFailed, "Can't read %s.", path.c_str());
}

Status write_signed_file(const std::string& path, const uint8_t* data, size_t len)
{
    // An empty path is refused before any write is tried.
    if (path.empty()) return refusal(kResultFailed, "Please input the out file.");
    // write_file_atomic returns 0 on success; any other value becomes a refusal naming the path.
    if (write_file_atomic(path, data, len) == 0) return Status::success();
    return refusal(kResultFailed, "Can't write %s.", path.c_str());
}
