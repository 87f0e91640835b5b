#include "security/otp_image.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "security/default_key_name.h"
#include "security/key_package.h"
#include "security/kp_crypt.h"
#include "app/le_bytes.h"

uint32_t otp_type_data_len(int type)
{
    switch (type) {
    case 1: return 20;   // SHA1
    case 2: return 16;   // MD5
    case 3: return 28;   // SHA224
    case 4: return 32;   // SHA256
    case 5: return 48;   // SHA384
    case 6: return 64;   // SHA512
    case 10: return 128;  // RSA1024
    case 11: return 256;  // RSA2048
    case 20: return 4;    // POINT
    default: return 0;    // ECC256 and every unknown type
    }
}

static std::string short_name(const char* name)
{
    return std::string(name, strnlen(name, OTP_NAME_LEN));
}

// Where the list starts: the key package's total size, or -1 when the package in the
// image is not consistent.
static int list_start(const otp_t* otp)
{
    if (otp == nullptr || otp->data.empty()) return -1;
    return kp_checked_size(otp->data.data(), static_cast<uint32_t>(otp->data.size()), false);
}

static bool has_list(const otp_t* otp, uint32_t start)
{
    return start + OTP_LIST_HEAD_SIZE <= otp->data.size() && get_le32(otp->data.data() + start) == OTP_LIST_MAGIC;
}

// The list's size with its header (a freshly made list reads 0, which counts as 8).
static uint32_t list_size(const otp_t* otp, uint32_t start)
{
    return std::max(get_le32(otp->data.data() + start + 4), OTP_LIST_HEAD_SIZE);
}

// True when the entries tile the list exactly and the list lies inside `limit` bytes.
static bool list_consistent(const otp_t* otp, uint32_t start, uint32_t limit)
{
    uint32_t size = list_size(otp, start);
    if (size > limit - start) return false;
    const uint8_t* list = otp->data.data() + start;
    uint32_t pos = OTP_LIST_HEAD_SIZE;
    while (pos < size) {
        if (size - pos < OTP_ENTRY_HEAD_SIZE) return false;
        uint32_t entry = OTP_ENTRY_HEAD_SIZE + otp_type_data_len(static_cast<int>(get_le32(list + pos + OTP_NAME_LEN)));
        if (size - pos < entry) return false;
        pos += entry;
    }
    return true;
}

int get_rsa_key_offset(const otp_t* otp)
{
    if (list_start(otp) < 0) return -1;
    const uint8_t* data = otp->data.data();
    uint32_t key_num = kp_read_header(data).key_num;
    for (uint32_t i = 0; i < key_num; i++) {
        kp_index_t index = kp_read_index(data, i);
        if (index.type == KP_KEY_RSA) return static_cast<int>(index.offset);
    }
    return -1;
}

int init_otp(otp_t* otp, const uint8_t* bytes, int len)
{
    bool ok = otp != nullptr && bytes != nullptr && len > 0;
    if (ok) {
        uint32_t size = static_cast<uint32_t>(len);
        otp->data.assign(size + OTP_GROWTH, 0);
        otp->enc.assign(size + OTP_GROWTH, 0);
        uint32_t plain_len = 0;
        ok = kp_crypt(0, bytes, size, otp->data.data(), static_cast<uint32_t>(otp->data.size()), &plain_len) == 0;
        otp->de_size = static_cast<int>(plain_len);
        printf("src_size=%d, otp->de_size=%d\n", len, otp->de_size);
        int start = ok ? kp_checked_size(otp->data.data(), plain_len, false) : -1;
        ok = start >= 0 &&
             (!has_list(otp, static_cast<uint32_t>(start)) || list_consistent(otp, static_cast<uint32_t>(start), plain_len));
    }
    if (ok) {
        int offset = get_rsa_key_offset(otp);
        if (offset >= 0) {
            uint8_t point[4];
            put_le32(point, static_cast<uint32_t>(offset));
            otp_item_t item = {"", 20, point, sizeof(point)};
            memcpy(item.name, DEF_KEY_NAME, sizeof(DEF_KEY_NAME));
            ok = add_public_key(otp, &item) == 0;
        }
    }
    if (!ok) printf("ZVTB E init otp ! \r\n");
    return ok ? 0 : -1;
}

int remove_public_key(otp_t* otp, const char* name)
{
    int start = list_start(otp);
    if (start < 0 || name == nullptr) {
        printf("ZVTB E [%s]remove_public_key ! \r\n", __func__);
        return -1;
    }
    uint32_t at = static_cast<uint32_t>(start);
    if (!has_list(otp, at) || !list_consistent(otp, at, static_cast<uint32_t>(otp->data.size()))) return -1;
    uint8_t* list = otp->data.data() + at;
    uint32_t size = list_size(otp, at);
    std::string wanted = short_name(name);
    std::vector<uint8_t> kept;
    for (uint32_t pos = OTP_LIST_HEAD_SIZE; pos < size;) {
        uint32_t entry = OTP_ENTRY_HEAD_SIZE + otp_type_data_len(static_cast<int>(get_le32(list + pos + OTP_NAME_LEN)));
        if (short_name(reinterpret_cast<const char*>(list + pos)) != wanted)
            kept.insert(kept.end(), list + pos, list + pos + entry);
        pos += entry;
    }
    uint32_t new_size = OTP_LIST_HEAD_SIZE + static_cast<uint32_t>(kept.size());
    std::copy(kept.begin(), kept.end(), list + OTP_LIST_HEAD_SIZE);
    std::fill(list + new_size, list + size, 0);
    put_le32(list + 4, new_size);
    otp->de_size = static_cast<int>(at + new_size);
    return 0;
}

int add_public_key(otp_t* otp, const otp_item_t* item)
{
    int start = list_start(otp);
    if (start < 0 || item == nullptr || (item->data == nullptr && item->len > 0)) {
        printf("ZVTB E [%s]add_public_key ! \r\n", __func__);
        return -1;
    }
    uint32_t at = static_cast<uint32_t>(start);
    uint32_t data_len = otp_type_data_len(item->type);
    uint32_t entry = OTP_ENTRY_HEAD_SIZE + data_len;
    bool listed = has_list(otp, at);
    uint32_t old_size = listed ? list_size(otp, at) : OTP_LIST_HEAD_SIZE;
    if ((listed && !list_consistent(otp, at, static_cast<uint32_t>(otp->data.size()))) ||
        otp->data.size() - at < static_cast<size_t>(old_size) + entry) {
        printf("ZVTB E [%s]add_public_key ! \r\n", __func__);
        return -1;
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
    if (name == DEF_KEY_NAME && rsa_offset >= 0) {
        put_le32(point, static_cast<uint32_t>(rsa_offset));
        data = point;
        len = sizeof(point);
    }
    remove_public_key(otp, name.c_str());
    uint32_t size = list_size(otp, at);
    uint8_t* p = list + size;
    memset(p, 0, entry);
    memcpy(p, name.data(), name.size());
    put_le32(p + OTP_NAME_LEN, static_cast<uint32_t>(item->type));
    if (len > 0) memcpy(p + OTP_ENTRY_HEAD_SIZE, data, std::min(len, data_len));
    put_le32(list + 4, size + entry);
    otp->de_size = static_cast<int>(at + size + entry);
    return 0;
}

int save_otp(otp_t* otp)
{
    if (otp == nullptr || otp->data.empty()) return -1;
    printf("otp->de_size=%d\n", otp->de_size);
    uint32_t out_len = 0;
    if (kp_crypt(1, otp->data.data(), static_cast<uint32_t>(otp->de_size), otp->enc.data(),
                 static_cast<uint32_t>(otp->enc.size()), &out_len) != 0)
        return -1;
    otp->en_size = static_cast<int>(out_len);
    return 0;
}

void free_otp(otp_t* otp)
{
    if (otp == nullptr) return;
    otp->data.clear();
    otp->data.shrink_to_fit();
    otp->enc.clear();
    otp->enc.shrink_to_fit();
    otp->de_size = 0;
    otp->en_size = 0;
}
