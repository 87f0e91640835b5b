// The pkey partition: the public keys of a package's signing keys. All integers
// little-endian.
//
//   list    u32 magic 0xECE2C04F, u32 total size (these 8 bytes included), entries
//   entry   8-byte name (zero-filled), u16 signature_type_t, u16 0, public-key bytes
#pragma once

#include <cstdint>

constexpr uint32_t PKEY_LIST_MAGIC = 0xECE2C04F;
constexpr uint32_t PKEY_MAX_ITEMS = 100;
constexpr uint32_t PKEY_NAME_LEN = 8;

// One key to list: name (at most 8 characters are used), signature type, public key.
struct pkey_item_t {
    char name[PKEY_NAME_LEN + 1];
    int type;
    const uint8_t* data;
    uint32_t len;
};

struct pkey_items_t {
    uint32_t count;
    pkey_item_t items[PKEY_MAX_ITEMS];
};

// Writes the list of `entries` into `out` (`out_capacity` bytes); `out_len` receives its
// size. 0, or -1 (out_len 0) for a null argument, more than PKEY_MAX_ITEMS entries or a
// list that does not fit.
int generate_pkey_list(const pkey_items_t* entries, uint8_t* out, uint32_t out_capacity, uint32_t* out_len);
