/*
 * Keeps the package's signing keys in a deque, matched by names cut to KEY_NAME_LEN characters.
 * addKey appends only new names, updateKey overwrites matching entries, and findKey hands out
 * pointers into the deque.
 */
#include "image/key_list.h"

#include <cstring>

#include "app/console.h"

static std::string key_name(const char* stored)
{
    // strnlen stops at KEY_NAME_LEN, so a stored name without a NUL is still read safely.
    return std::string(stored, strnlen(stored, KEY_NAME_LEN));
}

static std::string key_name(const std::string& given)
{
    return given.substr(0, KEY_NAME_LEN);
}

void KeyList::addKey(const sign_key_t& key)
{
    const std::string name = key_name(key.name);
    for (const sign_key_t& present : m_keys) {
        // A duplicate name is ignored silently: the first key of a name wins.
        if (key_name(present.name) == name) return;
    }
    m_keys.push_back(key);
    // The stored name is terminated at the length names are compared over.
    m_keys.back().name[KEY_NAME_LEN] = '\0';
}

void KeyList::updateKey(const sign_key_t& key)
{
    const std::string name = key_name(key.name);
    // There is no early return, so every entry of the name is updated; an unknown name adds
    // nothing.
    for (sign_key_t& present : m_keys) {
        if (key_name(present.name) != name) continue;
        // A record loaded from a private key file alone carries no public key; the
        // public key already known for this name stays.
        if (key.public_key_len == 0) {
            // The known public half is saved before the whole-record assignment overwrites it.
            uint32_t len = present.public_key_len;
            uint8_t public_key[KEY_PUBLIC_SIZE];
            std::memcpy(public_key, present.public_key, sizeof public_key);
            present = key;
            std::memcpy(present.public_key, public_key, sizeof public_key);
            present.public_key_len = len;
        } else {
            present = key;
        }
        present.name[KEY_NAME_LEN] = '\0';
    }
}

bool KeyList::findKey(const std::string& name, sign_key_t** out)
{
    *out = nullptr;
    const std::string wanted = key_name(name);
    for (sign_key_t& key : m_keys) {
        if (key_name(key.name) == wanted) {
            *out = &key;
            return true;
        }
    }
    MSG_WARN("Can't find key:%s", name.c_str());
    return false;
}
