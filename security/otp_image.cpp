/*
 * Edits an OTP image in memory: init_otp decrypts it into a buffer with OTP_GROWTH spare bytes,
 * add_public_key and remove_public_key rewrite the list that follows the key package, and save_otp
 * encrypts it back. Every edit first finds the list through list_start and checks that its entries
 * tile it exactly, so a damaged list is never extended. The edits keep de_size at the end of the
 * list, which is how much save_otp encrypts. An otp_t must be filled by init_otp before the other
 * calls; free_otp empties it.
 */
#include "security/otp_image.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/byte_cursor.h"
#include "app/le_bytes.h"
#include "security/default_key_name.h"
#include "security/key_package.h"
#include "security/kp_crypt.h"

uint32_t otp_type_data_len(int type)
{
    switch (type) {
    case OTP_SHA1: return 20;
    case OTP_MD5: return 16;
    case OTP_SHA224: return 28;
    case OTP_SHA256: return 32;
    case OTP_SHA384: return 48;
    case OTP_SHA512: return 64;
    case OTP_RSA1024: return 128;
    case OTP_RSA2048: return 256;
    case OTP_POINT: return 4;
    // An entry of such a type is only its 12-byte head.
    default: return 0;  // ECC256 and every unknown type
    }
}

// Where the list starts: the key package's total size, or kResultFailed when the
// package in the image is not consistent.
static int list_start(const otp_t* otp)
{
    if (otp == nullptr || otp->data.empty()) return kResultFailed;
    return kp_checked_size(otp->data.data(), static_cast<uint32_t>(otp->data.size()), false);
}

// A cursor at the list head at `start` within the first `limit` bytes of the image.
static ByteCursor at_list(const otp_t* otp, uint32_t start, size_t limit)
{
    ByteCursor in(otp->data.data(), limit);
    // Seeks within the image buffer, which includes the OTP_GROWTH spare bytes unless `limit` is
    // smaller.
    in.seek(start);
    return in;
}

static bool has_list(const otp_t* otp, uint32_t start)
{
    ByteCursor in = at_list(otp, start, otp->data.size());
    // The size word must also lie in the buffer, since list_size reads it next.
    return in.u32le() == OTP_LIST_MAGIC && in.has(sizeof(uint32_t));
}

// The list's size with its header (a freshly made list reads 0, which counts as 8).
static uint32_t list_size(const otp_t* otp, uint32_t start)
{
    ByteCursor in = at_list(otp, start + sizeof(uint32_t), otp->data.size());
    // add_public_key writes 0 as the size of a new list, so an empty list still spans its 8-byte
    // head.
    return std::max(in.u32le(), OTP_LIST_HEAD_SIZE);
}

// The entries of the list at `start`, when the list lies within `limit` bytes.
static ByteCursor list_entries(const otp_t* otp, uint32_t start, size_t limit)
{
    ByteCursor list = at_list(otp, start, limit).sub(list_size(otp, start));
    list.skip(OTP_LIST_HEAD_SIZE);
    return list;
}

// The next entry of a list: its bytes, `size` of them; null (the cursor failed) when it
// runs beyond the list.
static const uint8_t* next_entry(ByteCursor& list, uint32_t* size)
{
    // Reads the type from a copy, so only take advances the list, by the whole entry; for example
    // a SHA256 entry takes 12 + 32 = 44 bytes.
    ByteCursor head = list;
    head.skip(OTP_NAME_LEN);
    *size = OTP_ENTRY_HEAD_SIZE + otp_type_data_len(static_cast<int>(head.u32le()));
    return list.take(*size);
}

static std::string entry_name(const uint8_t* entry)
{
    return ByteCursor(entry, OTP_NAME_LEN).text(OTP_NAME_LEN);
}

static std::string short_name(const char* name)
{
    return std::string(name, strnlen(name, OTP_NAME_LEN));
}

// True when the entries tile the list exactly and the list lies inside `limit` bytes.
static bool list_consistent(const otp_t* otp, uint32_t start, size_t limit)
{
    ByteCursor list = list_entries(otp, start, limit);
    uint32_t size = 0;
    while (list.ok() && !list.at_end()) next_entry(list, &size);
    return list.ok();
}

int get_rsa_key_offset(const otp_t* otp)
{
    if (list_start(otp) < 0) return kResultFailed;
    const uint8_t* data = otp->data.data();
    kp_header_t header;
    kp_read_header(data, otp->data.size(), &header);
    for (uint32_t i = 0; i < header.key_num; i++) {
        kp_index_t index;
        // Stops at the first index that cannot be read, treating the keys after it as absent.
        if (!kp_read_index(data, otp->data.size(), i, &index)) break;
        if (index.type == KP_KEY_RSA) return static_cast<int>(index.offset);
    }
    return kResultFailed;
}

int init_otp(otp_t* otp, const uint8_t* bytes, int len)
{
    bool ok = otp != nullptr && bytes != nullptr && len > 0;
    if (ok) {
        uint32_t size = static_cast<uint32_t>(len);
        // Both buffers get OTP_GROWTH spare bytes so entries can be added and the grown image
        // encrypted without reallocating.
        otp->data.assign(size + OTP_GROWTH, 0);
        otp->enc.assign(size + OTP_GROWTH, 0);
        uint32_t plain_len = 0;
        ok = kp_crypt(0, bytes, size, otp->data.data(), static_cast<uint32_t>(otp->data.size()), &plain_len) ==
             kResultOk;
        otp->de_size = static_cast<int>(plain_len);
        printf("src_size=%d, otp->de_size=%d\n", len, otp->de_size);
        int start = ok ? kp_checked_size(otp->data.data(), plain_len, false) : -1;
        // An image with no list is accepted; a list must tile exactly within the decrypted length,
        // not the larger buffer.
        ok = start >= 0 && (!has_list(otp, static_cast<uint32_t>(start)) ||
                            list_consistent(otp, static_cast<uint32_t>(start), plain_len));
    }
    if (ok) {
        int offset = get_rsa_key_offset(otp);
        if (offset >= 0) {
            uint8_t point[4];
            put_le32(point, static_cast<uint32_t>(offset));
            // The POINT entry holds the RSA key's offset as 4 little-endian bytes; add_public_key
            // replaces any earlier entry of that name.
            otp_item_t item = {"", OTP_POINT, point, sizeof(point)};
            memcpy(item.name, DEF_KEY_NAME, sizeof(DEF_KEY_NAME));
            ok = add_public_key(otp, &item) == kResultOk;
        }
    }
    if (!ok) printf("ZVTB E init otp ! \r\n");
    return ok ? kResultOk : kResultFailed;
}

int remove_public_key(otp_t* otp, const char* name)
{
    int start = list_start(otp);
    if (start < 0 || name == nullptr) {
        printf("ZVTB E [%s]remove_public_key ! \r\n", __func__);
        return kResultFailed;
    }
    uint32_t at = static_cast<uint32_t>(start);
    if (!has_list(otp, at) || !list_consistent(otp, at, otp->data.size())) return kResultFailed;
    uint32_t size = list_size(otp, at);
    std::string wanted = short_name(name);
    // The kept entries are gathered in a separate buffer because they are written back over the
    // same bytes they are read from.
    std::vector<uint8_t> kept;
    ByteCursor list = list_entries(otp, at, otp->data.size());
    while (!list.at_end()) {
        uint32_t entry_size = 0;
        const uint8_t* entry = next_entry(list, &entry_size);
        if (entry == nullptr) break;
        if (entry_name(entry) != wanted) kept.insert(kept.end(), entry, entry + entry_size);
    }
    uint8_t* out = otp->data.data() + at;
    uint32_t new_size = OTP_LIST_HEAD_SIZE + static_cast<uint32_t>(kept.size());
    std::copy(kept.begin(), kept.end(), out + OTP_LIST_HEAD_SIZE);
    // Zeroes the tail the removed entries held; for example a 68-byte list with a 44-byte entry
    // removed becomes 24 bytes and bytes 24 to 67 are cleared.
    std::fill(out + new_size, out + size, 0);
    put_le32(out + 4, new_size);
    // de_size shrinks to the end of the list, so save_otp no longer encrypts the cleared tail.
    otp->de_size = static_cast<int>(at + new_size);
    return kResultOk;
}

int add_public_key(otp_t* otp, const otp_item_t* item)
{
    int start = list_start(otp);
    if (start < 0 || item == nullptr || (item->data == nullptr && item->len > 0)) {
        printf("ZVTB E [%s]add_public_key ! \r\n", __func__);
        return kResultFailed;
    }
    uint32_t at = static_cast<uint32_t>(start);
    uint32_t data_len = otp_type_data_len(item->type);
    uint32_t entry = OTP_ENTRY_HEAD_SIZE + data_len;
    bool listed = has_list(otp, at);
    uint32_t old_size = listed ? list_size(otp, at) : OTP_LIST_HEAD_SIZE;
    // The room needed is the old list plus the new entry, ignoring what removing an entry of the
    // same name would free; when it fails nothing has been written.
    if ((listed && !list_consistent(otp, at, otp->data.size())) ||
        otp->data.size() - at < static_cast<size_t>(old_size) + entry) {
        printf("ZVTB E [%s]add_public_key ! \r\n", __func__);
        return kResultFailed;
    }
    uint8_t* list = otp->data.data() + at;
    if (!listed) {
        put_le32(list, OTP_LIST_MAGIC);
        put_le32(list + 4, 0);
    }
    std::string name = short_name(item->name);
    uint8_t point[4];
    const uint8_t* data = item->data;
    uint32_t len = item->len;
    int rsa_offset = get_rsa_key_offset(otp);
    // For the default name the given data is set aside: when the package has an RSA key, the entry
    // always points at it.
    if (name == DEF_KEY_NAME && rsa_offset >= 0) {
        put_le32(point, static_cast<uint32_t>(rsa_offset));
        data = point;
        len = sizeof(point);
    }
    // Removing first makes the new entry the last one and keeps each name once; the size is read
    // again afterwards because it may have shrunk.
    remove_public_key(otp, name.c_str());
    uint32_t size = list_size(otp, at);
    uint8_t* p = list + size;
    memset(p, 0, entry);
    memcpy(p, name.data(), name.size());
    put_le32(p + OTP_NAME_LEN, static_cast<uint32_t>(item->type));
    // The memset above leaves data shorter than the type's length zero-filled; longer data is cut.
    if (len > 0) memcpy(p + OTP_ENTRY_HEAD_SIZE, data, std::min(len, data_len));
    put_le32(list + 4, size + entry);
    otp->de_size = static_cast<int>(at + size + entry);
    return kResultOk;
}

int save_otp(otp_t* otp)
{
    if (otp == nullptr || otp->data.empty()) return kResultFailed;
    printf("otp->de_size=%d\n", otp->de_size);
    uint32_t out_len = 0;
    // kp_crypt mode 1 encrypts, mode 0 in init_otp decrypts; enc has the same length as data,
    // allocated there.
    if (kp_crypt(1, otp->data.data(), static_cast<uint32_t>(otp->de_size), otp->enc.data(),
                 static_cast<uint32_t>(otp->enc.size()), &out_len) != kResultOk)
        return kResultFailed;
    otp->en_size = static_cast<int>(out_len);
    return kResultOk;
}

void free_otp(otp_t* otp)
{
    if (otp == nullptr) return;
    otp->data.clear();
    // shrink_to_fit releases the memory; the otp_t can be filled again by init_otp.
    otp->data.shrink_to_fit();
    otp->enc.clear();
    otp->enc.shrink_to_fit();
    otp->de_size = 0;
    otp->en_size = 0;
}
