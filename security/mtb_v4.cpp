/*
 * Builds the version-4 manifest tables into caller buffers: the trust-boot block of one image, the
 * boot MTB for the partition named "boot", and the image MTB listing the partitions. Each
 * trust-boot block is a 64-byte head from write_block_head, and its signed data is that head
 * followed by the image digest in a scratch buffer. Only the head and the signature are copied
 * out, so the digest never reaches the output. The image MTB instead signs its head, name text and
 * 32-byte partition records, and puts a CRC-32 between them and the signature. Both tables sign
 * through sign_table, whose path depends on whether a URL is given.
 */
#include "security/mtb_v4.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "app/common.h"
#include "security/crypto_types.h"
#include "security/digest.h"
#include "app/le_bytes.h"
#include "security/mtb_sign.h"
#include "security/net_sign.h"
#include "security/rsa.h"
#include "security/sign.h"

namespace {

// Son type written at byte 17 of the boot MTB's block; the single-image block writes 0 there.
constexpr uint8_t SON_BOOT = 0x30;

// Where a partition starts within its storage, and where it runs from; false (with a
// message) when the addresses lie below the storage's bases or beyond 32 bits.
bool storage_offsets(const partition_cfg_t& part, uint32_t* offset, uint32_t* run_offset)
{
    const storage_info_t& st = part.storage;
    // The offset is the distance above the storage's base address and must fit 32 bits, e.g.
    // address 0x10008000 with base 0x10000000 gives 0x8000.
    bool ok = part.address >= st.base_address && part.address - st.base_address <= UINT32_MAX;
    if (ok) *offset = static_cast<uint32_t>(part.address - st.base_address);
    // Callers that need only the storage offset pass null and skip the run checks entirely.
    if (ok && run_offset != nullptr) {
        // A partition that runs in place, with a load address equal to its address, reuses the
        // storage offset instead of measuring from the run base.
        if (part.load_addr == part.address) {
            *run_offset = *offset;
        } else {
            // Otherwise the run offset is measured from run_base_address under the same range
            // rule.
            ok = part.load_addr >= st.run_base_address && part.load_addr - st.run_base_address <= UINT32_MAX;
            if (ok) *run_offset = static_cast<uint32_t>(part.load_addr - st.run_base_address);
        }
    }
    if (!ok) printf("ZVTB E partition %s lies outside its storage \r\n", part.name);
    return ok;
}

// Writes a fixed 8-byte name field: zero-filled, then at most 8 characters, so a name of 8 or more
// has no terminator and a longer one is cut, e.g. "bootloader" becomes "bootload".
void put_name8(uint8_t* out, const char* name)
{
    memset(out, 0, 8);
    memcpy(out, name, strnlen(name, 8));
}

// Values for the 64-byte trust-boot head; callers fill it positionally, so reordering the fields
// changes which value lands in which slot.
struct block_fields_t {
    int digest_type;
    int signature_type;
    uint32_t size;
    uint8_t son_type;
    uint32_t scn_size;
    const char* name;
    uint32_t run_offset;
    int run_dev_type;
    uint32_t offset;
    int dev_type;
    uint32_t image_size;
};

// Lays out the head: magic at 0, version 4 at 4, a 1 at 8, digest and signature types at 10 and
// 12, total size at 14, son type at 17, section size at 20, name at 24, run offset and device at
// 32 and 38, storage offset and device at 40 and 46, image size at 48. Zeroing first leaves every
// other byte 0.
void write_block_head(uint8_t* b, const block_fields_t& f)
{
    memset(b, 0, MTB_V4_BLOCK_HEAD);
    memcpy(b, "TrBt", 4);
    put_le16(b + 4, 4);
    put_le16(b + 8, 1);
    put_le16(b + 10, static_cast<uint32_t>(f.digest_type));
    put_le16(b + 12, static_cast<uint32_t>(f.signature_type));
    put_le16(b + 14, f.size);
    b[17] = f.son_type;
    put_le32(b + 20, f.scn_size);
    put_name8(b + 24, f.name);
    put_le32(b + 32, f.run_offset);
    b[38] = static_cast<uint8_t>(f.run_dev_type);
    put_le32(b + 40, f.offset);
    b[46] = static_cast<uint8_t>(f.dev_type);
    put_le32(b + 48, f.image_size);
}

// Both table generators accept only these two types, whose signature lengths give the table sizes.
bool is_rsa(int signature_type)
{
    return signature_type == SIGNATURE_RSA1024 || signature_type == SIGNATURE_RSA2048;
}

// Signs a table as the package's manifests are signed: with a URL through the key block
// (the key serial number over the network, else the built-in private key), without one
// with the manifest key's own private key. `sig` holds the key type's signature length,
// which the signature must have.
int sign_table(const char* url, const key_block_t* keys, const sign_key_t* key, const uint8_t* data, uint32_t len,
               uint8_t* sig, uint32_t* sig_len)
{
    // The key type's signature length is passed as the buffer capacity and is also required below
    // as the exact length.
    uint32_t capacity = get_signature_size(key->signature_type);
    if (url != nullptr) {
        // The network is used only when the key block holds a non-empty key serial number;
        // otherwise its default private key signs, and a null key block with a URL fails.
        bool net = keys != nullptr && keys->key_sn.size > 0;
        const img_item_t* item = keys == nullptr ? nullptr : net ? &keys->key_sn : &keys->def_priv_key;
        if (item == nullptr || mtb_sign(key->digest_type, key->signature_type, item->data, item->size, data, len, sig,
                                        capacity, sig_len, net) != 0) {
            printf("ZVTB E e img_signuature \r\n");
            return -1;
        }
    } else if (rsa_sign(key->signature_type, key->private_key, key->private_key_len, data, len, sig, capacity,
                        sig_len) != 0) {
        printf("ZVTB E mbed_signature \r\n");
        return -1;
    }
    // The size fields were computed from the key type before signing, so a signature of any other
    // length would contradict them.
    if (*sig_len != capacity) {
        printf("ZVTB E signature of %u bytes, the key's type needs %u \r\n", *sig_len, capacity);
        return -1;
    }
    return 0;
}

}  // namespace

int find_part_by_name(const char* name, int* index, const partition_table_t* table)
{
    // Null name or table is treated as not found.
    if (name == nullptr || table == nullptr) return -1;
    size_t len = strlen(name);
    // This length message only reports; the comparison itself runs up to PARTITION_TEXT_SIZE
    // characters.
    if (len > 8) printf("ZVTB I img_name_len:%d,img_name:%s will cutoff 8byte \r\n", static_cast<int>(len), name);
    // Only the first MAX_PARTITION_NUM entries are searched even when count claims more.
    uint32_t count = std::min(table->count, MAX_PARTITION_NUM);
    for (uint32_t i = 0; i < count; i++) {
        if (strncmp(table->partitions[i].name, name, PARTITION_TEXT_SIZE) == 0) {
            if (index != nullptr) *index = static_cast<int>(i);
            return 0;
        }
    }
    printf("ZVTB E not find partion:%s \r\n", name);
    return -1;
}

int generate_mtb_v4_img(const mtb_v4_img_request_t& req, const uint8_t* image, uint32_t image_len, uint8_t* out,
                        uint32_t out_capacity, uint32_t* out_len)
{
    // A null name becomes empty, giving an all-zero name field.
    const char* name = req.img_name == nullptr ? "" : req.img_name;
    const int version = req.version;
    const int digest_type = req.key.digest_type;
    const int signature_type = req.key.signature_type;
    if (req.debug) {
        printf("img_name:%s\n", name);
        printf("version:%d\n", version);
        printf("digest_type:%d\n", digest_type);
        printf("signature_type:%d\n", signature_type);
        printf("private_key:[%u bytes]\n", req.key.private_len);
        printf("key_size:%d\n", static_cast<int>(req.key.private_len));
        printf("dev_type:%d\n", req.dev_type);
        printf("offset:%d\n", static_cast<int>(req.offset));
        printf("run_dev_type:%d\n", req.run_dev_type);
        printf("run_offset:%d\n", static_cast<int>(req.run_offset));
    }
    // These checks follow the debug print, so a rejected request is still printed; the two type
    // checks return distinct codes so a caller can tell which is missing.
    if (version != 4) return -1;
    if (digest_type == 0) return kMtbNoDigestType;
    if (signature_type == 0) return kMtbNoSignatureType;
    if (out == nullptr || out_len == nullptr) return -1;
    // The AES-CCM signature is as long as the digest; the others as their type says.
    uint32_t sig_size = signature_type == SIGNATURE_AES_128_CCM ? get_digest_size(digest_type)
                                                                : get_signature_size(signature_type);
    // Zero means an unknown type. The block must fit both the caller's buffer and
    // MTB_V4_BLOCK_MAX, e.g. RSA2048 needs 64 + 256 = 320, exactly the maximum.
    if (sig_size == 0 || MTB_V4_BLOCK_HEAD + sig_size > std::min(out_capacity, MTB_V4_BLOCK_MAX)) return -1;
    // The extra MAX_DIGEST_SIZE bytes hold the digest appended after the head for signing; it is
    // never copied to out.
    uint8_t block[MTB_V4_BLOCK_MAX + MAX_DIGEST_SIZE];
    // The section size is 48 plus the signature, the image size is the raw image length, and the
    // son type is 0.
    write_block_head(block, {digest_type, signature_type, MTB_V4_BLOCK_HEAD + sig_size, 0, 48 + sig_size, name,
                             req.run_offset, req.run_dev_type, req.offset, req.dev_type, image_len});
    uint32_t digest_len = 0;
    // The digest goes straight after the head, and digest_len, not sig_size, bounds the signed
    // data.
    if (calc_digest(digest_type, image, image_len, block + MTB_V4_BLOCK_HEAD, &digest_len) != 0) return -1;
    if (req.debug) {
        for (uint32_t i = 0; i < digest_len; i++) printf("%02x", block[MTB_V4_BLOCK_HEAD + i]);
        printf("\n----------------------------\n");
    }
    uint8_t sig[MAX_SIGNATURE_SIZE];
    uint32_t sig_len = 0;
    if (sign_data(req.key, block, MTB_V4_BLOCK_HEAD + digest_len, sig, &sig_len) != 0)
        return -1;
    // For AES-CCM this compares against the digest length chosen above.
    if (sig_len != sig_size) {
        printf("signature of %u bytes, the type needs %u\n", sig_len, sig_size);
        return -1;
    }
    // Nothing is written to out or out_len before this point, so each failure above leaves them
    // untouched.
    memcpy(out, block, MTB_V4_BLOCK_HEAD);
    memcpy(out + MTB_V4_BLOCK_HEAD, sig, sig_len);
    *out_len = MTB_V4_BLOCK_HEAD + sig_len;
    return 0;
}

int generate_bmtb_v4(int version, const partition_table_t* table, uint8_t* out, uint32_t out_capacity,
                     uint32_t* out_len, const char* url, const key_block_t* keys, const sign_key_t* key)
{
    // The URL is stored globally before any check, so it stays set even when generation fails.
    if (url != nullptr) g_net_sign_url = url;
    // Zeroing out_len first means each -1 return leaves it 0 whenever it was given.
    if (out_len != nullptr) *out_len = 0;
    if (out == nullptr || out_len == nullptr || table == nullptr) return -1;
    int index = -1;
    if (find_part_by_name("boot", &index, table) != 0) {
        printf("ZVTB E not find boot partion \r\n");
        return -1;
    }
    const partition_cfg_t& part = table->partitions[index];
    if (part.img == nullptr || part.img->data == nullptr || part.img->size == 0) {
        printf("ZVTB E boot partition no data \r\n");
        return -1;
    }
    // The version is checked after the partition checks, so a missing boot partition is reported
    // first.
    if (version != 4) return -1;
    int digest_type = key == nullptr ? 0 : key->digest_type;
    int signature_type = key == nullptr ? 0 : key->signature_type;
    // The signature must cover the boot image's digest, so only the digests the table
    // can carry are taken.
    if (!is_rsa(signature_type) || (digest_type != DIGEST_SHA1 && digest_type != DIGEST_SHA256)) {
        printf("Not support yet!\n");
        return -1;
    }
    uint32_t offset = 0;
    uint32_t run_offset = 0;
    if (!storage_offsets(part, &offset, &run_offset)) return -1;
    // The size is 64 plus the signature only, e.g. 192 for RSA1024; the digest stays in the
    // scratch block.
    uint32_t size = MTB_V4_BLOCK_HEAD + get_signature_size(signature_type);
    if (size > out_capacity) return -1;
    uint8_t block[MTB_V4_BLOCK_MAX + MAX_DIGEST_SIZE];
    // Both devices are written as DEV_EFLASH and the section size as 0, whatever the partition's
    // storage says.
    write_block_head(block, {digest_type, signature_type, size, SON_BOOT, 0, part.name, run_offset, DEV_EFLASH, offset,
                             DEV_EFLASH, part.img->size});
    uint32_t digest_len = 0;
    // The whole boot image is digested and appended after the head as signed data.
    mtb_digest(digest_type, part.img->data, part.img->size, block + MTB_V4_BLOCK_HEAD, &digest_len);
    uint32_t sig_len = 0;
    // The signature lands directly in out after the head space; the head is copied in only after
    // signing succeeds.
    if (sign_table(url, keys, key, block, MTB_V4_BLOCK_HEAD + digest_len, out + MTB_V4_BLOCK_HEAD, &sig_len) != 0)
        return -1;
    memcpy(out, block, MTB_V4_BLOCK_HEAD);
    *out_len = size;
    return 0;
}

// One 32-byte partition record of the image MTB; false when its sizes do not fit.
static bool write_part_record(uint8_t* r, const partition_cfg_t& p)
{
    uint32_t offset = 0;
    // The sector count rounds up: a 1000-byte partition takes 2 sectors of 512.
    uint64_t sectors = p.size / MTB_V4_SECTOR + (p.size % MTB_V4_SECTOR != 0 ? 1 : 0);
    if (!storage_offsets(p, &offset, nullptr)) return false;
    if (sectors > UINT32_MAX) {
        printf("ZVTB E partition %s is too large \r\n", p.name);
        return false;
    }
    memset(r, 0, MTB_V4_PART_RECORD);
    put_name8(r, p.name);
    r[8] = p.storage.instance;
    r[9] = p.storage.type;
    // Byte 10 packs the area into the low bits and hot_plug from bit 4 up.
    r[10] = static_cast<uint8_t>(p.storage.area | p.storage.hot_plug << 4);
    put_le32(r + 12, p.preload_size);
    // The 32-bit sector count is split into its high half at 16 and its low half at 18, each
    // little-endian.
    put_le16(r + 16, static_cast<uint32_t>(sectors >> 16));
    put_le16(r + 18, static_cast<uint32_t>(sectors));
    // The start is stored in whole sectors, so an offset of 0x8100 becomes sector 64.
    put_le32(r + 20, offset / MTB_V4_SECTOR);
    // Only the low 32 bits of the load address are kept.
    put_le32(r + 24, static_cast<uint32_t>(p.load_addr));
    uint32_t image_size = p.img != nullptr ? p.img->size : 0;
    // The imtb partition reports its partition size here instead of an attached image's size.
    if (strcmp(p.name, "imtb") == 0) image_size = static_cast<uint32_t>(p.size);
    put_le32(r + 28, image_size);
    return true;
}

int generate_imtb_v4(int version, const char* name_text, const partition_table_t* table, uint8_t* out,
                     uint32_t out_capacity, uint32_t* out_len, const char* url, const key_block_t* keys,
                     const sign_key_t* key)
{
    if (url != nullptr) g_net_sign_url = url;
    if (out_len != nullptr) *out_len = 0;
    if (out == nullptr || out_len == nullptr || table == nullptr) return -1;
    if (find_part_by_name("imtb", nullptr, table) != 0) {
        printf("ZVTB E not find [%s] partion \r\n", "imtb");
        return -1;
    }
    if (version != 4 || key == nullptr) return -1;
    // A table that names a signature type always carries that signature.
    if (!is_rsa(key->signature_type)) {
        printf("Not support yet!\n");
        return -1;
    }
    // Records cover at most MAX_PARTITION_NUM partitions, and that count goes in the head.
    uint32_t count = std::min(table->count, MAX_PARTITION_NUM);
    // The signed part is the 88-byte head plus 32 bytes per record; e.g. 10 partitions give 408,
    // and with RSA1024 the total is 408 + 4 + 128 = 540.
    uint32_t signed_len = MTB_V4_IMTB_HEAD + MTB_V4_PART_RECORD * count;
    uint32_t total = signed_len + 4 + get_signature_size(key->signature_type);
    if (total > out_capacity) return -1;
    // Only the signed part is zeroed, because the CRC and signature bytes are all written below.
    memset(out, 0, signed_len);
    memcpy(out, "QrBt", 4);
    put_le16(out + 4, 4);
    put_le16(out + 8, static_cast<uint32_t>(key->digest_type));
    put_le16(out + 10, static_cast<uint32_t>(key->signature_type));
    put_name8(out + 12, key->name);
    put_le16(out + 20, count);
    put_le16(out + 22, total);
    const char* text = name_text == nullptr ? "" : name_text;
    size_t text_len = strlen(text);
    // The name text runs from byte 24 to 88: up to 64 characters are copied whole, and a longer
    // text is cut to 63, leaving a zero byte last.
    memcpy(out + 24, text, text_len <= 64 ? text_len : 63);
    // Any partition outside its storage or too large fails the whole table.
    for (uint32_t i = 0; i < count; i++)
        if (!write_part_record(out + MTB_V4_IMTB_HEAD + MTB_V4_PART_RECORD * i, table->partitions[i])) return -1;
    uint32_t crc = calc_crc32(out, signed_len);
    out[signed_len] = static_cast<uint8_t>(crc >> 24);
    out[signed_len + 1] = static_cast<uint8_t>(crc >> 16);
    out[signed_len + 2] = static_cast<uint8_t>(crc >> 8);
    out[signed_len + 3] = static_cast<uint8_t>(crc);
    uint32_t sig_len = 0;
    // The signature covers the signed part only, not the CRC, and is written after the CRC.
    if (sign_table(url, keys, key, out, signed_len, out + signed_len + 4, &sig_len) != 0) return -1;
    *out_len = total;
    return 0;
}
