// The built-in key "def_otp": a development RSA1024 key pair shipped as two settings,
// its public modulus as hexadecimal text and its private key as PEM text; and what
// network signing puts in the key block beside and in its place.
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "app/console.h"
#include "app/settings.h"
#include "image/default_key.h"
#include "image/image_package.h"
#include "security/crypto_types.h"
#include "security/default_key_name.h"
#include "security/hex.h"

static const char* const DEF_PUB_SETTING = "def_otp_pub.hex";
static const char* const DEF_PRIV_SETTING = "def_otp_priv.pem";

// A copy of `text` in `item`: size = its length; data = a zeroed buffer of length + 128.
static void set_item_str(img_item_t* item, const std::string& text)
{
    std::free(item->data);
    item->data = nullptr;
    item->size = 0;
    if (text.empty()) return;
    item->data = static_cast<uint8_t*>(std::calloc(text.size() + 128, 1));
    if (item->data == nullptr) return;
    std::memcpy(item->data, text.data(), text.size());
    item->size = static_cast<uint32_t>(text.size());
}

// The setting's text without the line end an editor may have added.
static std::string read_text_setting(const char* name)
{
    std::vector<uint8_t> bytes;
    if (!read_setting(name, bytes)) return "";
    std::string text(bytes.begin(), bytes.end());
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    return text;
}

std::vector<uint8_t> read_default_public_key()
{
    std::string pub_hex = read_text_setting(DEF_PUB_SETTING);
    std::vector<uint8_t> pub(pub_hex.size() + 1);
    uint32_t count = 0;
    if (!pub_hex.empty() && !hex_to_bytes(pub_hex.c_str(), pub.data(), static_cast<uint32_t>(pub.size()), &count))
        count = 0;
    if (count != get_rsa_key_size(SIGNATURE_RSA1024)) {
        MSG_ERROR("Setting %s must hold the 256 hexadecimal digits of an RSA1024 modulus.", DEF_PUB_SETTING);
        count = 0;
    }
    pub.resize(count);
    return pub;
}

void ImagePackage::initDefaultKey()
{
    std::memset(&m_keyBlock, 0, sizeof m_keyBlock);

    m_builtInPublic = read_default_public_key();
    const std::vector<uint8_t>& pub = m_builtInPublic;
    set_item_str(&m_keyBlock.def_pub_key, std::string(pub.begin(), pub.end()));

    img_item_t& priv = m_keyBlock.def_priv_key;
    std::string pem = read_text_setting(DEF_PRIV_SETTING);
    if (pem.size() + 1 > KEY_PRIVATE_SIZE) {
        MSG_ERROR("Setting %s is larger than a key can hold.", DEF_PRIV_SETTING);
        pem.clear();
    }
    set_item_str(&priv, pem);
    if (priv.size != 0) priv.size += 1;  // the PEM parser wants the terminating NUL counted

    initSignatureKey();
}

void ImagePackage::initSignatureKey()
{
    sign_key_t key;
    std::memset(&key, 0, sizeof key);
    std::strncpy(key.name, DEF_KEY_NAME, KEY_NAME_LEN);
    key.digest_type = DIGEST_SHA1;
    key.signature_type = SIGNATURE_RSA1024;
    const img_item_t& pub = m_keyBlock.def_pub_key;
    const img_item_t& priv = m_keyBlock.def_priv_key;
    if (pub.size != 0) std::memcpy(key.public_key, pub.data, pub.size);
    key.public_key_len = pub.size;
    if (priv.size != 0) std::memcpy(key.private_key, priv.data, priv.size);
    key.private_key_len = priv.size;
    m_keys.addKey(key);
}

void ImagePackage::setKeySn(const std::string& key_sn)
{
    img_item_t& sn = m_keyBlock.key_sn;
    set_item_str(&sn, key_sn);
    if (sn.size != 0) sn.size += 1;  // the service wants the NUL counted
}

bool ImagePackage::setServicePublicKey(const std::string& hex)
{
    img_item_t& pub = m_keyBlock.def_pub_key;
    set_item_str(&pub, hex);
    int count = pub.size != 0 ? buf_strinng_hex(pub.data, pub.size) : 0;
    pub.size = static_cast<uint32_t>(count);
    return count != 0;
}
