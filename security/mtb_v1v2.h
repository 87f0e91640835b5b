// Manifest tables of versions 1 and 2: the boot MTB "TrBt", which describes and signs
// the boot image, and the image MTB "QrBt", which lists the partitions and signs every
// other image. Always RSA1024 with SHA-1; signed through the network when the key
// block holds a key serial number, else with the built-in private key. Fields are
// little-endian; 64-bit fields carry a 32-bit value followed by four zero bytes.
#pragma once

#include <cstdint>
#include <vector>

#include "security/manifest_records.h"

constexpr uint32_t MTB_HEAD_SIZE = 16;
constexpr uint32_t MTB_SIGNED_HEAD_SIZE = 48;  // what a manifest signature covers, before the image digest
constexpr uint32_t MTB_SIG_FIELD_SIZE = 256;
constexpr uint32_t MTB_BOOT_V1_SIZE = 560;
constexpr uint32_t MTB_BOOT_V2_SIZE = 304;
constexpr uint32_t MTB_KEY_SCN_SIZE = 264;
constexpr uint32_t MTB_IMG_SCN_SIZE = 304;
constexpr uint32_t MTB_PART_ENTRY_SIZE = 24;
constexpr uint32_t MTB_SCN_HEAD_SIZE = 8;

struct mtb_head_t {
    char magic[4];
    uint16_t version;
    uint16_t flag;
    uint16_t scn_count;
    uint16_t digest_sch;
    uint16_t signature_sch;
    uint16_t size;
};

struct bootimg_t {
    uint16_t index;
    uint16_t reserve;
    uint32_t image_size;
    char image_name[8];
    uint64_t static_addr;
    uint64_t loading_addr;
};

struct scn_head_t {
    uint8_t father_type;
    uint8_t son_type;
    uint16_t index;
    uint32_t size;
};

// The key section (key_t of the device's headers).
struct mtb_key_t {
    scn_head_t head;
    uint8_t key[256];  // modulus (128 bytes), then the exponent 65537 as 128 big-endian bytes
};

struct part_entry_t {
    char image_name[8];
    uint64_t part_addr;
    uint64_t part_end;  // version 1: the size; version 2: the end address
};

struct part_t {
    scn_head_t head;
    std::vector<part_entry_t> entries;
};

struct img_t {
    scn_head_t head;
    char image_name[8];
    uint64_t static_addr;
    uint64_t loading_addr;
    uint32_t image_size;
    char image_version[12];
    uint8_t signature[MTB_SIG_FIELD_SIZE];
};

struct bmtb_t {
    mtb_head_t head;
    bootimg_t imginfo;
    uint8_t trust_key[256];  // version 1 only
    uint8_t signature[MTB_SIG_FIELD_SIZE];
};

struct imtb_head_t {
    mtb_head_t head;
    char os_version[64];  // version 1 writes 32 bytes, version 2 all 64
};

// The working state of one generation.
struct process_form_t {
    int version;
    bmtb_t bmtb;
    imtb_head_t imtb;
    int key_num;  // always 1
    mtb_key_t key;
    int img_num;  // images given, then image sections made
    std::vector<img_t> imgs;
    int part_num;
    part_t part;
};

// One signature being made.
struct signature_buf_t {
    std::vector<uint8_t> data;  // 300 bytes
    uint32_t len;
};

// 0 after preparing the state for `img_count` images and `part_count` partitions (each
// at most MAX_PARTITION_NUM); -1 otherwise.
int init_process_form(process_form_t* form, int img_count, int part_count);
void free_process_form(process_form_t* form);
int init_signature_buf(signature_buf_t* sig);

// Signs `head` followed by the SHA-1 of the image into `sig`, with `key` (the key
// serial number when `through_net`, else the PEM private key). RSA1024 only.
int get_signature_buf(signature_buf_t* sig, const img_item_t* key, const uint8_t* image, uint32_t image_size,
                      const uint8_t* head, uint32_t head_size, int signature_type, bool through_net);

// The partition whose attached image is named exactly `img_name`: 0 with its index
// (`index` may be null), or -1.
int find_img_part(const char* img_name, int* index, const partition_table_t* table);

int generate_bmtb(int version, process_form_t* form, const img_info_t* info, const key_block_t* keys,
                  const partition_table_t* table);
// `os_version` null or empty gives "debug edition1.0".
int generate_imtb(int version, process_form_t* form, const img_info_t* info, const key_block_t* keys,
                  const partition_table_t* table, const char* os_version);
// Both tables; sets g_net_sign_url when `url` is given.
int generate_mtb(int version, process_form_t* form, const img_info_t* info, const key_block_t* keys,
                 const partition_table_t* table, const char* os_version, const char* url);
