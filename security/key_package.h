// The key package: the indexed file of public keys (and the boot-MTB address record)
// that the device's boot code reads from its kp partition. All integers little-endian.
//
//   header  16 bytes  "InDx", version 3, u16 key count n, u16 digest type, u32 total size
//   index   16 × n    u16 type, u16 size, u16 0, u8 secure-boot flag, u8 0, u32 offset, u32 0
//   digest  48 bytes  (n > 0 only) digest of the package with this slot zeroed
//   keys              back to back from 64 + 16 × n, in index order
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "app/status.h"

constexpr uint32_t KP_MAGIC = 0x78446E49;  // "InDx"
constexpr uint32_t KP_VERSION = 3;
constexpr uint32_t KP_HEADER_SIZE = 16;
constexpr uint32_t KP_INDEX_SIZE = 16;
constexpr uint32_t KP_DIGEST_SLOT_SIZE = 48;
// Largest package (plain or encrypted) held in memory or accepted from a file.
constexpr uint32_t KP_BUF_SIZE = 10240;

enum kp_key_type_t {
    KP_KEY_RSA = 3,
    KP_KEY_BMTB_ADDR = 12,
    KP_KEY_ECC160R1 = 14,
};

struct kp_header_t {
    uint32_t magic;
    uint32_t version;
    uint16_t key_num;
    uint16_t digest_type;
    uint32_t size;
};

struct kp_index_t {
    uint16_t type;
    uint16_t size;
    uint8_t secure_boot;
    uint32_t offset;
};

// One key with its index entry, as the editors rebuild the package from.
struct kp_key_t {
    kp_index_t index;
    std::vector<uint8_t> bytes;
};

struct kp_t {
    uint8_t data[KP_BUF_SIZE];  // the plain package
    int de_size;
    uint8_t enc[KP_BUF_SIZE];  // its encrypted form, made by save_kp
    int en_size;
    int digest_type;
};

// Reads the header, or index entry `i`, of the package in the `len` bytes at `data`;
// false (`out` zeroed) when it lies beyond them.
bool kp_read_header(const uint8_t* data, size_t len, kp_header_t* out);
bool kp_read_index(const uint8_t* data, size_t len, uint32_t i, kp_index_t* out);

// The package's total size when `data` (`len` bytes) holds a consistent package: magic
// "InDx" (and version 3 when `need_version`), total size within `len`, every key inside
// the package behind the index and digest slot. kResultFailed otherwise.
int kp_checked_size(const uint8_t* data, uint32_t len, bool need_version);

// A package from file bytes (decrypted with kp_crypt unless `plain`), or an empty
// package (count 0, SHA1, size 16) when `bytes` is null or `len` is 0 or less. Null when
// the bytes are oversize, do not decrypt or are not a consistent "InDx" version 3.
kp_t* init_kp(const uint8_t* bytes, int len, bool plain);
// Encrypts the plain package into `enc`; kResultFailed for a plain package or a cipher
// failure.
int save_kp(kp_t* kp, bool plain);
void free_kp(kp_t* kp);

// Copies the key of `index` out of the package into `out` (index.size bytes; null for
// an empty key). 0, or kResultFailed for a null argument or a key beyond the package.
int get_key_in_kp(const kp_t* kp, const kp_index_t* index, uint8_t* out);

// Rewrites `work`, which begins with a 16-byte header, as that header followed by the
// index, digest slot and data of `keys`; gives the new total size.
uint32_t rebuild_kp(const std::vector<kp_key_t>& keys, std::vector<uint8_t>& work);

// Removes every key of `type`. 0, or kResultFailed for a null package.
int rm_key_in_kp(kp_t* kp, int type);
// Appends a key. 0, or kResultFailed for a null package, a key of more than 65535 bytes or a
// package that would outgrow KP_BUF_SIZE (the package is then unchanged).
int add_key_in_kp(kp_t* kp, int type, const uint8_t* key, uint32_t size, int secure_boot);
