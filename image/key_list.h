// The package's list of named signing keys: the built-in one first, then config.yaml's
// public keys and the keys a run loads. Names are compared over their first
// KEY_NAME_LEN characters, the length a key record holds, in every operation.
#pragma once

#include <deque>
#include <string>

#include "security/manifest_records.h"

class KeyList {
public:
    // Appends the key unless one of its name is there already.
    void addKey(const sign_key_t& key);
    // Every key of the name takes the record's fields; a record without a public key
    // keeps the one known for the name.
    void updateKey(const sign_key_t& key);
    // Points `out` into the list (valid for the list's life) or sets it to null after a
    // warning naming the missing key.
    bool findKey(const std::string& name, sign_key_t** out);
    // The keys in the order they were added.
    const std::deque<sign_key_t>& keys() const { return m_keys; }

private:
    std::deque<sign_key_t> m_keys;  // a deque keeps handed-out key pointers valid
};
