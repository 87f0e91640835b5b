// The PACK container and the headerless pack: several images one behind the other,
// each followed by 0xFF fill up to the next multiple of the alignment. All integers
// little-endian.
//
// Small index (head version 1 or less), 12 + 8 × count bytes:
//   0 "PACK"   4 head version (u16)   6 head size (u16)   8 image count (u32)
//   12 + 8i offset of image i from the file start   16 + 8i its size, fill included
//
// 1024-byte header (head version 2 and above), every byte not listed 0:
//   0 "PACK"   4 head version (u16)   6 head size 1024 (u16)
//   8 checksum: the sum of the 1024 header bytes while it and the signature area are 0
//   12 image count, 1 to 15   16 MD5 of the bytes from 1024 to the end of the last fill
//   32 digest type (u16)   34 signature type (u16)   36 signature area, 628 bytes
//   664 + 24i entry of image i: name (12, NUL-terminated), preload size, offset, size
// The signature covers the whole file with the checksum stored and the area still 0.
//
// Headerless pack: no header; the u32 at offset 16 of each image holds its padded size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/status.h"

constexpr char PACK_MAGIC[4] = {'P', 'A', 'C', 'K'};
constexpr uint32_t PACK_SMALL_HEAD_BASE = 12;
constexpr uint32_t PACK_SMALL_ENTRY_SIZE = 8;
constexpr uint32_t PACK_HEAD_SIZE = 1024;
constexpr uint32_t PACK_MAX_IMAGES = 15;
constexpr size_t PACK_CHECKSUM_AT = 8;
constexpr size_t PACK_MD5_AT = 16;
constexpr size_t PACK_MD5_SIZE = 16;
constexpr size_t PACK_DIGEST_TYPE_AT = 32;
constexpr size_t PACK_SIGNATURE_TYPE_AT = 34;
constexpr size_t PACK_SIGNATURE_AT = 36;
constexpr size_t PACK_SIGNATURE_AREA = 628;
constexpr size_t PACK_ENTRIES_AT = 664;
constexpr size_t PACK_ENTRY_SIZE = 24;
constexpr size_t PACK_NAME_SIZE = 12;  // 11 characters and their NUL
// The small index's head size is a u16 field.
constexpr uint32_t PACK_SMALL_MAX_IMAGES = (0xFFFF - PACK_SMALL_HEAD_BASE) / PACK_SMALL_ENTRY_SIZE;
// The largest alignment: a flash's largest erase unit with room to spare. Every image
// is followed by up to this much fill, so a larger one only makes huge files.
constexpr uint32_t PACK_MAX_ALIGN = 16u << 20;
// The offset of the size word that the headerless pack patches into each image.
constexpr size_t PLAIN_PACK_SIZE_AT = 16;

// One image entry of a container (name and preload size only in the 1024-byte form).
struct pack_img_info_t {
    std::string name;
    uint32_t preload_size = 0;
    uint32_t offset = 0;
    uint32_t size = 0;
};

struct pack_container_t {
    uint16_t head_version = 0;
    uint16_t head_size = 0;
    uint32_t checksum = 0;
    uint8_t md5[PACK_MD5_SIZE] = {};
    uint16_t digest_type = 0;
    uint16_t signature_type = 0;
    std::vector<uint8_t> signature_area;
    std::vector<pack_img_info_t> images;
};

// The head size of a container of `count` images.
uint32_t pack_head_size(int head_version, size_t count);
// `len` rounded up to the next multiple of `align` (> 0).
uint64_t pack_padded_size(uint64_t len, uint32_t align);
// The checksum of a 1024-byte header: its bytes summed with the checksum field and the
// signature area counted as 0.
uint32_t pack_header_checksum(const uint8_t* header);

// Reads a container's header and checks it against the file: every image lies behind
// the header and inside the file; in the 1024-byte form the checksum and the MD5 of the
// images must hold. The reason names the first fault.
Status read_pack_container(const uint8_t* data, size_t len, pack_container_t* out);

// One image of a headerless pack: where it starts and the size its word records.
struct plain_pack_item_t {
    size_t offset = 0;
    uint32_t size = 0;
};

// Walks a headerless pack of `count` images from offset 0 by their size words; each
// size must cover its size word and stay inside the file, and the last image must end
// the file.
Status read_plain_pack(const uint8_t* data, size_t len, size_t count, std::vector<plain_pack_item_t>* out);
