#include "security/gen_kp.h"

#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "app/console.h"
#include "app/host_files.h"
#include "security/crypto_types.h"
#include "app/file_output.h"
#include "security/hex.h"
#include "security/key_files.h"

GenKP::GenKP(const std::string& path, bool plain) : kp(nullptr), path(path), m_isPlain(plain)
{
    TRACE_D("m_isPlain:%d", m_isPlain ? 1 : 0);
    struct stat st;
    if (stat(path.c_str(), &st) != 0 && errno == ENOENT) {
        kp = init_kp(nullptr, 0, plain);
        return;
    }
    std::vector<uint8_t> bytes;
    if (!ReadFileToVector(path, bytes)) {
        MSG_ERROR("Could not read key package %s.", path.c_str());
        return;
    }
    if (bytes.size() > KP_BUF_SIZE) {
        MSG_ERROR("Key package %s is larger than %u bytes.", path.c_str(), KP_BUF_SIZE);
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
    if (digest_name.empty()) return 0;
    // The digest slot takes these; any other name would leave it empty or hashed with
    // a digest the header does not name.
    static const char* const kSlotDigests[] = {"SHA1", "MD5", "SHA224", "SHA256", "SHA384"};
    bool known = false;
    for (const char* name : kSlotDigests) known = known || digest_name == name;
    if (!known) {
        MSG_ERROR("The digest scheme [%s] is not one of SHA1, MD5, SHA224, SHA256 and SHA384.", digest_name.c_str());
        return -1;
    }
    if (kp != nullptr) {
        kp->digest_type = get_digest_type(digest_name.c_str());
        kp->data[10] = static_cast<uint8_t>(kp->digest_type);
        kp->data[11] = 0;
    }
    return 0;
}

// The point X||Y of a PEM EC public key file.
static bool load_ec_point(const std::string& key_file, std::vector<uint8_t>& key)
{
    std::string pem;
    std::string hex;
    std::vector<uint8_t> text;
    if (ReadFileToVector(key_file, text)) pem.assign(text.begin(), text.end());
    TRACE_D("\n%s", pem.c_str());
    if (pem.empty() || !ECPublicKeyToHex(pem, hex)) return false;
    TRACE_D("hexKey:\n%s", hex.c_str());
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
        want = 40;
    } else if (key_type == "RSA1024" || key_type == "RSA2048") {
        id = KP_KEY_RSA;
        want = get_rsa_key_size(get_signature_type(key_type.c_str()));
    } else if (key_type == "BMTB_ADDR") {
        id = KP_KEY_BMTB_ADDR;
        want = 0;  // the file's bytes at their own length
        binary = true;
    } else {
        MSG_ERROR("The key_type is not support.");
        return false;
    }
    std::vector<uint8_t> key;
    bool loaded;
    if (binary)
        loaded = ReadFileToVector(key_file, key);
    else if (id == KP_KEY_RSA)
        loaded = RSAGenerateBNPubKey(key_file, key);
    else
        loaded = load_ec_point(key_file, key);
    if (!loaded) {
        // The RSA reader names its own failure.
        if (binary || id != KP_KEY_RSA) MSG_ERROR("Could not read a %s key from %s.", key_type.c_str(), key_file.c_str());
        return false;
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
