/*
 * Builds the version 1 and 2 manifest tables into a process_form_t and signs them. generate_mtb
 * sets the network URL and then calls generate_bmtb, which fills the boot table from the partition
 * whose image is named "boot" and signs its head plus the SHA-1 of that image. It then calls
 * generate_imtb, which adds a key section (packed only in version 1), the partition section and
 * one signed section per other image, and finally sets the image table head from what was written.
 * Section indices come from the shared counter g_security_state.scn_index, which advances once per
 * section, so the order of calls fixes their numbering. Every signature is RSA1024 over SHA-1.
 */
#include "security/mtb_v1v2.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "security/crypto_types.h"
#include "security/mtb_packet.h"
#include "security/mtb_sign.h"
#include "security/net_sign.h"
#include "security/security_state.h"

// Room for any signature mtb_sign accepts (at most 256 bytes). Only MTB_SIG_FIELD_SIZE bytes of it
// are copied into a table.
static constexpr uint32_t SIGNATURE_BUF_SIZE = 300;
// The scratch buffer holds a head of at most this size plus a 20-byte SHA-1.
static constexpr uint32_t MAX_SIGNED_HEAD = 200;
static constexpr uint8_t FATHER_KEY = 0x40;
static constexpr uint8_t FATHER_PART = 0x50;

int init_process_form(process_form_t* form, int img_count, int part_count)
{
    // Counts above MAX_PARTITION_NUM are refused, because the partition and image tables are
    // bounded by it.
    if (form == nullptr || img_count < 0 || part_count < 0 || img_count > static_cast<int>(MAX_PARTITION_NUM) ||
        part_count > static_cast<int>(MAX_PARTITION_NUM))
        return -1;
    form->version = 0;
    memset(&form->bmtb, 0, sizeof(form->bmtb));
    memset(&form->imtb, 0, sizeof(form->imtb));
    // pack_key accepts only a key count of 1.
    form->key_num = 1;
    memset(&form->key, 0, sizeof(form->key));
    form->img_num = img_count;
    form->imgs.assign(static_cast<size_t>(img_count), img_t());
    form->part_num = part_count;
    form->part.head = scn_head_t();
    form->part.entries.assign(static_cast<size_t>(part_count), part_entry_t());
    return 0;
}

void free_process_form(process_form_t* form)
{
    if (form == nullptr) return;
    // Only the vectors and their counts are reset; the table records are left as they are.
    form->imgs.clear();
    form->part.entries.clear();
    form->img_num = 0;
    form->part_num = 0;
}

int init_signature_buf(signature_buf_t* sig)
{
    if (sig == nullptr) return -1;
    sig->data.assign(SIGNATURE_BUF_SIZE, 0);
    sig->len = 0;
    return 0;
}

int get_signature_buf(signature_buf_t* sig, const img_item_t* key, const uint8_t* image, uint32_t image_size,
                      const uint8_t* head, uint32_t head_size, int signature_type, bool through_net)
{
    // Only RSA1024 is accepted, matching the scheme that set_head writes into every table head.
    if (signature_type != SIGNATURE_RSA1024) {
        printf("ZVTB E err signature type \r\n");
        return -1;
    }
    if (head_size > MAX_SIGNED_HEAD) {
        printf("ZVTB E err head_size:%d in get_signature_buf \r\n", static_cast<int>(head_size));
        return -1;
    }
    // The signed bytes are the head followed by the image's SHA-1; a 48-byte head gives 68 signed
    // bytes.
    uint8_t scratch[MAX_SIGNED_HEAD + 32];
    memcpy(scratch, head, head_size);
    uint32_t digest_len = 0;
    mtb_digest(1, image, image_size, scratch + head_size, &digest_len);
    // digest_len stays 0 when the digest fails, so that case is refused here too.
    if (digest_len != 20) {
        printf("ZVTB E err digest \r\n");
        return -1;
    }
    // The buffer is cleared first, so bytes past the new signature's length are zero when a fixed
    // field is copied out.
    if (sig != nullptr) std::fill(sig->data.begin(), sig->data.end(), 0);
    if (sig == nullptr || sig->data.size() < SIGNATURE_BUF_SIZE || key == nullptr ||
        mtb_sign(1, SIGNATURE_RSA1024, key->data, key->size, scratch, head_size + 20, sig->data.data(),
                 static_cast<uint32_t>(sig->data.size()), &sig->len, through_net) != 0) {
        printf("ZVTB E e img_signuature \r\n");
        return -1;
    }
    return 0;
}

// The name is matched against each partition's image item name (up to IMG_ITEM_NAME_SIZE), not
// against the partition name, and the first match wins. The notice about cutting to 8 bytes does
// not change the comparison.
int find_img_part(const char* img_name, int* index, const partition_table_t* table)
{
    if (img_name == nullptr) {
        printf("ZVTB E e img_name \r\n");
        return -1;
    }
    size_t len = strlen(img_name);
    if (len > 8) printf("ZVTB I img_name_len:%d,img_name:%s will cutoff 8byte \r\n", static_cast<int>(len), img_name);
    uint32_t count = table == nullptr ? 0 : std::min(table->count, MAX_PARTITION_NUM);
    for (uint32_t i = 0; i < count; i++) {
        const img_item_t* img = table->partitions[i].img;
        if (img != nullptr && strncmp(img->name, img_name, IMG_ITEM_NAME_SIZE) == 0) {
            if (index != nullptr) *index = static_cast<int>(i);
            return 0;
        }
    }
    printf("ZVTB E not find partion:%s \r\n", img_name);
    return -1;
}

// Every head written here declares SHA-1 and RSA1024, and its size is cut to 16 bits.
static void set_head(mtb_head_t* head, const char* magic, int version, int scn_count, uint32_t size)
{
    memcpy(head->magic, magic, 4);
    head->version = static_cast<uint16_t>(version);
    head->flag = 0;
    head->scn_count = static_cast<uint16_t>(scn_count);
    head->digest_sch = DIGEST_SHA1;
    head->signature_sch = SIGNATURE_RSA1024;
    head->size = static_cast<uint16_t>(size);
}

// The signing key of the tables: the key serial number through the network when one is
// set, else the built-in private key.
static const img_item_t* signing_key(const key_block_t* keys, bool* through_net)
{
    *through_net = keys->key_sn.size > 0;
    // A nonzero serial-number size sends signing through the network; otherwise the built-in
    // private key is used.
    return *through_net ? &keys->key_sn : &keys->def_priv_key;
}

static int sign_boot(process_form_t* form, const img_item_t* boot, const key_block_t* keys, signature_buf_t* sig)
{
    uint8_t head[MTB_SIGNED_HEAD_SIZE];
    buf_info_t packet = {head, sizeof(head), 0};
    bool through_net = false;
    const img_item_t* key = signing_key(keys, &through_net);
    // The packet is bounded by MTB_SIGNED_HEAD_SIZE, so a longer signed part fails instead of
    // overrunning `head`.
    if (!packet_bmtb_signed_part(form, &packet) ||
        get_signature_buf(sig, key, boot->data, boot->size, head, packet.len, SIGNATURE_RSA1024, through_net) != 0) {
        printf("ZVTB E err get_signature_buf fistimg \r\n");
        return -1;
    }
    return 0;
}

// The trust key as the tables carry it: the first 128 bytes of the public modulus, then
// the exponent 65537 as a 128-byte big-endian number.
static void fill_trust_key(uint8_t key[256], const key_block_t* keys)
{
    memset(key, 0, 256);
    const img_item_t& pub = keys->def_pub_key;
    // A modulus shorter than 128 bytes leaves zeros after it; a longer one keeps only its first
    // 128 bytes.
    if (pub.data != nullptr) memcpy(key, pub.data, std::min<uint32_t>(pub.size, 128));
    // Bytes 253 to 255 hold 01 00 01, which is 65537 as a big-endian number ending the 256-byte
    // field.
    key[253] = 0x01;
    key[254] = 0x00;
    key[255] = 0x01;
}

int generate_bmtb(int version, process_form_t* form, const img_info_t* info, const key_block_t* keys,
                  const partition_table_t* table)
{
    if (version != 1 && version != 2) {
        printf("ZVTB E e mtbverison \r\n");
        return -1;
    }
    if (form == nullptr || info == nullptr || keys == nullptr || table == nullptr) return -1;
    signature_buf_t sig;
    init_signature_buf(&sig);
    bmtb_t& b = form->bmtb;
    set_head(&b.head, "TrBt", version, 1, version == 1 ? MTB_BOOT_V1_SIZE : MTB_BOOT_V2_SIZE);
    int index = -1;
    if (find_img_part("boot", &index, table) != 0) {
        printf("ZVTB E not find bootimg 1fist partion \r\n");
        return -1;
    }
    const partition_cfg_t& part = table->partitions[index];
    // find_img_part matches only partitions that have an image, so `boot` is not null here.
    const img_item_t* boot = part.img;
    b.imginfo.index = 1;
    b.imginfo.reserve = 0;
    b.imginfo.image_size = boot->size;
    memcpy(b.imginfo.image_name, boot->name, sizeof(b.imginfo.image_name));
    b.imginfo.static_addr = part.address;
    b.imginfo.loading_addr = part.load_addr;
    // Signing comes after imginfo is filled, because the signed bytes include the image entry.
    if (sign_boot(form, boot, keys, &sig) != 0) return -1;
    // Only version 1 carries the trust key; version 2 leaves the zeroed field.
    if (version == 1) fill_trust_key(b.trust_key, keys);
    memcpy(b.signature, sig.data.data(), MTB_SIG_FIELD_SIZE);
    return 0;
}

static void make_key_section(process_form_t* form, const key_block_t* keys)
{
    form->key_num = 1;
    // Post-increment: this section takes the counter's current value, and the next section takes
    // the value after it.
    form->key.head = {FATHER_KEY, 0, g_security_state.scn_index++, MTB_KEY_SCN_SIZE};
    fill_trust_key(form->key.key, keys);
}

static void make_part_section(process_form_t* form, const partition_table_t* table)
{
    uint32_t count = std::min(table->count, MAX_PARTITION_NUM);
    form->part_num = static_cast<int>(count);
    // The section size is its 8-byte head plus one entry per partition.
    form->part.head = {FATHER_PART, 0, g_security_state.scn_index++, MTB_SCN_HEAD_SIZE + MTB_PART_ENTRY_SIZE * count};
    form->part.entries.assign(count, part_entry_t());
    for (uint32_t i = 0; i < count; i++) {
        const partition_cfg_t& p = table->partitions[i];
        part_entry_t& e = form->part.entries[i];
        // A fixed field: a name of its full length has no terminating NUL.
        memcpy(e.image_name, p.name, strnlen(p.name, sizeof(e.image_name)));
        e.part_addr = p.address;
        // Version 1 records the partition size in this field, version 2 its end address.
        e.part_end = form->version == 1 ? p.size : p.end;
    }
}

// One image section per image except the boot image, which the boot MTB signs.
static int make_img_sections(process_form_t* form, const img_info_t* info, const key_block_t* keys,
                             const partition_table_t* table)
{
    signature_buf_t sig;
    init_signature_buf(&sig);
    bool through_net = false;
    const img_item_t* key = signing_key(keys, &through_net);
    form->imgs.clear();
    uint32_t count = std::min(info->img_num, MAX_PARTITION_NUM);
    for (uint32_t i = 0; i < count; i++) {
        const img_item_t& item = info->items[i];
        int index = -1;
        // Every image, the boot image included, must have a partition; the check comes before the
        // boot image is skipped.
        if (find_img_part(item.name, &index, table) != 0) {
            printf("ZVTB E img:%s can't find part \r\n", item.name);
            return -1;
        }
        if (strcmp(item.name, "boot") == 0) continue;
        const partition_cfg_t& part = table->partitions[index];
        img_t img;
        memset(&img, 0, sizeof(img));
        // Image sections use 0 as the father type, unlike the key and partition sections.
        img.head = {0, 0, g_security_state.scn_index++, MTB_IMG_SCN_SIZE};
        memcpy(img.image_name, item.name, sizeof(img.image_name));
        img.static_addr = part.address;
        img.loading_addr = part.load_addr;
        img.image_size = item.size;
        // The version text is the single character '0', followed by the zeros left by memset.
        img.image_version[0] = '0';
        uint8_t head[MTB_SIGNED_HEAD_SIZE];
        buf_info_t packet = {head, sizeof(head), 0};
        // The signed part is packed before the signature field is filled, and it excludes that
        // field.
        if (!packet_img_signed_part(&img, &packet) ||
            get_signature_buf(&sig, key, item.data, item.size, head, packet.len, SIGNATURE_RSA1024, through_net) != 0) {
            printf("ZVTB E err get_signature_buf,img:%s \r\n", item.name);
            return -1;
        }
        memcpy(img.signature, sig.data.data(), MTB_SIG_FIELD_SIZE);
        form->imgs.push_back(img);
    }
    // img_num counts the sections written, which is one fewer than the items when "boot" is among
    // them.
    form->img_num = static_cast<int>(form->imgs.size());
    return 0;
}

int generate_imtb(int version, process_form_t* form, const img_info_t* info, const key_block_t* keys,
                  const partition_table_t* table, const char* os_version)
{
    if ((version != 1 && version != 2) || form == nullptr || info == nullptr || keys == nullptr || table == nullptr)
        return -1;
    form->version = version;
    memset(form->imtb.os_version, 0, sizeof(form->imtb.os_version));
    // A null or empty version falls back to a built-in text.
    const char* text = os_version != nullptr && *os_version != '\0' ? os_version : "debug edition1.0";
    // At most 31 characters are copied into the zeroed field, so the text stays terminated.
    strncpy(form->imtb.os_version, text, 31);
    make_key_section(form, keys);
    make_part_section(form, table);
    // Sections are built in the order key, partitions, images, which fixes the order of their
    // indices.
    if (make_img_sections(form, info, keys, table) != 0) {
        printf("ZVTB E get scnimg error \r\n");
        return -1;
    }
    // Counts and size follow the sections actually written.
    uint32_t parts = MTB_SCN_HEAD_SIZE + MTB_PART_ENTRY_SIZE * static_cast<uint32_t>(form->part_num);
    uint32_t imgs = MTB_IMG_SCN_SIZE * static_cast<uint32_t>(form->img_num);
    // Version 1 counts the images plus the key and partition sections (+2) and sizes the 32-byte
    // OS text and the key section. Version 2 has no key section (+1) and a 64-byte OS text.
    if (version == 1)
        set_head(&form->imtb.head, "QrBt", 1, form->img_num + 2, MTB_HEAD_SIZE + 32 + MTB_KEY_SCN_SIZE + parts + imgs);
    else
        set_head(&form->imtb.head, "QrBt", 2, form->img_num + 1, MTB_HEAD_SIZE + 64 + parts + imgs);
    return 0;
}

int generate_mtb(int version, process_form_t* form, const img_info_t* info, const key_block_t* keys,
                 const partition_table_t* table, const char* os_version, const char* url)
{
    if (form == nullptr) return -1;
    form->version = version;
    // The URL is set before any signing, so the network signer uses it for both tables.
    if (url != nullptr) g_net_sign_url = url;
    // The boot table is built first; its head is marked as one section, and it takes no section
    // index, so the image table's sections are the first to draw on the counter.
    if (generate_bmtb(version, form, info, keys, table) != 0) {
        printf("ZVTB E error generate_bmtb \r\n");
        return -1;
    }
    if (generate_imtb(version, form, info, keys, table, os_version) != 0) {
        printf("ZVTB E error generate_imtb \r\n");
        return -1;
    }
    return 0;
}
