/*
 * Writes and reads PKLT records, each a fixed-size head followed by stored_size payload bytes. The
 * head carries the magic at offset 16 and little-endian fields after it, the run address split
 * into a high and a low 32-bit word. pklt_walk follows the chain through each head's next
 * distance, which is counted from the end of the head, until a record whose next is 0.
 */
#include "image/pklt_record.h"

#include <cstring>
#include <string>

#include "app/byte_cursor.h"
#include "app/le_bytes.h"

void pklt_write_head(uint8_t head[PKLT_HEAD_SIZE], const uint8_t* image, uint16_t routine, uint32_t plain_size,
                     uint32_t stored_size, uint32_t next, uint64_t run_address)
{
    // The head starts as a copy of the image's first bytes, so every byte the fields below don't
    // overwrite keeps the image's value.
    memcpy(head, image, PKLT_HEAD_SIZE);
    memcpy(head + 16, PKLT_MAGIC, sizeof(PKLT_MAGIC));
    put_le16(head + 20, routine);
    put_le16(head + 22, PKLT_VERSION);
    put_le32(head + 24, plain_size);
    put_le32(head + 28, stored_size);
    put_le32(head + 32, next);
    put_le32(head + 36, static_cast<uint32_t>(run_address >> 32));
    put_le32(head + 40, static_cast<uint32_t>(run_address));
}

// Padding up to the next multiple of align: a record of 100 bytes with align 16 gives 12, but one
// already aligned, such as 96, gives a whole 16 rather than 0.
size_t pklt_fill(size_t record_len, size_t align)
{
    return align - record_len % align;
}

Status pklt_walk(const uint8_t* data, size_t len, size_t max_records, std::vector<pklt_record_t>* out)
{
    // out is cleared first, so after a failure it holds the records read before it.
    out->clear();
    ByteCursor file(data, len);
    for (;;) {
        const std::string at = "record " + std::to_string(out->size()) + ": ";
        if (out->size() == max_records) return Status::failure(-1, at + "more records than images");
        pklt_record_t r;
        r.offset = file.pos();
        r.head = file.take(PKLT_HEAD_SIZE);
        if (r.head == nullptr) return Status::failure(-1, at + "the file ends inside its header");
        ByteCursor head(r.head, PKLT_HEAD_SIZE);
        head.skip(16);
        const uint8_t* magic = head.take(sizeof(PKLT_MAGIC));
        if (memcmp(magic, PKLT_MAGIC, sizeof(PKLT_MAGIC)) != 0) return Status::failure(-1, "Can't find magic.");
        r.routine = head.u16le();
        r.version = head.u16le();
        r.plain_size = head.u32le();
        r.stored_size = head.u32le();
        r.next = head.u32le();
        // The high word comes first, matching pklt_write_head.
        r.run_address = static_cast<uint64_t>(head.u32le()) << 32;
        r.run_address |= head.u32le();
        r.payload = file.take(r.stored_size);
        if (r.payload == nullptr) return Status::failure(-1, at + "its payload runs past the end of the file");
        out->push_back(r);
        if (r.next == 0) return Status::success();
        // next must reach past the payload and stay within the file. With stored_size 100 and next
        // 128, the 28-byte gap must fit in what remains. The subtraction is made only after next
        // >= stored_size, so it cannot wrap.
        if (r.next < r.stored_size || r.next - r.stored_size > file.remaining() ||
            !file.seek(r.offset + PKLT_HEAD_SIZE + r.next))
            return Status::failure(-1, at + "the next record lies outside the file");
    }
}
