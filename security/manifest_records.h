// The records the manifest and key-partition writers read: the image tables, the raw
// partition table with its storages, the built-in key block and a named signing key.
// The image package fills them from config.yaml and its members; the writers take them
// by pointer and never keep them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "security/aes_ccm.h"

// Both image tables and the partition table hold at most this many entries.
constexpr uint32_t MAX_PARTITION_NUM = 20;
constexpr size_t IMG_ITEM_NAME_SIZE = 104;
constexpr size_t PARTITION_TEXT_SIZE = 100;  // name, file and pub_key_name of a partition
constexpr size_t STORAGE_NAME_SIZE = 64;
constexpr size_t KEY_NAME_LEN = 8;  // key names are cut to this many characters
constexpr size_t KEY_PUBLIC_SIZE = 2048;
constexpr size_t KEY_PRIVATE_SIZE = 8192;

// One image held in memory; `data` (malloc'ed) is owned by the item.
struct img_item_t {
    char name[IMG_ITEM_NAME_SIZE];
    uint8_t* data;
    uint32_t size;
};

struct img_info_t {
    uint32_t img_num;  // items in use
    img_item_t items[MAX_PARTITION_NUM];
};

// The package's built-in key items, handed to the manifest writers as one block.
struct key_block_t {
    img_item_t def_pub_key;   // the built-in public modulus, or the network signing key's
    img_item_t def_priv_key;  // the built-in private key PEM, its size counting the NUL
    img_item_t key_sn;        // key serial number for network signing; size 0 when unset
};

enum storage_type_t : uint8_t {
    STORAGE_EFLASH = 0,
    STORAGE_SPINOR = 1,
    STORAGE_SPINAND = 2,
    STORAGE_SD = 3,
    STORAGE_EMMC = 4,
    STORAGE_USB = 5,
    STORAGE_EFUSE = 6,
};

// Area of an eMMC storage; 0 for every other type.
enum emmc_area_t : uint8_t {
    EMMC_AREA_USER = 0,
    EMMC_AREA_BOOT1 = 1,
    EMMC_AREA_BOOT2 = 2,
    EMMC_AREA_RPMB = 3,
};

struct storage_info_t {
    uint32_t index;  // storage number (in a partition's copy: the storage it lies on)
    char name[STORAGE_NAME_SIZE];
    uint8_t instance;  // storages of the same type and area listed before this one
    uint8_t type;      // storage_type_t
    uint8_t area : 4;  // emmc_area_t
    uint8_t hot_plug : 1;
    uint32_t sector;
    uint32_t block;
    uint32_t erase_size;
    uint64_t base_address;
    uint64_t size;
    uint64_t run_base_address;
};

enum update_type_t : uint8_t {
    UPDATE_UNSET = 0,
    UPDATE_NONE = 1,
    UPDATE_DIFF = 2,
    UPDATE_FULL = 3,
    UPDATE_AB = 4,
};

// Compression of an image on the device.
enum car_type_t : uint8_t {
    CAR_NONE = 0,
    CAR_XZ = 1,
};

// One partition as config.yaml gives it.
struct partition_cfg_t {
    char name[PARTITION_TEXT_SIZE];
    char file[PARTITION_TEXT_SIZE];  // its member in the package; empty without bytes
    char pub_key_name[PARTITION_TEXT_SIZE];
    uint64_t address;
    uint64_t size;
    uint64_t end;
    uint64_t load_addr;
    uint32_t preload_size;
    uint8_t verify;
    uint8_t compress;
    uint8_t car;     // car_type_t
    uint8_t update;  // update_type_t
    storage_info_t storage;
    img_item_t* img;  // into one of the image tables made with this table; not owning
};

struct partition_table_t {
    uint32_t count;
    partition_cfg_t partitions[MAX_PARTITION_NUM];
};

// A named signing key.
struct sign_key_t {
    char name[KEY_NAME_LEN + 1];
    int digest_type;     // digest_type_t
    int signature_type;  // signature_type_t
    uint8_t public_key[KEY_PUBLIC_SIZE];  // RSA: the modulus, big-endian
    uint8_t private_key[KEY_PRIVATE_SIZE];
    uint32_t public_key_len;
    uint32_t private_key_len;  // PEM text: including its terminating NUL
    aes_ccm_param ccm;
};
