/*
 * Reads and checks PACK containers and plain back-to-back images, and computes header sizes,
 * padding and the header checksum. read_pack_container reads the magic, version and header size,
 * then either the version-1 index of offsets and sizes or the fixed version-2 header with names,
 * preload sizes, checksum, MD5 and signature area. Every entry must lie behind the header and
 * inside the file, and version-2 containers then have their checksum and MD5 verified.
 * read_plain_pack instead walks images placed end to end, each recording its own size.
 */
#include "image/pack_container.h"

#include <cstring>

#include "app/byte_cursor.h"
#include "security/crypto_types.h"
#include "security/digest.h"

namespace {

std::string at_image(size_t i, const char* what)
{
    return "image " + std::to_string(i) + " " + what;
}

// The entry's image must lie behind the header and inside the file.
Status check_place(const pack_img_info_t& img, size_t i, uint32_t head_size, size_t len)
{
    if (img.offset < head_size) return Status::failure(-1, at_image(i, "starts inside the header"));
    // The sum is taken in 64 bits, so an offset near 4 GiB plus a size cannot wrap past the check.
    if (static_cast<uint64_t>(img.offset) + img.size > len) return Status::failure(-1, at_image(i, "runs past the end of the file"));
    return Status::success();
}

Status read_small_entries(ByteCursor& c, uint32_t count, size_t len, pack_container_t* out)
{
    for (uint32_t i = 0; i < count; ++i) {
        pack_img_info_t img;
        // Version-1 entries hold only an offset and a size, and they are placed against the header
        // size read from the file, which was already matched to the count.
        img.offset = c.u32le();
        img.size = c.u32le();
        if (!c.ok()) return Status::failure(-1, "the index is cut short");
        Status placed = check_place(img, i, out->head_size, len);
        if (!placed) return placed;
        out->images.push_back(img);
    }
    return Status::success();
}

Status read_entries(ByteCursor& c, uint32_t count, size_t len, pack_container_t* out)
{
    for (uint32_t i = 0; i < count; ++i) {
        pack_img_info_t img;
        const uint8_t* name = c.take(PACK_NAME_SIZE);
        img.preload_size = c.u32le();
        img.offset = c.u32le();
        img.size = c.u32le();
        if (!c.ok()) return Status::failure(-1, "the header is cut short");
        // The name field must hold a 0x00 within its fixed size before it is read as a C string.
        if (memchr(name, 0, PACK_NAME_SIZE) == nullptr) return Status::failure(-1, at_image(i, "has no name end"));
        img.name = reinterpret_cast<const char*>(name);
        Status placed = check_place(img, i, PACK_HEAD_SIZE, len);
        if (!placed) return placed;
        out->images.push_back(img);
    }
    return Status::success();
}

Status check_sums(const uint8_t* data, const pack_container_t& pack)
{
    if (pack_header_checksum(data) != pack.checksum) return Status::failure(-1, "the header checksum does not match");
    const pack_img_info_t& last = pack.images.back();
    // Every entry already lies inside the data, so the range from the header's end to the end of
    // the last index entry is readable.
    uint64_t end = static_cast<uint64_t>(last.offset) + last.size;
    uint8_t md5[MAX_DIGEST_SIZE];
    if (calc_digest(DIGEST_MD5, data + PACK_HEAD_SIZE, static_cast<uint32_t>(end - PACK_HEAD_SIZE), md5, nullptr) != 0 ||
        memcmp(md5, pack.md5, PACK_MD5_SIZE) != 0)
        return Status::failure(-1, "the MD5 of the images does not match");
    return Status::success();
}

}  // namespace

uint32_t pack_head_size(int head_version, size_t count)
{
    // Version-2 headers have a fixed size, while version 1 grows by one entry per image.
    if (head_version >= 2) return PACK_HEAD_SIZE;
    return PACK_SMALL_HEAD_BASE + PACK_SMALL_ENTRY_SIZE * static_cast<uint32_t>(count);
}

uint64_t pack_padded_size(uint64_t len, uint32_t align)
{
    // Rounds up to a multiple of align: 1000 with align 512 gives 1024.
    return (len + align - 1) / align * align;
}

uint32_t pack_header_checksum(const uint8_t* header)
{
    uint32_t sum = 0;
    for (size_t i = 0; i < PACK_HEAD_SIZE; ++i) {
        // The checksum field and the signature area count as zero, so storing the checksum or
        // adding the signature leaves the sum unchanged.
        bool zeroed = (i >= PACK_CHECKSUM_AT && i < PACK_CHECKSUM_AT + 4) ||
                      (i >= PACK_SIGNATURE_AT && i < PACK_SIGNATURE_AT + PACK_SIGNATURE_AREA);
        if (!zeroed) sum += header[i];
    }
    return sum;
}

Status read_pack_container(const uint8_t* data, size_t len, pack_container_t* out)
{
    *out = pack_container_t();
    ByteCursor c(data, len);
    const uint8_t* magic = c.take(sizeof(PACK_MAGIC));
    out->head_version = c.u16le();
    out->head_size = c.u16le();
    if (!c.ok() || memcmp(magic, PACK_MAGIC, sizeof(PACK_MAGIC)) != 0)
        return Status::failure(-1, "there is no PACK header");
    if (out->head_version < 2) {
        uint32_t count = c.u32le();
        // The version-1 header size must equal the size that count entries need.
        if (!c.ok() || count == 0 || count > PACK_SMALL_MAX_IMAGES || out->head_size != pack_head_size(1, count))
            return Status::failure(-1, "the index size does not match its image count");
        return read_small_entries(c, count, len, out);
    }
    out->checksum = c.u32le();
    uint32_t count = c.u32le();
    c.copy(out->md5, PACK_MD5_SIZE);
    out->digest_type = c.u16le();
    out->signature_type = c.u16le();
    const uint8_t* area = c.take(PACK_SIGNATURE_AREA);
    // len is checked against the full header, so the checksum and the MD5 read only inside the
    // data.
    if (!c.ok() || len < PACK_HEAD_SIZE) return Status::failure(-1, "the header is cut short");
    if (out->head_size != PACK_HEAD_SIZE) return Status::failure(-1, "the header size is not 1024");
    if (count == 0 || count > PACK_MAX_IMAGES) return Status::failure(-1, "the image count is not 1 to 15");
    out->signature_area.assign(area, area + PACK_SIGNATURE_AREA);
    Status entries = read_entries(c, count, len, out);
    if (!entries) return entries;
    // Checksums are verified only for version-2 containers, after every entry has been placed.
    return check_sums(data, *out);
}

Status read_plain_pack(const uint8_t* data, size_t len, size_t count, std::vector<plain_pack_item_t>* out)
{
    out->clear();
    ByteCursor c(data, len);
    for (size_t i = 0; i < count; ++i) {
        plain_pack_item_t item;
        item.offset = c.pos();
        // Each image carries its own size word at PLAIN_PACK_SIZE_AT.
        ByteCursor image = c.sub(PLAIN_PACK_SIZE_AT + 4);
        image.skip(PLAIN_PACK_SIZE_AT);
        item.size = image.u32le();
        if (!c.ok()) return Status::failure(-1, at_image(i, "is cut short before its size word"));
        // A size must cover at least its own size word, so each image moves the walk forward, and
        // the next image starts where this one ends: sizes 100 and 50 in 150 bytes give offsets 0
        // and 100.
        if (item.size < PLAIN_PACK_SIZE_AT + 4 || static_cast<uint64_t>(item.offset) + item.size > len ||
            !c.seek(item.offset + item.size))
            return Status::failure(-1, at_image(i, "records a size that does not fit the file"));
        out->push_back(item);
    }
    // The count images must fill the data exactly.
    if (!c.at_end()) return Status::failure(-1, "bytes follow the last image");
    return Status::success();
}
