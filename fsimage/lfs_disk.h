// The littlefs version 2 on-disk vocabulary shared by the reader and the writer:
// tag words, tag types, the checksum and the superblock record.
//
// A metadata tag is a big-endian word: bit 31 the valid bit (0 = valid), bits 30..20
// the type, bits 19..10 the entry id, bits 9..0 the data length (0x3FF = deleted, no
// data). Tags are stored XOR-ed with the tag before them.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t LFS_BLOCK_NULL = 0xFFFFFFFF;
constexpr uint32_t LFS_ID_NONE = 0x3FF;      // a tag about no entry
constexpr uint32_t LFS_LEN_DELETED = 0x3FF;  // a tag that removes what it names
constexpr uint32_t LFS_MAX_TAG_LEN = 0x3FE;

// Tag types (11 bits: a 3-bit kind and an 8-bit chunk).
constexpr uint32_t LFS_TYPE_NAME_REG = 0x001;
constexpr uint32_t LFS_TYPE_NAME_DIR = 0x002;
constexpr uint32_t LFS_TYPE_NAME_SUPERBLOCK = 0x0FF;
constexpr uint32_t LFS_TYPE_DIRSTRUCT = 0x200;
constexpr uint32_t LFS_TYPE_INLINESTRUCT = 0x201;
constexpr uint32_t LFS_TYPE_CTZSTRUCT = 0x202;
constexpr uint32_t LFS_TYPE_USERATTR = 0x300;
constexpr uint32_t LFS_TYPE_CREATE = 0x401;
constexpr uint32_t LFS_TYPE_DELETE = 0x4FF;
constexpr uint32_t LFS_TYPE_CRC = 0x500;
constexpr uint32_t LFS_TYPE_FCRC = 0x5FF;
constexpr uint32_t LFS_TYPE_SOFTTAIL = 0x600;
constexpr uint32_t LFS_TYPE_HARDTAIL = 0x601;
constexpr uint32_t LFS_TYPE_MOVESTATE = 0x7FF;

// Kinds (the top 3 bits of a type).
constexpr uint32_t LFS_KIND_NAME = 0;
constexpr uint32_t LFS_KIND_STRUCT = 2;
constexpr uint32_t LFS_KIND_USERATTR = 3;
constexpr uint32_t LFS_KIND_SPLICE = 4;
constexpr uint32_t LFS_KIND_TAIL = 6;

constexpr uint32_t LFS_DISK_VERSION_2_0 = 0x00020000;
constexpr uint32_t LFS_DISK_VERSION_2_1 = 0x00020001;
constexpr uint32_t LFS_DEFAULT_NAME_MAX = 255;
constexpr uint32_t LFS_DEFAULT_FILE_MAX = 0x7FFFFFFF;
constexpr uint32_t LFS_DEFAULT_ATTR_MAX = 1022;
constexpr const char* LFS_MAGIC = "littlefs";
constexpr size_t LFS_MAGIC_LEN = 8;
constexpr size_t LFS_SUPERBLOCK_LEN = 24;

// Bytes every metadata commit needs besides its entries: the revision, a tail tag and
// the closing checksum tag.
constexpr uint32_t LFS_COMMIT_OVERHEAD = 4 + 12 + 8;
// Entries a metadata pair holds at most.
constexpr uint32_t LFS_PAIR_ENTRY_MAX = 254;

inline uint32_t lfs_mktag(uint32_t type, uint32_t id, uint32_t len)
{
    return type << 20 | id << 10 | len;
}
inline uint32_t lfs_tag_type(uint32_t tag) { return (tag >> 20) & 0x7FF; }
inline uint32_t lfs_tag_kind(uint32_t tag) { return (tag >> 28) & 0x7; }
inline uint32_t lfs_tag_chunk(uint32_t tag) { return (tag >> 20) & 0xFF; }
inline uint32_t lfs_tag_id(uint32_t tag) { return (tag >> 10) & 0x3FF; }
inline uint32_t lfs_tag_len(uint32_t tag) { return tag & 0x3FF; }
// Bytes a tag takes on disk, its data included.
inline uint32_t lfs_tag_dsize(uint32_t tag)
{
    return 4 + (lfs_tag_len(tag) == LFS_LEN_DELETED ? 0 : lfs_tag_len(tag));
}
// A commit's closing checksum tag (types 0x500..0x57F); the FCRC tag is not one.
inline bool lfs_tag_is_crc(uint32_t tag) { return (lfs_tag_type(tag) & 0x780) == LFS_TYPE_CRC; }

// The format's checksum: reflected CRC-32 started from the given state and never
// inverted at the end, so a running value is continued by feeding more bytes.
uint32_t lfs_crc(uint32_t crc, const void* data, size_t size);

// `a` is a newer revision than `b` in sequence arithmetic (0 is newer than 0xFFFFFFFF).
inline bool lfs_rev_newer(uint32_t a, uint32_t b)
{
    return static_cast<int32_t>(a - b) > 0;
}

// Entry names in the order the format keeps them: bytewise, and of a name and its
// prefix the longer one first.
int lfs_name_compare(const char* a, size_t a_len, const char* b, size_t b_len);

struct lfs_superblock_t {
    uint32_t version;
    uint32_t block_size;
    uint32_t block_count;
    uint32_t name_max;
    uint32_t file_max;
    uint32_t attr_max;
};
