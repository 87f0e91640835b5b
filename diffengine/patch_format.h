// Byte layout of a differential patch (magic "ZEVODIFF"), its CRC, the encoding of
// the difference record values, the writer that assembles a patch from the entry
// queue, and the two header checks.
//
// All integers of a patch are little-endian. A patch is the 38-byte header, the
// piece table (one 14-byte entry followed by its 10-byte sub-image records per
// entry) and then the compressed payloads in reverse entry order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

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
    uint32_t p_offset;     // in a patch: from its first byte; in the queue: in its data buffer
    uint8_t img_sum_sub;   // sub-image records that follow
};

struct pair_pimg_t {
    uint16_t img_check;    // diff_crc16 of the piece's new bytes
    uint32_t pimg_size;
    uint32_t pimg_offset;  // piece number x flash_buf
};

// The entries planned so far, with their compressed payloads back to back in entry
// order. Capacities are the number of pieces of the new image.
struct que_t {
    std::vector<pair_t> pairs;
    std::vector<pair_pimg_t> pimgs;     // sub-image records of all entries, in order
    uint64_t capacity = 0;              // entries and sub-images alike
    std::unique_ptr<uint8_t[]> buf;     // payloads, buf_size bytes, left unset until written
    uint64_t buf_size = 0;
    uint64_t buf_len1 = 0;              // payload bytes stored so far
    uint64_t buf_len2() const { return buf_size; }
};

uint16_t diff_crc16(uint16_t init, const uint8_t* data, uint64_t len);
void smag64_put(int64_t value, uint8_t* out);
int64_t smag64_get(const uint8_t* in);

void diff_hdr_encode(const diff_hdr_t& h, uint8_t* out);
void diff_hdr_decode(const uint8_t* in, diff_hdr_t* h);
void pair_encode(const pair_t& p, uint8_t* out);
void pair_decode(const uint8_t* in, pair_t* p);
void pair_pimg_encode(const pair_pimg_t& p, uint8_t* out);
void pair_pimg_decode(const uint8_t* in, pair_pimg_t* p);

struct diff_images_t;
struct diff_settings_t;
struct lcs_t;

// Plans and encodes every entry, then writes the patch into the image record's
// output buffer. 0, -1, or a code of 10 or more passed up from the limits.
int diff_packet_build(diff_images_t* img, diff_settings_t* set, lcs_t* lcs);
// Header length for the queue: header, extra header, entries and sub-images.
int diff_get_head_len(const que_t& que, uint64_t* dhlen, uint64_t extra_len, uint64_t hdr_len);
// Generator's check of a header it built: 0, -1 (magic, version) or 10 (limits).
int diff_packet_check(const diff_hdr_t& h);
