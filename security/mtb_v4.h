// Manifest tables of version 4: the trust-boot block "TrBt" of one image (written
// alone by the sig command, or for the package's boot partition as its boot MTB) and
// the image MTB "QrBt" with partition records in 512-byte sectors, a big-endian CRC-32
// and an RSA signature. Integers little-endian unless said otherwise.
//
// Trust-boot block: 64 bytes of head and section, then the whole signature of the
// key's type; its length and size field are 64 + the signature length (192 for
// RSA1024, 320 for RSA2048).
#pragma once

#include <cstdint>

#include "security/key_ref.h"
#include "security/manifest_records.h"

constexpr uint32_t MTB_V4_BLOCK_HEAD = 64;
// Room for the longest trust-boot block (an RSA2048 signature).
constexpr uint32_t MTB_V4_BLOCK_MAX = 64 + 256;
constexpr uint32_t MTB_V4_IMTB_HEAD = 88;  // head and name text
constexpr uint32_t MTB_V4_PART_RECORD = 32;
constexpr uint32_t MTB_V4_SECTOR = 512;

constexpr int kMtbNoDigestType = -2;     // generate_mtb_v4_img without a digest type
constexpr int kMtbNoSignatureType = -3;  // ... without a signature type

// The trust-boot block of one image: its name and where it is stored and run, and the
// key that signs it.
struct mtb_v4_img_request_t {
    const char* img_name = nullptr;  // cut to 8 characters
    int version = 4;                 // only 4 is written
    key_ref_t key;                   // verifies at once when it has a public half
    int dev_type = 0;                // dev_type_t
    uint32_t offset = 0;
    int run_dev_type = 0;            // dev_type_t
    uint32_t run_offset = 0;
    bool debug = false;              // prints the request (the key only by its length)
};

// The trust-boot block of `image`, signed with `sign_data` (`key.ccm` is needed for
// AES_128_CCM). The block goes to `out` (`out_capacity` bytes, MTB_V4_BLOCK_MAX is
// enough), its length to `out_len`. 0; -1 when the version is not 4, the signing fails
// or the block does not fit; kMtbNoDigestType or kMtbNoSignatureType.
int generate_mtb_v4_img(const mtb_v4_img_request_t& req, const uint8_t* image, uint32_t image_len, uint8_t* out,
                        uint32_t out_capacity, uint32_t* out_len);

// The boot MTB of the partition "boot", signed with `key` (RSA1024 or RSA2048, digest
// SHA1 or SHA256). With a `url` (which becomes g_net_sign_url) the key block signs:
// through the network when it holds a key serial number, else with the built-in
// private key; without one `key`'s private key signs. 0 with `out_len` 64 + the
// signature length, or -1 (`out_len` 0).
int generate_bmtb_v4(int version, const partition_table_t* table, uint8_t* out, uint32_t out_capacity,
                     uint32_t* out_len, const char* url, const key_block_t* keys, const sign_key_t* key);

// The image MTB over every partition of `table`, `name_text` in its 64-byte name field,
// signed as generate_bmtb_v4 signs (RSA1024 or RSA2048 only). 0 with `out_len`, or -1
// (`out_len` 0).
int generate_imtb_v4(int version, const char* name_text, const partition_table_t* table, uint8_t* out,
                     uint32_t out_capacity, uint32_t* out_len, const char* url, const key_block_t* keys,
                     const sign_key_t* key);

// The partition named exactly `name`: 0 with its index, or -1.
int find_part_by_name(const char* name, int* index, const partition_table_t* table);
