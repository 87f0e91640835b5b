// The combined image file: one PKLT record per firmware image, back to back, each
// followed by 0xFF fill. A record reuses the image's first 48 bytes as its header,
// keeping bytes 0 to 15 and 44 to 47 and replacing 16 to 43 (little-endian):
//   16 "PKLT"   20 routine (u16)   22 1 (u16)   24 payload size before compression
//   28 stored payload size   32 distance from offset 48 to the next record, 0 in the last
//   36 run address, high word   40 run address, low word
// and the payload (the image from its offset 48 on, unchanged, as .xz or as one LZ4
// block) follows from offset 48.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "app/status.h"

enum combine_routine_t {
    COMBINE_ROUTINE_NONE = 0,
    COMBINE_ROUTINE_XZ = 1,
    COMBINE_ROUTINE_LZ4 = 3,
};

constexpr size_t PKLT_HEAD_SIZE = 48;
constexpr char PKLT_MAGIC[4] = {'P', 'K', 'L', 'T'};
constexpr uint16_t PKLT_VERSION = 1;
// A run address given as "null": both words all ones.
constexpr uint64_t PKLT_NO_RUN_ADDRESS = UINT64_MAX;

struct pklt_record_t {
    size_t offset = 0;  // of the record in the file
    uint16_t routine = 0;
    uint16_t version = 0;
    uint32_t plain_size = 0;
    uint32_t stored_size = 0;
    uint32_t next = 0;
    uint64_t run_address = 0;
    const uint8_t* head = nullptr;     // the record's 48 bytes
    const uint8_t* payload = nullptr;  // its stored_size bytes
};

// The record header of `image` (at least 48 bytes) with the given fields.
void pklt_write_head(uint8_t head[PKLT_HEAD_SIZE], const uint8_t* image, uint16_t routine, uint32_t plain_size,
                     uint32_t stored_size, uint32_t next, uint64_t run_address);

// Fill behind a record of `record_len` bytes: up to the next multiple of `align`, and a
// whole unit when it already is one.
size_t pklt_fill(size_t record_len, size_t align);

// Walks the records from offset 0 until one whose distance is 0, at most `max_records`
// of them: each has the magic, its payload lies inside the file and the next record
// starts behind it and inside the file. The records point into `data`.
Status pklt_walk(const uint8_t* data, size_t len, size_t max_records, std::vector<pklt_record_t>* out);
