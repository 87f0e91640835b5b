// An ext2/3/4 image file as anyone may hand it to the ext4 command, which only lists
// existing images (files are added to file systems it has just made): listed as
// `ext4 -l` lists it, its layout checked, opened read-only, its root listed and each
// directory of the root too, then closed. libext2fs opens images by name, so each
// input is written to a scratch file first. A journal that needs recovery is only
// asked about: the tool hands its replay to e2fsck, a program of its own.
//
// libext2fs is not instrumented, so coverage alone says little about the fields it
// trusts. The mutator works on the seeds' structure instead (small valid images): it
// sets one to three superblock or group-descriptor fields to values near the limits
// that matter (zero, one, all ones, the field's neighbours, the image's own counts and
// sizes) or flips one bit of a feature or flag word, and makes the metadata checksums
// again where the image has them, so that the change reaches the library instead of
// stopping at a checksum. One mutation in four is libFuzzer's own, on any byte.
#include <ext2fs/ext2fs.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "app/le_bytes.h"
#include "fsimage/ext4_tool.h"
#include "fsimage/ext4_volume.h"
#include "support.h"

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t max_size) __attribute__((weak));

namespace {

const size_t kMaxImage = 1 << 20;
const size_t kSb = 1024;

enum class Change { value, bit };

struct Field {
    size_t offset;
    size_t width;
    Change change;
};

const Field kSuperblockFields[] = {
    {0, 4, Change::value},    // inodes count
    {4, 4, Change::value},    // blocks count
    {8, 4, Change::value},    // reserved blocks count
    {12, 4, Change::value},   // free blocks count
    {16, 4, Change::value},   // free inodes count
    {20, 4, Change::value},   // first data block
    {24, 4, Change::value},   // log2 of the block size - 10
    {28, 4, Change::value},   // log2 of the cluster size - 10
    {32, 4, Change::value},   // blocks per group
    {36, 4, Change::value},   // clusters per group
    {40, 4, Change::value},   // inodes per group
    {58, 2, Change::bit},     // state
    {76, 4, Change::value},   // revision
    {84, 4, Change::value},   // first ordinary inode
    {88, 2, Change::value},   // inode size
    {92, 4, Change::bit},     // compatible features
    {96, 4, Change::bit},     // incompatible features
    {100, 4, Change::bit},    // read-only compatible features
    {206, 2, Change::value},  // descriptor blocks reserved for growth
    {224, 4, Change::value},  // journal inode
    {232, 4, Change::value},  // head of the orphan list
    {254, 2, Change::value},  // descriptor size
    {260, 4, Change::value},  // first meta group
    {336, 4, Change::value},  // blocks count, high half
    {348, 2, Change::value},  // least extra inode size
    {350, 2, Change::value},  // wanted extra inode size
    {372, 1, Change::value},  // log2 of the groups per flexible group
    {588, 4, Change::value},  // first backup group (sparse_super2)
    {592, 4, Change::value},  // second backup group
};

const Field kDescriptorFields[] = {
    {0, 4, Change::value},   // block bitmap
    {4, 4, Change::value},   // inode bitmap
    {8, 4, Change::value},   // inode table
    {12, 2, Change::value},  // free blocks
    {14, 2, Change::value},  // free inodes
    {16, 2, Change::value},  // directories
    {18, 2, Change::bit},    // flags
    {28, 2, Change::value},  // unused inodes at the table's end
    {32, 4, Change::value},  // block bitmap, high half (64-bit descriptors from here on)
    {36, 4, Change::value},  // inode bitmap, high half
    {40, 4, Change::value},  // inode table, high half
    {44, 2, Change::value},  // free blocks, high half
};
const size_t kFieldsOf32ByteDescriptors = 8;

// What a mutated input looks like, as far as its unmutated superblock says.
struct Layout {
    uint64_t block_size = 0;
    uint64_t blocks = 0;
    uint64_t desc_size = 0;
    uint64_t table = 0;   // byte offset of the descriptor table
    uint64_t groups = 0;  // descriptors of the table held by the input
    std::vector<uint64_t> sizes;  // the image's own numbers, values worth trying
};

bool layout_of(const uint8_t* data, size_t size, Layout& layout)
{
    if (size < 2 * kSb || get_le16(data + kSb + 56) != EXT2_SUPER_MAGIC) return false;
    const uint8_t* sb = data + kSb;
    uint32_t log_block = get_le32(sb + 24);
    if (log_block > 6) return false;
    layout.block_size = 1024u << log_block;
    layout.blocks = get_le32(sb + 4);
    bool is_64bit = (get_le32(sb + 96) & EXT4_FEATURE_INCOMPAT_64BIT) != 0;
    layout.desc_size = is_64bit ? get_le16(sb + 254) : 32;
    if (layout.desc_size < 32 || layout.desc_size > layout.block_size) return false;
    layout.table = (kSb / layout.block_size + 1) * layout.block_size;
    uint64_t per_group = get_le32(sb + 32);
    uint64_t first = get_le32(sb + 20);
    uint64_t groups = per_group == 0 || layout.blocks <= first ? 1 : (layout.blocks - first + per_group - 1) / per_group;
    uint64_t held = size > layout.table ? (size - layout.table) / layout.desc_size : 0;
    layout.groups = std::min(groups, held);
    layout.sizes = {layout.blocks,       layout.blocks - 1,   layout.blocks + 1,  per_group,
                    get_le32(sb + 40),   get_le32(sb + 0),    8 * layout.block_size,
                    size / layout.block_size, layout.block_size, groups};
    return true;
}

uint64_t read_field(const uint8_t* p, size_t width)
{
    uint64_t value = 0;
    for (size_t i = 0; i < width; ++i) value |= static_cast<uint64_t>(p[i]) << (8 * i);
    return value;
}

void write_field(uint8_t* p, size_t width, uint64_t value)
{
    for (size_t i = 0; i < width; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint64_t new_value(uint64_t old, const Field& field, const Layout& layout, std::minstd_rand& rng)
{
    const unsigned bits = static_cast<unsigned>(8 * field.width);
    if (field.change == Change::bit) return old ^ (1ull << (rng() % bits));
    switch (rng() % 10) {
    case 0: return 0;
    case 1: return 1;
    case 2: return ~0ull;
    case 3: return old + 1;
    case 4: return old - 1;
    case 5: return old * 2;
    case 6: return old >> (1 + rng() % 4);
    case 7: return 1ull << (rng() % bits);
    case 8: return layout.sizes[rng() % layout.sizes.size()];
    default: return (static_cast<uint64_t>(rng()) << 32) ^ rng();
    }
}

void mutate_field(uint8_t* at, const Field& field, const Layout& layout, std::minstd_rand& rng)
{
    write_field(at, field.width, new_value(read_field(at, field.width), field, layout, rng));
}

// The checksums of metadata_csum images: the superblock's, and each descriptor's
// within the part of the table the input holds.
void make_checksums_again(uint8_t* data, const Layout& layout)
{
    uint8_t* sb = data + kSb;
    if ((get_le32(sb + 100) & EXT4_FEATURE_RO_COMPAT_METADATA_CSUM) == 0) return;
    const size_t checksum_at = 0x3FC;
    put_le32(sb + checksum_at, ext2fs_crc32c_le(~0u, sb, checksum_at));
    uint32_t seed = (get_le32(sb + 96) & EXT4_FEATURE_INCOMPAT_CSUM_SEED) != 0
                        ? get_le32(sb + 0x270)
                        : ext2fs_crc32c_le(~0u, sb + 104, 16);  // of the UUID
    const size_t desc_checksum_at = 0x1E;
    for (uint64_t group = 0; group < layout.groups; ++group) {
        uint8_t* desc = data + layout.table + group * layout.desc_size;
        uint8_t number[4];
        put_le32(number, static_cast<uint32_t>(group));
        const uint8_t zero_checksum[2] = {0, 0};
        uint32_t crc = ext2fs_crc32c_le(seed, number, sizeof(number));
        crc = ext2fs_crc32c_le(crc, desc, desc_checksum_at);
        crc = ext2fs_crc32c_le(crc, zero_checksum, sizeof(zero_checksum));
        crc = ext2fs_crc32c_le(crc, desc + desc_checksum_at + 2, layout.desc_size - desc_checksum_at - 2);
        put_le16(desc + desc_checksum_at, crc & 0xFFFF);
    }
}

}  // namespace

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max_size, unsigned int seed)
{
    std::minstd_rand rng(seed);
    Layout layout;
    if (!layout_of(data, size, layout) || rng() % 4 == 0) return LLVMFuzzerMutate(data, size, max_size);
    for (unsigned round = 0, rounds = 1 + rng() % 3; round < rounds; ++round) {
        if (layout.groups == 0 || rng() % 2 == 0) {
            const Field& field = kSuperblockFields[rng() % (sizeof(kSuperblockFields) / sizeof(Field))];
            mutate_field(data + kSb + field.offset, field, layout, rng);
        } else {
            size_t fields = layout.desc_size >= 64 ? sizeof(kDescriptorFields) / sizeof(Field)
                                                   : kFieldsOf32ByteDescriptors;
            const Field& field = kDescriptorFields[rng() % fields];
            uint64_t group = rng() % layout.groups;
            mutate_field(data + layout.table + group * layout.desc_size + field.offset, field, layout, rng);
        }
    }
    make_checksums_again(data, layout);
    return size;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > kMaxImage) return 0;
    static const fuzz::ScratchFile image(".img");
    image.write(data, size);
    Ext4Volume volume;
    if (!volume.open(image.path())) return 0;
    volume.needs_recovery();
    ext4_tool_ls(volume, "/", "/");
    std::vector<ext4_dir_entry_t> entries;
    if (volume.list_dir("/", entries)) {
        std::vector<ext4_dir_entry_t> inner;
        for (const ext4_dir_entry_t& entry : entries) {
            if (entry.type == 2 && entry.name != "." && entry.name != "..") volume.list_dir("/" + entry.name, inner);
        }
    }
    volume.close();
    return 0;
}
