#include "security/key_package.h"

#include <algorithm>
#include <cstring>

#include "app/console.h"
#include "security/crypto_types.h"
#include "security/digest.h"
#include "security/kp_crypt.h"
#include "app/le_bytes.h"

kp_header_t kp_read_header(const uint8_t* data)
{
    kp_header_t h;
    h.magic = get_le32(data);
    h.version = get_le32(data + 4);
    h.key_num = get_le16(data + 8);
    h.digest_type = get_le16(data + 10);
    h.size = get_le32(data + 12);
    return h;
}

kp_index_t kp_read_index(const uint8_t* data, uint32_t i)
{
    const uint8_t* p = data + KP_HEADER_SIZE + KP_INDEX_SIZE * i;
    kp_index_t index;
    index.type = get_le16(p);
    index.size = get_le16(p + 2);
    index.secure_boot = p[6];
    index.offset = get_le32(p + 8);
    return index;
}

static void write_index(uint8_t* data, uint32_t i, const kp_index_t& index)
{
    uint8_t* p = data + KP_HEADER_SIZE + KP_INDEX_SIZE * i;
    memset(p, 0, KP_INDEX_SIZE);
    put_le16(p, index.type);
    put_le16(p + 2, index.size);
    p[6] = index.secure_boot;
    put_le32(p + 8, index.offset);
}

static uint32_t data_start(uint32_t key_num)
{
    return KP_HEADER_SIZE + KP_INDEX_SIZE * key_num + KP_DIGEST_SLOT_SIZE;
}

int kp_checked_size(const uint8_t* data, uint32_t len, bool need_version)
{
    if (data == nullptr || len < KP_HEADER_SIZE) return -1;
    kp_header_t h = kp_read_header(data);
    if (h.magic != KP_MAGIC || (need_version && h.version != KP_VERSION)) return -1;
    if (h.size < KP_HEADER_SIZE || h.size > len) return -1;
    if (h.key_num == 0) return static_cast<int>(h.size);
    uint32_t start = data_start(h.key_num);
    if (start > h.size) return -1;
    for (uint32_t i = 0; i < h.key_num; i++) {
        kp_index_t index = kp_read_index(data, i);
        if (index.offset < start || index.offset > h.size || index.size > h.size - index.offset) return -1;
    }
    return static_cast<int>(h.size);
}

kp_t* init_kp(const uint8_t* bytes, int len, bool plain)
{
    kp_t* kp = new kp_t();
    if (bytes == nullptr || len <= 0) {
        put_le32(kp->data, KP_MAGIC);
        put_le32(kp->data + 4, KP_VERSION);
        put_le16(kp->data + 10, DIGEST_SHA1);
        put_le32(kp->data + 12, KP_HEADER_SIZE);
        kp->de_size = KP_HEADER_SIZE;
        kp->digest_type = DIGEST_SHA1;
        return kp;
    }
    uint32_t size = static_cast<uint32_t>(len);
    bool ok = size <= KP_BUF_SIZE;
    if (!ok) {
        MSG_ERROR("Key package of %u bytes is larger than %u bytes.", size, KP_BUF_SIZE);
    } else if (plain) {
        memcpy(kp->data, bytes, size);
    } else {
        TRACE_D("decrypt data...");
        ok = kp_crypt(0, bytes, size, kp->data, KP_BUF_SIZE, &size) == 0;
    }
    if (ok) {
        kp->de_size = static_cast<int>(size);
        TRACE_D("kp->de_size=%d", kp->de_size);
        ok = kp_checked_size(kp->data, size, true) >= 0;
        if (!ok) TRACE_E("keypackage data error...");
    }
    if (!ok) {
        delete kp;
        return nullptr;
    }
    kp->digest_type = kp_read_header(kp->data).digest_type;
    return kp;
}

int save_kp(kp_t* kp, bool plain)
{
    if (kp == nullptr || plain) return -1;
    TRACE_D("encrypt...");
    uint32_t out_len = 0;
    if (kp_crypt(1, kp->data, static_cast<uint32_t>(kp->de_size), kp->enc, KP_BUF_SIZE, &out_len) != 0) return -1;
    kp->en_size = static_cast<int>(out_len);
    return 0;
}

void free_kp(kp_t* kp)
{
    delete kp;
}

int get_key_in_kp(const kp_t* kp, const kp_index_t* index, uint8_t* out)
{
    if (kp == nullptr || index == nullptr || out == nullptr) return -1;
    if (index->offset > static_cast<uint32_t>(kp->de_size) || index->size > kp->de_size - index->offset) return -1;
    memcpy(out, kp->data + index->offset, index->size);
    return 0;
}

// The digest the slot holds for a header's digest type: MD5, SHA224, SHA256 and SHA384
// as named, SHA512 none, every other value SHA-1.
static int slot_digest_type(int digest_type)
{
    switch (digest_type) {
    case DIGEST_MD5:
    case DIGEST_SHA224:
    case DIGEST_SHA256:
    case DIGEST_SHA384:
    case DIGEST_SHA512:
        return digest_type;
    default:
        return DIGEST_SHA1;
    }
}

uint32_t rebuild_kp(const std::vector<kp_key_t>& keys, std::vector<uint8_t>& work)
{
    uint32_t key_num = static_cast<uint32_t>(keys.size());
    work.resize(KP_HEADER_SIZE);
    put_le16(work.data() + 8, key_num);
    if (key_num == 0) {
        TRACE_D("no key, just update head");
        put_le32(work.data() + 12, KP_HEADER_SIZE);
        return KP_HEADER_SIZE;
    }
    uint32_t offset = data_start(key_num);
    uint32_t total = offset;
    for (const kp_key_t& key : keys) total += static_cast<uint32_t>(key.bytes.size());
    work.resize(total, 0);
    for (uint32_t i = 0; i < key_num; i++) {
        kp_index_t index = keys[i].index;
        index.offset = offset;
        write_index(work.data(), i, index);
        std::copy(keys[i].bytes.begin(), keys[i].bytes.end(), work.begin() + offset);
        TRACE_D("key->type:%d, key->offset:%d, key->size:%d", index.type, index.offset, index.size);
        offset += index.size;
    }
    put_le32(work.data() + 12, total);
    int digest_type = slot_digest_type(get_le16(work.data() + 10));
    TRACE_D("digest_type:%d", digest_type);
    if (digest_type == DIGEST_SHA512) {
        MSG_ERROR("not support SHA512!");
        return total;
    }
    uint8_t digest[MAX_DIGEST_SIZE];
    uint32_t digest_len = 0;
    if (calc_digest(digest_type, work.data(), total, digest, &digest_len) == 0)
        memcpy(work.data() + KP_HEADER_SIZE + KP_INDEX_SIZE * key_num, digest, digest_len);
    return total;
}

// Every key of the package except those of `skip_type` (-1 keeps all).
static std::vector<kp_key_t> read_keys(const kp_t* kp, int skip_type)
{
    std::vector<kp_key_t> keys;
    uint32_t key_num = kp_read_header(kp->data).key_num;
    TRACE_D("total_key_num=%d", key_num);
    for (uint32_t i = 0; i < key_num; i++) {
        kp_key_t key;
        key.index = kp_read_index(kp->data, i);
        TRACE_D("type:%d, key->type:%d", skip_type, key.index.type);
        if (key.index.type == skip_type) continue;
        key.bytes.resize(key.index.size);
        if (get_key_in_kp(kp, &key.index, key.bytes.data()) == 0) keys.push_back(key);
    }
    return keys;
}

// Rebuilds the package from `keys`; the package stays as it was when the result would
// not fit its buffer.
static int store_rebuilt(kp_t* kp, const std::vector<kp_key_t>& keys)
{
    std::vector<uint8_t> work(kp->data, kp->data + KP_HEADER_SIZE);
    uint32_t total = rebuild_kp(keys, work);
    TRACE_D("new_kp.size():%ld", static_cast<long>(total));
    if (total > KP_BUF_SIZE) {
        MSG_ERROR("Key package of %u bytes would exceed %u bytes.", total, KP_BUF_SIZE);
        return -1;
    }
    memset(kp->data, 0, KP_BUF_SIZE);
    memcpy(kp->data, work.data(), total);
    kp->de_size = static_cast<int>(total);
    return 0;
}

int rm_key_in_kp(kp_t* kp, int type)
{
    if (kp == nullptr) return -1;
    uint32_t key_num = kp_read_header(kp->data).key_num;
    if (key_num == 0) {
        TRACE_D("no key to rm");
        return 0;
    }
    std::vector<kp_key_t> keys = read_keys(kp, type);
    if (keys.size() == key_num) {
        TRACE_D("no same key");
        return 0;
    }
    TRACE_D("new_key_num=%d", static_cast<int>(keys.size()));
    return store_rebuilt(kp, keys);
}

int add_key_in_kp(kp_t* kp, int type, const uint8_t* key, uint32_t size, int secure_boot)
{
    if (kp == nullptr || (key == nullptr && size > 0)) return -1;
    if (size > 0xFFFF) {
        MSG_ERROR("A key of %u bytes does not fit the key package.", size);
        return -1;
    }
    TRACE_D("type:%d", type);
    TRACE_D("total_key_num:%d, magic:0x%x", kp_read_header(kp->data).key_num, kp_read_header(kp->data).magic);
    std::vector<kp_key_t> keys = read_keys(kp, -1);
    kp_key_t added;
    added.index.type = static_cast<uint16_t>(type);
    added.index.size = static_cast<uint16_t>(size);
    added.index.secure_boot = secure_boot != 0 ? 1 : 0;
    added.index.offset = 0;
    added.bytes.assign(key, key + size);
    keys.push_back(added);
    TRACE_D("new_key_num:%d", static_cast<int>(keys.size()));
    return store_rebuilt(kp, keys);
}
