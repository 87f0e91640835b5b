/*
 * Builds file-system image bytes by hand for the lfs tests. A Block starts with a little-endian
 * revision and grows by tags; each tag is stored big-endian, XORed with the tag before it, and
 * followed by its data. commit or torn_commit closes the run with a CRC tag and moves on to the
 * next 64-byte boundary. An Image is a run of erased blocks; whole Blocks, raw bytes at an offset,
 * and files laid out by put_ctz are copied into it.
 */
#include "lfs_fixture.h"

#include <algorithm>
#include <cstring>

namespace lfs_fixture {

namespace {

void put_le(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void put_be(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// The type sits above bit 20, the id in bits 10 to 19 and the length in bits 0 to 9; type 0x201,
// id 1 and length 5 give 0x20100405.
uint32_t mktag(uint32_t type, uint32_t id, uint32_t len)
{
    return type << 20 | id << 10 | len;
}

}  // namespace

// A bitwise reflected CRC-32 with polynomial 0xEDB88320 and no final inversion. Callers seed it
// with 0xFFFFFFFF, and the result can be passed back as the state to continue over more bytes.
uint32_t crc(uint32_t state, const uint8_t* data, size_t size)
{
    for (size_t i = 0; i < size; ++i) {
        state ^= data[i];
        for (int bit = 0; bit < 8; ++bit) state = (state >> 1) ^ (state & 1 ? 0xEDB88320u : 0);
    }
    return state;
}

// Each word becomes four little-endian bytes: {1, 0x0A0B} gives 01 00 00 00 0B 0A 00 00.
Bytes le32s(std::initializer_list<uint32_t> words)
{
    Bytes out(4 * words.size());
    size_t i = 0;
    for (uint32_t w : words) put_le(&out[4 * i++], w);
    return out;
}

Bytes text(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

// Two lowercase digits per byte, high nibble first, so 0xA5 becomes a5.
std::string hex(const Bytes& bytes, size_t from, size_t count)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = from; i < from + count; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

// Six little-endian words in this order, the last three of them fixed.
Bytes superblock(uint32_t block_size, uint32_t block_count, uint32_t version)
{
    return le32s({version, block_size, block_count, 255, 0x7FFFFFFF, 1022});
}

Block::Block(uint32_t block_size, uint32_t revision, uint8_t erased) : buf_(block_size, erased)
{
    put_le(buf_.data(), revision);
}

Block& Block::tag(uint32_t type, uint32_t id, const Bytes& data)
{
    const uint32_t t = mktag(type, id, static_cast<uint32_t>(data.size()));
    // Because of the XOR with the previous tag, each tag can only be read once the tag before it
    // has been read.
    put_be(&buf_[off_], t ^ prev_);
    std::copy(data.begin(), data.end(), buf_.begin() + static_cast<long>(off_ + 4));
    off_ += 4 + data.size();
    prev_ = t;
    return *this;
}

Block& Block::removal(uint32_t type, uint32_t id)
{
    // A removal is a tag whose length is kDeleted, with no data after it.
    const uint32_t t = mktag(type, id, kDeleted);
    put_be(&buf_[off_], t ^ prev_);
    off_ += 4;
    prev_ = t;
    return *this;
}

Block& Block::commit(bool fcrc)
{
    return close(fcrc, false);
}

Block& Block::torn_commit()
{
    return close(false, true);
}

Block& Block::close(bool fcrc, bool damaged)
{
    // The room kept for the closing tags: 8 bytes for the CRC tag and its checksum, or 20 when a
    // 12-byte tag holding a length and a CRC comes first.
    const size_t room = fcrc ? 20 : 8;
    // Rounded up to a multiple of 64 and capped at the block size. With off_ 40 and no extra tag,
    // 48 rounds to 64; with off_ 50 and the extra tag, 70 rounds to 128.
    const size_t end = std::min(buf_.size(), (off_ + room + 63) / 64 * 64);
    if (fcrc) {
        // The extra tag records the CRC of the 64 bytes that follow the commit's end.
        Bytes after(buf_.begin() + static_cast<long>(end), buf_.begin() + static_cast<long>(end + 64));
        tag(0x5FF, kNoId, le32s({64, crc(0xFFFFFFFF, after.data(), after.size())}));
    }
    const uint8_t next = end < buf_.size() ? buf_[end] : 0xFF;
    // The low type bit is the inverse of the top bit of the first byte after the end. The length
    // runs from after this tag to the end, so off_ 40 with end 64 gives 20.
    const uint32_t t = mktag(0x500 | ((~next >> 7) & 1u), kNoId, static_cast<uint32_t>(end - (off_ + 4)));
    put_be(&buf_[off_], t ^ prev_);
    // The checksum covers everything from the commit's start through this tag; a torn commit
    // stores its complement, so the check fails.
    uint32_t sum = crc(0xFFFFFFFF, &buf_[start_], off_ + 4 - start_);
    put_le(&buf_[off_ + 4], damaged ? ~sum : sum);
    // The low type bit is carried into bit 31 of the state that the next commit's first tag is
    // XORed with.
    prev_ = t ^ (((t >> 20) & 1u) << 31);
    // The next commit begins at the padded end.
    off_ = start_ = end;
    return *this;
}

Image::Image(uint32_t block_size, uint32_t block_count, uint8_t erased)
    : bs_(block_size), data_(static_cast<size_t>(block_size) * block_count, erased)
{
}

void Image::put(uint32_t block, const Block& b)
{
    std::copy(b.bytes().begin(), b.bytes().end(), data_.begin() + static_cast<long>(block) * bs_);
}

void Image::put_raw(uint32_t block, size_t offset, const Bytes& data)
{
    std::copy(data.begin(), data.end(), data_.begin() + static_cast<long>(block * bs_ + offset));
}

uint32_t Image::put_ctz(const std::vector<uint32_t>& blocks, const Bytes& data)
{
    size_t done = 0;
    for (size_t i = 0; i < blocks.size(); ++i) {
        uint8_t* b = &data_[static_cast<size_t>(blocks[i]) * bs_];
        // Block i starts with one pointer per trailing zero bit of i, and one more.
        size_t pointers = 0;
        // Block 4 has two trailing zero bits, so it gets three pointers, to blocks 3, 2 and 0.
        // Block 1 gets one pointer, to block 0, and block 0 gets none.
        if (i > 0) {
            while (((i >> pointers) & 1) == 0) ++pointers;
            ++pointers;
        }
        for (size_t k = 0; k < pointers; ++k) put_le(b + 4 * k, blocks[i - (size_t(1) << k)]);
        // The rest of each block takes data, so the last block may hold less than a full block.
        const size_t take = std::min(bs_ - 4 * pointers, data.size() - done);
        memcpy(b + 4 * pointers, data.data() + done, take);
        done += take;
    }
    // Returns the last block, the one from which the whole list is reached.
    return blocks.back();
}

}  // namespace lfs_fixture
