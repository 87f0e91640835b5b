// Byte layout of a differential patch (magic "ZEVODIFF"): its records, their
// encoding and decoding, the CRC that guards the images and pieces, and the
// sign-magnitude values of the difference record sets. Nothing here plans, writes
// or applies a patch.
//
// All integers of a patch are little-endian. A patch is the 38-byte header, the
// piece table (one 14-byte entry followed by its 10-byte sub-image records per
// entry) and then the compressed payloads in reverse entry order.
#pragma once

#include <cstddef>
#include <cstdint>

#include "app/byte_cursor.h"

constexpr size_t kDiffHdrLen = 38;
constexpr size_t kPairLen = 14;
constexpr size_t kPairPimgLen = 10;
constexpr uint8_t kDiffVersion = 2;
extern const char kDiffMagic[8];

// Entry type: high nibble says what the payload is, low nibble how many pieces.
constexpr uint8_t kPairDiff = 0x10;  // a difference record set
constexpr uint8_t kPairCom = 0x20;   // the plain new bytes
constexpr uint8_t kPairOne = 0x01;
constexpr uint8_t kPairMany = 0x02;

// Head of a difference record set: control length, diff length, new length.
constexpr size_t kRecordHeadLen = 24;
constexpr size_t kControlTripleLen = 24;

struct diff_hdr_t {
    char magic[8];
    uint8_t version;
    uint16_t dhlen;        // header + extra header + piece table
    uint8_t piece_sum;     // entries in the piece table
    uint32_t old_size;
    uint16_t oldimg_check;
    uint32_t new_size;
    uint16_t newimg_check;
    uint16_t flash_sector;
    uint32_t flash_buf;
    uint32_t ram_buf;
    uint32_t pair_offset;  // where the piece table starts
};

struct pair_t {
    uint8_t type;
    uint32_t p_size;       // stored (compressed) payload length
    uint32_t raw_size;     // payload length before compression
    uint32_t p_offset;     // in a patch: from its first byte; in the entry queue: in its data buffer
    uint8_t img_sum_sub;   // sub-image records that follow
};

struct pair_pimg_t {
    uint16_t img_check;    // diff_crc16 of the piece's new bytes
    uint32_t pimg_size;
    uint32_t pimg_offset;  // piece number x flash_buf
};

uint16_t diff_crc16(uint16_t init, const uint8_t* data, uint64_t len);

void smag64_put(int64_t value, uint8_t* out);
// The next sign-magnitude value of a cursor (0, and the cursor failed, when fewer
// than 8 bytes remain).
int64_t smag64_get(ByteCursor& in);

// Encoders write the record's whole length; decoders read it through the cursor
// and return false, the cursor failed, when it is cut short.
void diff_hdr_encode(const diff_hdr_t& h, uint8_t* out);
bool diff_hdr_decode(ByteCursor& in, diff_hdr_t* h);
void pair_encode(const pair_t& p, uint8_t* out);
bool pair_decode(ByteCursor& in, pair_t* p);
void pair_pimg_encode(const pair_pimg_t& p, uint8_t* out);
bool pair_pimg_decode(ByteCursor& in, pair_pimg_t* p);
