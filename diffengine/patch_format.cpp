/*
 * Encodes and decodes the patch records field by field at fixed little-endian offsets, and
 * provides the CRC-16 and the 64-bit sign-magnitude values. The CRC uses a slice-by-eight table
 * that is built once, on the first call. The decoders read every field through the ByteCursor and
 * check its state only once, after the last field.
 */
#include "diffengine/patch_format.h"

#include <cstring>

#include "app/le_bytes.h"

const char kDiffMagic[8] = {'Z', 'E', 'V', 'O', 'D', 'I', 'F', 'F'};

namespace {

// CRC-16/ARC, reflected polynomial 0xA001, eight bytes a step: v[k][b] is what byte b
// followed by k zero bytes does to the register.
struct crc16_table_t {
    uint16_t v[8][256];
    crc16_table_t()
    {
        for (unsigned i = 0; i < 256; ++i) {
            uint16_t c = static_cast<uint16_t>(i);
            // Runs eight bitwise shift-and-xor steps on byte i, so v[0][i] is the ordinary
            // one-byte table entry.
            for (int k = 0; k < 8; ++k) c = (c & 1) ? static_cast<uint16_t>((c >> 1) ^ 0xA001) : static_cast<uint16_t>(c >> 1);
            v[0][i] = c;
        }
        // Each later table row feeds one more zero byte through the row before it, so v[k] can be
        // applied k bytes early.
        for (int k = 1; k < 8; ++k)
            for (unsigned i = 0; i < 256; ++i)
                v[k][i] = static_cast<uint16_t>((v[k - 1][i] >> 8) ^ v[0][v[k - 1][i] & 0xFF]);
    }
};

}  // namespace

uint16_t diff_crc16(uint16_t init, const uint8_t* data, uint64_t len)
{
    // A function-local static, so the table is built on the first call and reused by every later
    // call.
    static const crc16_table_t table;
    const auto& v = table.v;
    uint16_t crc = init;
    uint64_t i = 0;
    // Processes eight bytes per step. Only b[0] and b[1] are mixed with the 16-bit register; the
    // other six bytes index their rows directly.
    for (; i + 8 <= len; i += 8) {
        const uint8_t* b = data + i;
        crc = static_cast<uint16_t>(v[7][(crc ^ b[0]) & 0xFF] ^ v[6][((crc >> 8) ^ b[1]) & 0xFF] ^ v[5][b[2]] ^
                                    v[4][b[3]] ^ v[3][b[4]] ^ v[2][b[5]] ^ v[1][b[6]] ^ v[0][b[7]]);
    }
    // Handles the tail of fewer than eight bytes one byte at a time; for example, len 19 takes two
    // eight-byte steps and then 3 single-byte steps.
    for (; i < len; ++i) crc = static_cast<uint16_t>((crc >> 8) ^ v[0][(crc ^ data[i]) & 0xFF]);
    return crc;
}

void smag64_put(int64_t value, uint8_t* out)
{
    // The magnitude is negated in unsigned arithmetic, so no signed negation takes place.
    uint64_t mag = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(mag >> (8 * i));
    // The sign lives in the top bit of the last byte; for example, -5 is written as 05 00 00 00 00
    // 00 00 80.
    if (value < 0) out[7] |= 0x80;
}

int64_t smag64_get(ByteCursor& in)
{
    const uint64_t raw = in.u64le();
    // Masks off the sign bit, so the raw value 0x8000000000000005 decodes to -5.
    const int64_t magnitude = static_cast<int64_t>(raw & 0x7FFFFFFFFFFFFFFFull);
    return (raw >> 63) != 0 ? -magnitude : magnitude;
}

// The offsets run 8 + 1 + 2 + 1 + 4 + 2 + 4 + 2 + 2 + 4 + 4 + 4, ending at byte 38, which is
// kDiffHdrLen.
void diff_hdr_encode(const diff_hdr_t& h, uint8_t* out)
{
    memcpy(out, h.magic, 8);
    out[8] = h.version;
    put_le16(out + 9, h.dhlen);
    out[11] = h.piece_sum;
    put_le32(out + 12, h.old_size);
    put_le16(out + 16, h.oldimg_check);
    put_le32(out + 18, h.new_size);
    put_le16(out + 22, h.newimg_check);
    put_le16(out + 24, h.flash_sector);
    put_le32(out + 26, h.flash_buf);
    put_le32(out + 30, h.ram_buf);
    put_le32(out + 34, h.pair_offset);
}

bool diff_hdr_decode(ByteCursor& in, diff_hdr_t* h)
{
    in.copy(h->magic, 8);
    h->version = in.u8();
    h->dhlen = in.u16le();
    h->piece_sum = in.u8();
    h->old_size = in.u32le();
    h->oldimg_check = in.u16le();
    h->new_size = in.u32le();
    h->newimg_check = in.u16le();
    h->flash_sector = in.u16le();
    h->flash_buf = in.u32le();
    h->ram_buf = in.u32le();
    h->pair_offset = in.u32le();
    return in.ok();
}

// The entry is 1 + 4 + 4 + 4 + 1 = 14 bytes, which is kPairLen.
void pair_encode(const pair_t& p, uint8_t* out)
{
    out[0] = p.type;
    put_le32(out + 1, p.p_size);
    put_le32(out + 5, p.raw_size);
    put_le32(out + 9, p.p_offset);
    out[13] = p.img_sum_sub;
}

bool pair_decode(ByteCursor& in, pair_t* p)
{
    p->type = in.u8();
    p->p_size = in.u32le();
    p->raw_size = in.u32le();
    p->p_offset = in.u32le();
    p->img_sum_sub = in.u8();
    return in.ok();
}

// The sub-image record is 2 + 4 + 4 = 10 bytes, which is kPairPimgLen.
void pair_pimg_encode(const pair_pimg_t& p, uint8_t* out)
{
    put_le16(out, p.img_check);
    put_le32(out + 2, p.pimg_size);
    put_le32(out + 6, p.pimg_offset);
}

bool pair_pimg_decode(ByteCursor& in, pair_pimg_t* p)
{
    p->img_check = in.u16le();
    p->pimg_size = in.u32le();
    p->pimg_offset = in.u32le();
    return in.ok();
}
