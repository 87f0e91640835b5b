// Hand-assembled littlefs images for the tests, built from the format's description
// alone (none of the tool's code): metadata blocks written commit by commit the way
// devices leave them, CTZ skip-lists, and whole images made of those blocks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/bytes.h"

namespace lfs_fixture {

constexpr uint32_t kDeleted = 0x3FF;  // the length of a tag that removes what it names
constexpr uint32_t kNoId = 0x3FF;

// Tag types.
constexpr uint32_t kNameReg = 0x001, kNameDir = 0x002, kNameSuperblock = 0x0FF, kDirStruct = 0x200,
                   kInlineStruct = 0x201, kCtzStruct = 0x202, kUserAttr = 0x300, kCreate = 0x401,
                   kDelete = 0x4FF, kSoftTail = 0x600, kHardTail = 0x601, kMoveState = 0x7FF;

uint32_t crc(uint32_t state, const uint8_t* data, size_t size);
Bytes le32s(std::initializer_list<uint32_t> words);
Bytes text(const std::string& s);
// `count` bytes from `from` as lower-case hex digits.
std::string hex(const Bytes& bytes, size_t from, size_t count);
// The 24 superblock field bytes.
Bytes superblock(uint32_t block_size, uint32_t block_count, uint32_t version = 0x00020000);

// One metadata block: a revision, then commits of tags.
class Block {
public:
    Block(uint32_t block_size, uint32_t revision, uint8_t erased = 0xFF);

    Block& tag(uint32_t type, uint32_t id, const Bytes& data);
    // A tag with the deleted length and no data.
    Block& removal(uint32_t type, uint32_t id);
    // Closes the commit with a checksum tag padded to the next 64-byte boundary; with
    // `fcrc` an FCRC tag over the 64 bytes after the commit comes first (disk 2.1).
    Block& commit(bool fcrc = false);
    // Closes the commit with a wrong checksum, as a power cut mid-commit leaves it.
    Block& torn_commit();

    const Bytes& bytes() const { return buf_; }
    size_t end() const { return start_; }

private:
    Block& close(bool fcrc, bool damaged);

    Bytes buf_;
    size_t off_ = 4;
    size_t start_ = 0;
    uint32_t prev_ = 0xFFFFFFFF;
};

class Image {
public:
    Image(uint32_t block_size, uint32_t block_count, uint8_t erased = 0xFF);

    void put(uint32_t block, const Block& b);
    void put_raw(uint32_t block, size_t offset, const Bytes& data);
    // Writes `data` as a CTZ list into `blocks` (list order); returns the head.
    uint32_t put_ctz(const std::vector<uint32_t>& blocks, const Bytes& data);

    const Bytes& bytes() const { return data_; }
    uint32_t block_size() const { return bs_; }

private:
    uint32_t bs_;
    Bytes data_;
};

}  // namespace lfs_fixture
