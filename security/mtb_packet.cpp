/*
 * Serialises the boot and image manifest tables into a bounded buffer, one field at a time.
 * packet_field appends a field either as raw bytes or as a little-endian integer through
 * store_value, and advances `len`. The pack_* helpers list each record's fields in wire order,
 * each with its own message, and stop at the first field that fails. packet_mtb writes the boot
 * table and then the image table. The two signed-part functions reuse the same helpers, so the 48
 * bytes they write match the bytes in the packed tables.
 */
#include "security/mtb_packet.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "app/le_bytes.h"

namespace {

// packet_field copies bytes for kind 1 or less and stores an integer for any larger kind.
constexpr int RAW = 1;
constexpr int INT = 2;

struct field_t {
    const void* source;
    uint32_t width;
    int kind;
    const char* error;  // printed when the field does not fit
};

// Fields are appended in list order. On failure the fields already appended stay in the packet,
// and `len` counts them.
bool pack(buf_info_t* packet, std::initializer_list<field_t> fields)
{
    for (const field_t& f : fields) {
        if (packet_field(f.source, f.width, f.kind, packet) != 0) {
            printf("%s\n", f.error);
            return false;
        }
    }
    return true;
}

bool pack_head(const mtb_head_t& h, buf_info_t* p)
{
    // 16 bytes: the 4-byte magic, then six 2-byte integers.
    return pack(p, {{h.magic, 4, RAW, "ZVTB E error head magic \r"},
                    {&h.version, 2, INT, "ZVTB E error head versio type \r"},
                    {&h.flag, 2, INT, "ZVTB E error head flag \r"},
                    {&h.scn_count, 2, INT, "ZVTB E error head scn_count \r"},
                    {&h.digest_sch, 2, INT, "ZVTB E error head digest_sch \r"},
                    {&h.signature_sch, 2, INT, "ZVTB E error head signature_sch \r"},
                    {&h.size, 2, INT, "ZVTB E error head size \r"}});
}

bool pack_bootimg(const bootimg_t& b, buf_info_t* p)
{
    // 32 bytes: 2 + 2 + 4, the 8-byte name copied raw, then two addresses of 8 bytes each.
    return pack(p, {{&b.index, 2, INT, "ZVTB E error bootimg index \r"},
                    {&b.reserve, 2, INT, "ZVTB E error bootimg reserve \r"},
                    {&b.image_size, 4, INT, "ZVTB E error bootimg image_size \r"},
                    {b.image_name, 8, RAW, "ZVTB E error bootimg image_name \r"},
                    {&b.static_addr, 8, INT, "ZVTB E error bootimg static_addr \r"},
                    {&b.loading_addr, 8, INT, "ZVTB E error bootimg loading_addr \r"}});
}

bool pack_scn_head(const scn_head_t& h, buf_info_t* p)
{
    // 8 bytes. Both type bytes are copied raw, not converted.
    return pack(p, {{&h.father_type, 1, RAW, "ZVTB E error head.type.father_type \r"},
                    {&h.son_type, 1, RAW, "ZVTB E error head.type.son_type \r"},
                    {&h.index, 2, INT, "ZVTB E error  head.index \r"},
                    {&h.size, 4, INT, "ZVTB E error  head.size \r"}});
}

bool pack_key(const process_form_t* form, buf_info_t* p)
{
    // Any key count other than 1 is refused before anything is written.
    if (form->key_num != 1) {
        printf("ZVTB E e key_num:%d \r\n", form->key_num);
        return false;
    }
    if (!pack_scn_head(form->key.head, p)) {
        printf("ZVTB E error packet key_t head \r\n");
        return false;
    }
    return pack(p, {{form->key.key, sizeof(form->key.key), RAW, "ZVTB E error packet key_t key \r"}});
}

bool pack_part(const part_t& part, buf_info_t* p)
{
    if (!pack_scn_head(part.head, p)) {
        printf("ZVTB E error packet part_t head \r\n");
        return false;
    }
    // Each entry is 24 bytes. The loop follows the vector's size, not part_num.
    for (const part_entry_t& e : part.entries) {
        if (!pack(p, {{e.image_name, 8, RAW, "ZVTB E error packet part_t image_name \r"},
                      {&e.part_addr, 8, INT, "ZVTB E error packet part_t part_addr \r"},
                      {&e.part_end, 8, INT, "ZVTB E error packet part_t part_end \r"}}))
            return false;
    }
    return true;
}

bool pack_img(const img_t& img, buf_info_t* p, bool with_signature)
{
    if (!pack_scn_head(img.head, p)) {
        printf("ZVTB E error packet img_t head \r\n");
        return false;
    }
    bool ok = pack(p, {{img.image_name, 8, RAW, "ZVTB E error packet img_t image_name \r"},
                       {&img.static_addr, 8, INT, "ZVTB E error packet img_t static_addr \r"},
                       {&img.loading_addr, 8, INT, "ZVTB E error packet img_t loading_addr \r"},
                       {&img.image_size, 4, INT, "ZVTB E error packet img_t image_size \r"},
                       {img.image_version, 12, RAW, "ZVTB E error packet img_t image_version \r"}});
    // The signature is left out of the signed part, because it covers only the bytes that come
    // before it.
    if (ok && with_signature)
        ok = pack(p, {{img.signature, sizeof(img.signature), RAW, "ZVTB E error img_tmp img_t signature \r"}});
    return ok;
}

bool pack_imgs(const process_form_t* form, buf_info_t* p)
{
    // Bounded by both img_num and the vector's size, so neither can overrun the other.
    for (int i = 0; i < form->img_num && i < static_cast<int>(form->imgs.size()); i++)
        if (!pack_img(form->imgs[static_cast<size_t>(i)], p, true)) return false;
    return true;
}

bool pack_bmtb(const process_form_t* form, buf_info_t* p)
{
    const bmtb_t& b = form->bmtb;
    // The version is checked before any byte is written.
    if (form->version != 1 && form->version != 2) {
        printf("ZVTB E e verison \r\n");
        return false;
    }
    bool v1 = form->version == 1;
    if (!pack_head(b.head, p)) {
        printf(v1 ? "ZVTB E error packet mtbv1 head \r\n" : "ZVTB E error packet mtbv2 head \r\n");
        return false;
    }
    if (!pack_bootimg(b.imginfo, p)) {
        printf(v1 ? "ZVTB E error packet mtbv1 imginfo \r\n" : "ZVTB E error packet mtbv2 imginfo \r\n");
        return false;
    }
    // Only version 1 carries the trust key between the image entry and the signature.
    if (v1 && !pack(p, {{b.trust_key, sizeof(b.trust_key), RAW, "ZVTB E error packet mtbv1 trust_key \r"}}))
        return false;
    return pack(p, {{b.signature, sizeof(b.signature), RAW,
                     v1 ? "ZVTB E error packet mtbv1 signature \r" : "ZVTB E error packet mtbv2 signature \r"}});
}

bool pack_imtb(const process_form_t* form, buf_info_t* p)
{
    bool v1 = form->version == 1;
    if (!pack_head(form->imtb.head, p)) {
        printf(v1 ? "ZVTB E error packet imtbv1 head \r\n" : "ZVTB E error packet imtbv2 head \r\n");
        return false;
    }
    // The OS version text is a raw field of 32 bytes in version 1 and 64 in version 2.
    if (!pack(p, {{form->imtb.os_version, v1 ? 32u : 64u, RAW,
                   v1 ? "ZVTB E error packet imtbv1 os_version \r" : "ZVTB E error packet imtbv2 os_version \r"}}))
        return false;
    // The key section appears only in version 1; version 2 goes straight to the partitions.
    if (v1 && !pack_key(form, p)) {
        printf("ZVTB E error packet imtbv1 scn_key_num \r\n");
        return false;
    }
    if (!pack_part(form->part, p)) {
        printf(v1 ? "ZVTB E error packet imtbv1 scn_part_num \r\n" : "ZVTB E error packet imtbv2 scn_part_num \r\n");
        return false;
    }
    if (!pack_imgs(form, p)) {
        printf(v1 ? "ZVTB E error packet imtbv1 scn_img_num \r\n" : "ZVTB E error packet imtbv2 scn_img_num \r\n");
        return false;
    }
    return true;
}

}  // namespace

int packet_field(const void* source, uint32_t width, int kind, buf_info_t* packet)
{
    // `len` > `size` is tested first, so `size - len` cannot wrap. Example: size 16, len 12, width
    // 8 is refused because 8 > 4.
    if (source == nullptr || packet == nullptr || packet->buf == nullptr || packet->len > packet->size ||
        width > packet->size - packet->len) {
        printf("ZVTB E packet buf out \r\n");
        return -1;
    }
    uint8_t* out = packet->buf + packet->len;
    if (kind <= 1) {
        memcpy(out, source, width);
    } else {
        uint32_t value;
        // Copying into a local avoids any assumption about the alignment of `source`.
        if (width == 2) {
            uint16_t v16;
            memcpy(&v16, source, sizeof(v16));
            value = v16;
        } else if (width == 4) {
            memcpy(&value, source, sizeof(value));
        } else if (width == 8) {
            uint64_t v64;
            memcpy(&v64, source, sizeof(v64));
            // Only the low 32 bits survive, so 0x100000002 is written as 02 00 00 00 00 00 00 00,
            // because store_value zero-extends for width 8.
            value = static_cast<uint32_t>(v64);
        } else {
            printf("ZVTB E err data_size \r\n");
            return -1;
        }
        if (store_value(out, value, static_cast<int>(width)) != 0) {
            printf("ZVTB E error data type \r\n");
            return -1;
        }
    }
    // `len` grows only after the field has been written in full.
    packet->len += width;
    return 0;
}

int packet_mtb(const process_form_t* form, buf_info_t* packet)
{
    // Null arguments return without writing anything.
    if (form == nullptr || packet == nullptr) return -1;
    if (!pack_bmtb(form, packet)) {
        printf("ZVTB E e packet bootmtb \r\n");
        return -1;
    }
    if (!pack_imtb(form, packet)) {
        printf("ZVTB E e packet imgmtb \r\n");
        return -1;
    }
    return 0;
}

bool packet_bmtb_signed_part(const process_form_t* form, buf_info_t* packet)
{
    // The image entry is appended only if the head fitted, so on success exactly 16 + 32 bytes are
    // written.
    return pack_head(form->bmtb.head, packet) && pack_bootimg(form->bmtb.imginfo, packet);
}

bool packet_img_signed_part(const img_t* img, buf_info_t* packet)
{
    return pack_img(*img, packet, false);
}
