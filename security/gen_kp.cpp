/*
 * Loads, edits and saves a key package file through GenKP. The constructor starts a new package
 * when the file does not exist, or else parses the existing bytes with init_kp. SetDigestType and
 * AddKey change the package in memory, and SaveKP writes it, encrypted by save_kp unless the
 * package is plain. A package that failed to load stays null, and AddKey and SaveKP report that
 * instead of acting.
 */
#include "security/gen_kp.h"

#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "app/console.h"
#include "app/key_file.h"
#include "security/crypto_types.h"
#include "app/file_output.h"
#include "security/hex.h"
#include "security/key_files.h"

GenKP::GenKP(const std::string& path, bool plain) : kp(nullptr), path(path), m_isPlain(plain)
{
    TRACE_D("m_isPlain:%d", m_isPlain ? 1 : 0);
    struct stat st;
    // Only a missing file starts an empty package; any other stat failure falls through to the
    // read, which reports it.
    if (stat(path.c_str(), &st) != 0 && errno == ENOENT) {
        kp = init_kp(nullptr, 0, plain);
        return;
    }
    std::vector<uint8_t> bytes;
    Status read = read_key_file(path, bytes, KP_BUF_SIZE);
    // A file over KP_BUF_SIZE bytes is refused rather than cut, leaving kp null.
    if (read.code == kKeyFileTooLarge) {
        MSG_ERROR("Key package %s is larger than %u bytes.", path.c_str(), KP_BUF_SIZE);
        return;
    }
    if (!read) {
        MSG_ERROR("Could not read key package %s.", path.c_str());
        return;
    }
    kp = init_kp(bytes.data(), static_cast<int>(bytes.size()), plain);
}

GenKP::~GenKP()
{
    free_kp(kp);
}

int GenKP::SetDigestType(const std::string& digest_name)
{
    // An empty name leaves the digest scheme unchanged.
    if (digest_name.empty()) return 0;
    // The digest slot takes these; any other name would leave it empty or hashed with
    // a digest the header does not name.
    static const char* const kSlotDigests[] = {"SHA1", "MD5", "SHA224", "SHA256", "SHA384"};
    bool known = false;
    // The name must match exactly, so case matters and "sha256" is refused.
    for (const char* name : kSlotDigests) known = known || digest_name == name;
    if (!known) {
        MSG_ERROR("The digest scheme [%s] is not one of SHA1, MD5, SHA224, SHA256 and SHA384.", digest_name.c_str());
        return -1;
    }
    // With no package loaded the name is still checked and 0 returned.
    if (kp != nullptr) {
        kp->digest_type = get_digest_type(digest_name.c_str());
        // The digest id is also stored in the package bytes at byte 10, with byte 11 cleared.
        kp->data[10] = static_cast<uint8_t>(kp->digest_type);
        kp->data[11] = 0;
    }
    return 0;
}

// The point X||Y of the PEM EC public key in a key file's text, a step of AddKey.
static bool ec_point_of(const std::vector<uint8_t>& text, std::vector<uint8_t>& key)
{
    std::string pem(text.begin(), text.end());
    std::string hex;
    TRACE_D_IN("AddKey", "\n%s", pem.c_str());
    if (pem.empty() || !ECPublicKeyToHex(pem, hex)) return false;
    TRACE_D_IN("AddKey", "hexKey:\n%s", hex.c_str());
    // Two hex digits make one byte, and the count hex_to_bytes gives trims the vector to what was
    // converted.
    key.resize(hex.size() / 2);
    uint32_t count = 0;
    if (!hex_to_bytes(hex.c_str(), key.data(), static_cast<uint32_t>(key.size()), &count)) return false;
    key.resize(count);
    return true;
}

bool GenKP::AddKey(const std::string& key_type, const std::string& key_file, bool binary, bool secure_boot)
{
    if (kp == nullptr) {
        MSG_ERROR("Key package data error.");
        return false;
    }
    TRACE_D("type:%s, keyFile:%s, isBinary:%d", key_type.c_str(), key_file.c_str(), binary ? 1 : 0);
    int id;
    uint32_t want;
    if (key_type == "ECC160r1") {
        id = KP_KEY_ECC160R1;
        // An ECC160r1 public key is X||Y, 20 bytes each.
        want = 40;
    } else if (key_type == "RSA1024" || key_type == "RSA2048") {
        id = KP_KEY_RSA;
        // RSA key sizes come from the signature type that the name maps to.
        want = get_rsa_key_size(get_signature_type(key_type.c_str()));
    } else if (key_type == "BMTB_ADDR") {
        id = KP_KEY_BMTB_ADDR;
        want = 0;  // the file's bytes at their own length
        // A BMTB_ADDR file is always taken as raw bytes, of any non-zero length.
        binary = true;
    } else {
        MSG_ERROR("The key_type is not support.");
        return false;
    }
    std::vector<uint8_t> key;
    // Only a text RSA file goes through the RSA reader; binary files of any type are taken as raw
    // bytes, and text ECC files are parsed as PEM.
    if (!binary && id == KP_KEY_RSA) {
        // The RSA reader names its own failure.
        if (!RSAGenerateBNPubKey(key_file, key)) return false;
    } else {
        std::vector<uint8_t> text;
        Status read = read_key_file(key_file, text);
        // An oversized key file is reported through ok_else_print with the reader's own reason.
        if (read.code == kKeyFileTooLarge) return ok_else_print(read);
        bool loaded = read.ok();
        if (loaded && binary)
            key.swap(text);
        else if (loaded)
            loaded = ec_point_of(text, key);
        if (!loaded) {
            MSG_ERROR("Could not read a %s key from %s.", key_type.c_str(), key_file.c_str());
            return false;
        }
    }
    TRACE_D("key_size:%d", static_cast<int>(key.size()));
    if (key.empty()) {
        MSG_ERROR("%s holds no %s key.", key_file.c_str(), key_type.c_str());
        return false;
    }
    if (want != 0 && key.size() != want) {
        MSG_ERROR("A %s key has %u bytes, %s gives %u.", key_type.c_str(), want, key_file.c_str(),
                  static_cast<unsigned>(key.size()));
        return false;
    }
    // Any key with the same id is removed first, so adding again replaces it; a failed removal
    // stops the add.
    return rm_key_in_kp(kp, id) == 0 &&
           add_key_in_kp(kp, id, key.data(), static_cast<uint32_t>(key.size()), secure_boot ? 1 : 0) == 0;
}

bool GenKP::SaveKP()
{
    if (kp == nullptr) {
        MSG_ERROR("Key package data error.");
        return false;
    }
    const uint8_t* bytes = kp->data;
    int size = kp->de_size;
    // A plain package is written as its decoded bytes; otherwise save_kp fills kp->enc, and those
    // bytes are written at their encrypted length.
    if (m_isPlain) {
        TRACE_D("write raw data...");
    } else {
        TRACE_D("write encrypt data...");
        if (save_kp(kp, false) != 0) return false;
        bytes = kp->enc;
        size = kp->en_size;
    }
    if (write_file_atomic(path, bytes, static_cast<size_t>(size)) != 0) {
        MSG_ERROR("Could not write %s.", path.c_str());
        return false;
    }
    return true;
}
