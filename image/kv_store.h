// kv2x, the flash key-value store devices keep their user settings in, run over a RAM
// image of the "kv" partition to build that partition's first contents.
//
// The image is a number of equal blocks, erased to 0xFF. Records follow each other from
// block offset 0 at 4-byte-aligned offsets; the last 4 bytes of a block are never used.
// A record with K key bytes (1..63) and V value bytes (1..1023), offsets from its start:
//   0 key   K 0x00   K+1 V & 0xFF   K+2 (K << 2) | (V >> 8)   K+3 version   K+4 '='
//   K+5 value   K+5+V copy of byte K+2   then 0x00 up to S = K + V + 6 rounded up to 4
//   S u32 erase word: 0xFFFFFFFF while the record is live, 0 once it is deleted.
// A block may also hold text lines "key=value\n" written by production tools: they are
// live, have version 0, are never deleted, and a block holding any is never written to.
// Versions run 1..255 and wrap to 1; of two live records with one key the newer stays.
//
// Every read and write stays inside its block, whatever the image holds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/status.h"

constexpr uint32_t KV_MAX_KEY_LEN = 63;
constexpr uint32_t KV_MAX_RECORD_VALUE_LEN = 1023;
constexpr uint32_t KV_MAX_KEY_VALUE_LEN = 497;  // key + value of a record set by kv_set

struct kv_block_t {
    uint32_t id;
    uint32_t base;          // offset of the block in the image
    uint16_t size;
    uint16_t write_offset;  // where the next record goes, a multiple of 4
    uint16_t kv_size;       // bytes of live records
    uint16_t diry_size;     // bytes of deleted records
    uint16_t count;         // live items, text lines included
    uint16_t text_count;    // live text lines
};

struct kv_store_t {
    std::vector<kv_block_t> blocks;
    uint32_t bid = 0;  // the block written next
    int gc_id = -1;    // the block kept empty for garbage collection; -1 until chosen
    uint8_t* image = nullptr;
};

// One item found in a block; offsets are block offsets.
struct kv_item_info_t {
    int binary;          // 1 record, 0 text line
    uint8_t version;     // 0 for a text line
    uint32_t key_len;
    uint32_t value_len;
    uint32_t erase;      // the erase word; 0xFFFF for a text line
    uint32_t start;
    uint32_t value;      // offset of the value bytes
    uint32_t next;       // just past the item
    uint32_t size;
    uint32_t block;      // index of its block
};

// A default setting to store: the value as text; a quoted YAML value is stored as its
// bytes, any other as a 4-byte little-endian integer read like atoi.
struct kv_item_t {
    std::string key;
    std::string value;
    int is_string;
};

// Block sizes the store handles: non-zero, a multiple of 4, below 65536.
bool kv_block_size_ok(uint32_t size);

// Loads every block of the image (erasing those without live items), picks the blocks
// written next and kept for collection, and deletes the older of duplicate keys.
// kResultFailed for a null image, no blocks or a block size the store cannot handle.
int kv_init(kv_store_t* kv, uint8_t* image, uint32_t block_count, uint32_t block_size);
// The item starting at or after `pos` in the block; 0, or kResultFailed when there is
// none.
int kv_parse_item(const kv_store_t* kv, uint32_t block, uint32_t pos, kv_item_info_t* out);
// 0 with the live item of `key` (a record wins over a text line), kResultFailed when
// there is none.
int kv_find(const kv_store_t* kv, const char* key, kv_item_info_t* out);
// Writes a record at the block's write offset; its offset, or kResultFailed when it does
// not fit, the key or value length is out of range or the key holds a line feed (it would
// read back as a text line).
int kv_write_item(kv_store_t* kv, uint32_t block, const char* key, const uint8_t* value, uint32_t len,
                  uint8_t version);
// Marks a record deleted (erasing its block when it was the block's last item).
// Deleted records and text lines are left alone.
void kv_delete_item(kv_store_t* kv, const kv_item_info_t* item);
// Moves the live records of the blocks with the fewest live bytes into the collection
// block; the last block emptied becomes the new collection block. 0, or kResultFailed
// when no block could be emptied.
int kv_gc(kv_store_t* kv);
// Stores `key` with `len` value bytes: nothing when the live value is the same, else a
// new record with the next version and the old one deleted. `len`, or kResultFailed.
int kv_set(kv_store_t* kv, const char* key, const uint8_t* value, int len);

// Builds the image of `items` (in order) over `image`, block_count * block_size bytes
// already erased to 0xFF; `out_len` receives that size. 0, or kResultFailed with a plain
// message.
int kv_build_image(uint32_t block_count, uint32_t block_size, const kv_item_t* items, int item_count,
                   uint8_t* image, uint32_t* out_len);
