/*
 * Builds a signed FOTA package in a caller-supplied buffer. plan_layout places each image's head
 * and aligned payload and checks the 32-bit limits, and plan_package adds the image-manifest tail
 * and the total room. generate_ota_img then writes the header, entries, heads and payloads, signs
 * everything written and appends its digest and the tail. Signing goes through a fota_signer_t
 * that choose_signer sets up once, for either the network service or a local key, and that
 * sign_into uses for every head and for the whole package.
 */
#include "security/fota_package.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "app/byte_cursor.h"
#include "app/common.h"
#include "app/le_bytes.h"
#include "security/crypto_types.h"
#include "security/digest.h"
#include "security/net_sign.h"
#include "security/sign.h"

namespace {

constexpr uint32_t kHeaderFixed = 16;
// Version field lengths indexed by name mode, so name_mode must be 0 or 1 before this array is
// read.
constexpr size_t kVersionField[2] = {32, 64};  // by name mode
constexpr uint32_t kImageNameLen = 8;
constexpr uint32_t kImtbVersionAt = 4;
constexpr uint32_t kImtbSignatureTypeAt = 10;
constexpr uint32_t kImtbCountAt = 20;
// The image manifest's records start at byte 88, 32 bytes each, and its CRC and signature follow
// the last record.
constexpr uint32_t kImtbRecordsAt = 88;
constexpr uint32_t kImtbRecordSize = 32;
constexpr uint16_t kImtbTailVersion = 4;

uint32_t header_length(int name_mode)
{
    return kHeaderFixed + static_cast<uint32_t>(kVersionField[name_mode]);
}

// Where each signed head goes and where the signed part ends.
struct fota_layout_t {
    std::vector<uint32_t> head_at;
    std::vector<uint32_t> payload_at;
    uint32_t signed_size = 0;
};

uint64_t align_up(uint64_t value, uint32_t alignment)
{
    // Rounds up to a multiple: 384 with alignment 4096 gives 4096, and a value already aligned
    // stays as it is.
    return (value + alignment - 1) / alignment * alignment;
}

Status plan_layout(const ota_img_request_t& request, fota_layout_t* layout)
{
    const int name_mode = request.name_mode;
    const uint16_t count = request.count;
    const uint32_t alignment = request.alignment;
    if (name_mode != 0 && name_mode != 1)
        return Status::failure(kFotaBadNameMode, "Name mode " + std::to_string(name_mode) + " is not 0 or 1.");
    if (count > FOTA_MAX_IMAGES)
        return Status::failure(kFotaTooManyImages, "An update holds at most 255 images, not " +
                                                       std::to_string(count) + ".");
    if (alignment == 0)
        return Status::failure(kFotaNoAlignment,
                               "The payload alignment is 0: the misc partition's storage has no erase size.");
    const Status too_large =
        Status::failure(kFotaTooLarge, "The update would be larger than its 32-bit offsets can address.");
    // Heads start after the header and the entry table: name mode 0 with two images gives 16 + 32
    // + 2 * 16 = 80.
    uint64_t at = header_length(name_mode) + static_cast<uint64_t>(FOTA_ENTRY_SIZE) * count;
    for (uint16_t i = 0; i < count; ++i) {
        // Each payload follows its 304-byte head at the next aligned offset: a head at 80 puts its
        // payload at align_up(384, 4096) = 4096. With a 1000-byte payload, the next head is at
        // 5096, straight after it and unaligned, and that head's payload is at 8192.
        const uint64_t payload_at = align_up(at + FOTA_HEAD_SIZE, alignment);
        if (payload_at > UINT32_MAX) return too_large;
        layout->head_at.push_back(static_cast<uint32_t>(at));
        layout->payload_at.push_back(static_cast<uint32_t>(payload_at));
        at = payload_at + request.records[i].payload_size;
    }
    // The whole package, its signature, digest and tail included, keeps 32-bit lengths.
    if (at + FOTA_SIGNATURE_FIELD + MAX_DIGEST_SIZE + sizeof(imtb_tail_t::bytes) > UINT32_MAX) return too_large;
    // signed_size is the end of the last payload, where the package signature starts.
    layout->signed_size = static_cast<uint32_t>(at);
    return Status::success();
}

// The layout, the manifest tail and the room they need (the digest at its largest).
Status plan_package(const ota_img_request_t& request, fota_layout_t* layout, imtb_tail_t* tail, uint64_t* room)
{
    Status st = plan_layout(request, layout);
    if (st) st = read_imtb_tail(request.image_manifest, request.image_manifest_size, tail);
    // The room counts the digest at 64 bytes because its real length is only known after hashing;
    // an absent tail adds 0.
    if (st) *room = static_cast<uint64_t>(layout->signed_size) + FOTA_SIGNATURE_FIELD + MAX_DIGEST_SIZE + tail->length;
    return st;
}

// How the package is signed: through the service with a key serial number, else with
// a key record.
struct fota_signer_t {
    const sign_key_t* key = nullptr;
    const char* key_sn = nullptr;
    int digest_type = DIGEST_NONE;
    int signature_type = SIGNATURE_NONE;
};

// Signs `data` into the zeroed 256-byte `field`.
bool sign_into(const fota_signer_t& s, const uint8_t* data, uint32_t len, uint8_t* field, const char* net_failure)
{
    // The signature goes to a local buffer of the field's size first and is copied only after its
    // length is checked.
    uint8_t sig[FOTA_SIGNATURE_FIELD];
    if (s.key_sn != nullptr) {
        const int got = net_sign(data, static_cast<int>(len), s.key_sn, sig, sizeof(sig));
        // The service's signature must have exactly the scheme's size; no reply, an error or any
        // other length counts as failure.
        if (got <= 0 || static_cast<uint32_t>(got) != get_signature_size(s.signature_type)) {
            printf("%s\n", net_failure);
            return false;
        }
        memcpy(field, sig, static_cast<size_t>(got));
        return true;
    }
    uint32_t sig_len = 0;
    // The local key signs through key_ref_of with the digest and signature types choose_signer
    // copied from the key.
    if (sign_data(key_ref_of(*s.key, s.digest_type, s.signature_type), data, len, sig, &sig_len) != 0 ||
        sig_len > FOTA_SIGNATURE_FIELD)
        return false;
    memcpy(field, sig, sig_len);
    return true;
}

bool choose_signer(const sign_key_t* key, const char* key_sn, fota_signer_t* s)
{
    if (key_sn != nullptr) {
        printf("ota g_net_pubkey_hex_str_len:%d\n", g_net_pubkey_hex_str_len);
        // With a serial number, the digest and signature types come from the service's scheme
        // rather than from a key record.
        get_net_sign_scheme(&s->digest_type, &s->signature_type);
        s->key_sn = key_sn;
        // Without the service's key a wrong signature would be stored unnoticed.
        if (!net_sign_pubkey_held()) {
            printf("The signing service's public key is not known, so its signatures can't be checked.\n");
            return false;
        }
        // A scheme without a signature type cannot sign.
        return s->signature_type != SIGNATURE_NONE;
    }
    if (key == nullptr) return false;
    s->key = key;
    s->digest_type = key->digest_type;
    s->signature_type = key->signature_type;
    return true;
}

// Bytes 8 to 11 are left for the signed size, which is written after the heads; bytes 13 to 15 and
// the rest of the version field rely on the buffer arriving zeroed.
void write_header(uint8_t* out, uint16_t count, const fota_signer_t& s, int name_mode, const char* version)
{
    out[0] = FOTA_MAGIC[0];
    out[1] = FOTA_MAGIC[1];
    out[2] = FOTA_MAGIC[2];
    out[3] = FOTA_MAGIC[3];
    out[4] = static_cast<uint8_t>(name_mode);
    out[5] = static_cast<uint8_t>(count);
    out[6] = static_cast<uint8_t>(s.digest_type);
    out[7] = static_cast<uint8_t>(s.signature_type);
    out[12] = static_cast<uint8_t>(header_length(name_mode));
    // The version is copied without its NUL; the length check in generate_ota_img and the zeroed
    // field keep it terminated.
    memcpy(out + kHeaderFixed, version, strlen(version));
}

void copy_name(uint8_t* out, const char* name)
{
    // At most 8 bytes: an 8-character name fills the field without a terminator, and longer names
    // are cut.
    memcpy(out, name, strnlen(name, kImageNameLen));
}

void write_entry(uint8_t* out, const fota_img_t& r, uint32_t head_at)
{
    copy_name(out, r.name);
    put_le32(out + 8, head_at);
    // A full image gives 0x10 and a differential one 0x18.
    out[12] = static_cast<uint8_t>(r.kind * 8 + 0x10);
    out[13] = r.car;
    // Storage type goes in the low nibble and instance in the high one; instance bits above the
    // fourth are lost in the cast to a byte.
    out[14] = static_cast<uint8_t>((r.storage_type & 0x0F) | (r.storage_instance << 4));
    out[15] = static_cast<uint8_t>(r.storage_area & 0x0F);
}

bool write_head(uint8_t* head, const fota_img_t& r, uint16_t index, const fota_signer_t& s)
{
    head[0] = 0;  // father_type
    head[1] = 0;  // son_type
    put_le16(head + 2, index);
    put_le32(head + 4, FOTA_HEAD_SIZE);
    copy_name(head + 8, r.name);
    put_le64(head + 16, r.address);
    put_le64(head + 24, r.load_address);
    put_le32(head + 32, r.image_size);
    head[36] = '0';  // image_version
    // The signature covers the first 48 head bytes followed by the digest of the final new image,
    // not of the payload, so a differential head still signs the final image.
    uint8_t signed_part[FOTA_HEAD_SIGNED + MAX_DIGEST_SIZE];
    uint32_t digest_len = 0;
    memcpy(signed_part, head, FOTA_HEAD_SIGNED);
    if (calc_digest(s.digest_type, r.image, r.image_size, signed_part + FOTA_HEAD_SIGNED, &digest_len) != 0)
        return false;
    // The signature lands at head byte 48, within the remaining 256 bytes of the head that the
    // caller zeroed.
    return sign_into(s, signed_part, FOTA_HEAD_SIGNED + digest_len, head + FOTA_HEAD_SIGNED, "sign via net failed!");
}

}  // namespace

Status read_imtb_tail(const uint8_t* imtb, size_t len, imtb_tail_t* out)
{
    *out = imtb_tail_t();
    ByteCursor c(imtb, len);
    c.seek(kImtbVersionAt);
    // A cursor that cannot read the version, as with null or too few bytes, gives no tail rather
    // than an error.
    if (c.u16le() != kImtbTailVersion || !c.ok()) return Status::success();
    c.seek(kImtbSignatureTypeAt);
    // The signature length follows from the manifest's own signature type at byte 10.
    const uint32_t sig_len = get_signature_size(c.u16le());
    c.seek(kImtbCountAt);
    const uint32_t parts = c.u16le();
    // With 3 partitions the CRC sits at 88 + 3 * 32 = 184, and it is taken together with the
    // signature as one run of 4 + sig_len bytes.
    const uint64_t crc_at = kImtbRecordsAt + static_cast<uint64_t>(kImtbRecordSize) * parts;
    const uint8_t* crc_and_sig = c.seek(static_cast<size_t>(crc_at)) ? c.take(4 + sig_len) : nullptr;
    if (crc_and_sig == nullptr)
        return Status::failure(kFotaBadManifest,
                               "The imtb image of version 4 is too short for the " + std::to_string(parts) +
                                   " partitions and the signature it names.");
    memcpy(out->bytes, crc_and_sig, 4 + sig_len);
    // A fresh CRC-32 of the copied CRC and signature is appended big-endian, so a 256-byte
    // signature gives a tail of 4 + 256 + 4 = 264 bytes.
    put_be32(out->bytes + 4 + sig_len, calc_crc32(out->bytes, 4 + sig_len));
    out->length = 4 + sig_len + 4;
    out->present = true;
    return Status::success();
}

Status fota_package_room(const ota_img_request_t& request, uint64_t* room)
{
    fota_layout_t layout;
    imtb_tail_t tail;
    return plan_package(request, &layout, &tail, room);
}

int generate_ota_img(const ota_img_request_t& request, uint8_t* out, size_t out_capacity, uint32_t* package_length)
{
    const uint16_t count = request.count;
    const int name_mode = request.name_mode;
    const char* version = request.version_text;
    // A package with no images (count 0) is refused here, before any layout.
    if (version == nullptr || request.records == nullptr || count == 0 || out == nullptr || package_length == nullptr)
        return kFotaFailed;
    fota_signer_t signer;
    if (!choose_signer(request.key, request.key_serial_number, &signer)) return kFotaFailed;
    // The service address is set, or cleared so the service's default applies, before the checks
    // below and even when a local key signs.
    if (request.service_url != nullptr)
        set_net_sign_url(request.service_url);
    else
        g_net_sign_url = nullptr;

    // Checked before kVersionField is indexed on the next line.
    if (name_mode != 0 && name_mode != 1) return kFotaBadNameMode;
    // The version must leave room for a NUL in its field: 32 characters are rejected under name
    // mode 0.
    if (strlen(version) >= kVersionField[name_mode])
        return name_mode == 0 ? kFotaVersionTooLong : kFotaVersionTooLongWide;
    uint64_t room = 0;
    fota_layout_t layout;
    imtb_tail_t tail;
    Status st = plan_package(request, &layout, &tail, &room);
    if (!st) return st.code;
    // The buffer must hold the room planned with the largest digest, even when the real digest is
    // shorter.
    if (room > out_capacity) return kFotaNoRoom;

    write_header(out, count, signer, name_mode, version);
    const uint32_t entries_at = header_length(name_mode);
    for (uint16_t i = 0; i < count; ++i) {
        const fota_img_t& r = request.records[i];
        write_entry(out + entries_at + FOTA_ENTRY_SIZE * i, r, layout.head_at[i]);
        // The head is zeroed so its unwritten bytes and the unused end of its signature field are
        // 0.
        memset(out + layout.head_at[i], 0, FOTA_HEAD_SIZE);
        if (!write_head(out + layout.head_at[i], r, i, signer)) return kFotaFailed;
        if (r.payload_size != 0) memcpy(out + layout.payload_at[i], r.payload, r.payload_size);
    }
    const uint32_t signed_size = layout.signed_size;
    // The signed size goes into the header before the package signature is made, because that
    // signature covers the header.
    put_le32(out + 8, signed_size);

    uint8_t* seal = out + signed_size;
    memset(seal, 0, FOTA_SIGNATURE_FIELD);
    // The signature covers every byte before it: header, entries, heads, payloads and the zero
    // gaps between them.
    if (!sign_into(signer, out, signed_size, seal, "total sign via net failed!")) return kFotaFailed;
    uint32_t digest_len = 0;
    // The digest of the same signed bytes follows the 256-byte signature field.
    if (calc_digest(signer.digest_type, out, signed_size, seal + FOTA_SIGNATURE_FIELD, &digest_len) != 0)
        return kFotaFailed;
    // The length uses the real digest length, for example 32 bytes for SHA-256, so it can be
    // shorter than the planned room.
    uint32_t length = signed_size + FOTA_SIGNATURE_FIELD + digest_len;
    if (tail.present) {
        memcpy(out + length, tail.bytes, tail.length);
        length += tail.length;
    }
    *package_length = length;
    return 0;
}
