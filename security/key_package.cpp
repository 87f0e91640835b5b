/*
 * Loads, validates, edits and encrypts key packages held in fixed kp_t buffers. init_kp copies or
 * decrypts file bytes into data and accepts them only after kp_checked_size confirms the header,
 * index and key bounds. Reads go through ByteCursor, limited to de_size, and report overruns
 * through its ok state. Edits never patch in place: rm_key_in_kp and add_key_in_kp gather the
 * surviving keys with read_keys, and rebuild_kp lays them out again behind the old header with
 * fresh offsets, count, size and digest. store_rebuilt commits the result only if it fits
 * KP_BUF_SIZE, and save_kp then encrypts data into enc.
 */
#include "security/key_package.h"

#include <algorithm>
#include <cstring>

#include "app/byte_cursor.h"
#include "app/console.h"
#include "app/le_bytes.h"
#include "security/crypto_types.h"
#include "security/digest.h"
#include "security/kp_crypt.h"

// Reads the fields in header order at offsets 0, 4, 8, 10 and 12. Nothing is validated here, so
// callers must check the cursor and the values.
static kp_header_t read_header(ByteCursor& in)
{
    kp_header_t h;
    h.magic = in.u32le();
    h.version = in.u32le();
    h.key_num = in.u16le();
    h.digest_type = in.u16le();
    h.size = in.u32le();
    return h;
}

// Consumes exactly one 16-byte entry, skipping the reserved u16 at 4, the byte at 7 and the u32 at
// 12. kp_checked_size relies on this to read entries back to back from one cursor.
static kp_index_t read_index(ByteCursor& in)
{
    kp_index_t index;
    index.type = in.u16le();
    index.size = in.u16le();
    in.skip(2);
    index.secure_boot = in.u8();
    in.skip(1);
    index.offset = in.u32le();
    in.skip(4);
    return index;
}

// The header of a package in memory, checked when it was loaded or rebuilt.
static kp_header_t header_of(const kp_t* kp)
{
    ByteCursor in(kp->data, static_cast<size_t>(kp->de_size));
    return read_header(in);
}

bool kp_read_header(const uint8_t* data, size_t len, kp_header_t* out)
{
    ByteCursor in(data, len);
    *out = read_header(in);
    return in.ok();
}

bool kp_read_index(const uint8_t* data, size_t len, uint32_t i, kp_index_t* out)
{
    ByteCursor in(data, len);
    // Entry i starts after the header: for i = 2 that is 16 + 16 × 2 = 48.
    in.seek(KP_HEADER_SIZE + static_cast<size_t>(KP_INDEX_SIZE) * i);
    *out = read_index(in);
    return in.ok();
}

// Zeroing the entry first keeps its reserved fields 0. The caller must have sized data to hold
// entry i.
static void write_index(uint8_t* data, uint32_t i, const kp_index_t& index)
{
    uint8_t* p = data + KP_HEADER_SIZE + KP_INDEX_SIZE * i;
    memset(p, 0, KP_INDEX_SIZE);
    put_le16(p, index.type);
    put_le16(p + 2, index.size);
    p[6] = index.secure_boot;
    put_le32(p + 8, index.offset);
}

// Keys begin after the header, index and digest slot: two keys give 16 + 32 + 48 = 96.
static uint32_t data_start(uint32_t key_num)
{
    return KP_HEADER_SIZE + KP_INDEX_SIZE * key_num + KP_DIGEST_SLOT_SIZE;
}

int kp_checked_size(const uint8_t* data, uint32_t len, bool need_version)
{
    ByteCursor in(data, len);
    kp_header_t h = read_header(in);
    if (!in.ok() || h.magic != KP_MAGIC || (need_version && h.version != KP_VERSION)) return kResultFailed;
    // The declared size must cover the header and lie within the bytes given.
    if (h.size < KP_HEADER_SIZE || h.size > len) return kResultFailed;
    // A package with no keys has no index or digest slot to check.
    if (h.key_num == 0) return static_cast<int>(h.size);
    // Bounding this cursor by h.size makes every key lie inside the declared package, not merely
    // inside len.
    ByteCursor package(data, h.size);
    package.seek(KP_HEADER_SIZE);
    // The index is split off as its own cursor and the digest slot is skipped after it; ok() then
    // reports whether both fit.
    ByteCursor index = package.sub(static_cast<size_t>(KP_INDEX_SIZE) * h.key_num);
    package.skip(KP_DIGEST_SLOT_SIZE);
    if (!package.ok()) return kResultFailed;
    const size_t keys_start = package.pos();
    for (uint32_t i = 0; i < h.key_num; i++) {
        kp_index_t entry = read_index(index);
        ByteCursor key = package;
        // Each entry gets a fresh copy of the package cursor. An offset below keys_start would
        // overlap the header, index or digest. With one key and size 100, keys_start is 80: offset
        // 80 with size 20 passes, size 21 fails.
        if (entry.offset < keys_start || !key.seek(entry.offset) || !key.skip(entry.size)) return kResultFailed;
    }
    return static_cast<int>(h.size);
}

kp_t* init_kp(const uint8_t* bytes, int len, bool plain)
{
    kp_t* kp = new kp_t();
    // The new kp_t is value-initialized to zeros, so the key count at offset 8 stays 0 while
    // magic, version, SHA1 and size 16 are written.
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
    // This check comes before the plain copy. Decrypted output is bounded by the room passed to
    // kp_crypt, which replaces size with the plain length.
    bool ok = size <= KP_BUF_SIZE;
    if (!ok) {
        MSG_ERROR("Key package of %u bytes is larger than %u bytes.", size, KP_BUF_SIZE);
    } else if (plain) {
        memcpy(kp->data, bytes, size);
    } else {
        TRACE_D("decrypt data...");
        ok = kp_crypt(0, bytes, size, kp->data, KP_BUF_SIZE, &size) == kResultOk;
    }
    if (ok) {
        kp->de_size = static_cast<int>(size);
        TRACE_D("kp->de_size=%d", kp->de_size);
        // Validation runs on the plain bytes and requires version 3.
        ok = kp_checked_size(kp->data, size, true) >= 0;
        if (!ok) TRACE_E("keypackage data error...");
    }
    if (!ok) {
        delete kp;
        return nullptr;
    }
    // The header's digest type is cached for callers; rebuild_kp reads it from the header bytes
    // instead.
    kp->digest_type = header_of(kp).digest_type;
    return kp;
}

int save_kp(kp_t* kp, bool plain)
{
    // Only encrypted packages are written back, and en_size is set only on success.
    if (kp == nullptr || plain) return kResultFailed;
    TRACE_D("encrypt...");
    uint32_t out_len = 0;
    if (kp_crypt(1, kp->data, static_cast<uint32_t>(kp->de_size), kp->enc, KP_BUF_SIZE, &out_len) != kResultOk)
        return kResultFailed;
    kp->en_size = static_cast<int>(out_len);
    return kResultOk;
}

void free_kp(kp_t* kp)
{
    delete kp;
}

int get_key_in_kp(const kp_t* kp, const kp_index_t* index, uint8_t* out)
{
    if (kp == nullptr || index == nullptr || (out == nullptr && index->size > 0)) return kResultFailed;
    // Offsets are package-relative and bounded by de_size, so a key extending past it fails. A
    // null out is accepted only for size 0.
    ByteCursor in(kp->data, static_cast<size_t>(kp->de_size));
    return in.seek(index->offset) && in.copy(out, index->size) ? kResultOk : kResultFailed;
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
    // Only the old header is kept. Bytes 8 and 12 are rewritten, while magic, version and digest
    // type carry over.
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
    // The new bytes are zero, which leaves the digest slot zeroed while the digest is computed, as
    // the layout requires.
    work.resize(total, 0);
    for (uint32_t i = 0; i < key_num; i++) {
        kp_index_t index = keys[i].index;
        // Offsets are reassigned in list order, so whatever offset a key had before is ignored.
        index.offset = offset;
        write_index(work.data(), i, index);
        std::copy(keys[i].bytes.begin(), keys[i].bytes.end(), work.begin() + offset);
        TRACE_D("key->type:%d, key->offset:%d, key->size:%d", index.type, index.offset, index.size);
        offset += index.size;
    }
    put_le32(work.data() + 12, total);
    // The digest type comes from the carried header and is mapped through slot_digest_type.
    int digest_type = slot_digest_type(get_le16(work.data() + 10));
    TRACE_D("digest_type:%d", digest_type);
    if (digest_type == DIGEST_SHA512) {
        MSG_ERROR("not support SHA512!");
        // The package is returned without a digest, its slot left zero.
        return total;
    }
    uint8_t digest[MAX_DIGEST_SIZE];
    uint32_t digest_len = 0;
    // For two keys the slot starts at 16 + 32 = 48; a failed digest leaves it zero.
    if (calc_digest(digest_type, work.data(), total, digest, &digest_len) == 0)
        memcpy(work.data() + KP_HEADER_SIZE + KP_INDEX_SIZE * key_num, digest, digest_len);
    return total;
}

// A skip type that no key has.
static const int kKeepEveryType = -1;

// Every key of the package except those of `skip_type`; traced as a step of `op`.
static std::vector<kp_key_t> read_keys(const kp_t* kp, int skip_type, const char* op)
{
    std::vector<kp_key_t> keys;
    uint32_t key_num = header_of(kp).key_num;
    TRACE_D_IN(op, "total_key_num=%d", key_num);
    for (uint32_t i = 0; i < key_num; i++) {
        kp_key_t key;
        // An unreadable index entry ends the scan, and a key whose bytes cannot be copied is left
        // out.
        if (!kp_read_index(kp->data, static_cast<size_t>(kp->de_size), i, &key.index)) break;
        TRACE_D_IN(op, "type:%d, key->type:%d", skip_type, key.index.type);
        if (key.index.type == skip_type) continue;
        key.bytes.resize(key.index.size);
        if (get_key_in_kp(kp, &key.index, key.bytes.data()) == kResultOk) keys.push_back(key);
    }
    return keys;
}

// Rebuilds the package from `keys`; the package stays as it was when the result would
// not fit its buffer. Traced as a step of `op`.
static int store_rebuilt(kp_t* kp, const std::vector<kp_key_t>& keys, const char* op)
{
    // Starting from the current header carries magic, version and digest type into the rebuild.
    std::vector<uint8_t> work(kp->data, kp->data + KP_HEADER_SIZE);
    uint32_t total = rebuild_kp(keys, work);
    TRACE_D_IN(op, "new_kp.size():%ld", static_cast<long>(total));
    // The size is checked before kp->data is touched, so a failure leaves the package as it was.
    if (total > KP_BUF_SIZE) {
        MSG_ERROR("Key package of %u bytes would exceed %u bytes.", total, KP_BUF_SIZE);
        return kResultFailed;
    }
    // Clearing the whole buffer leaves no old key bytes beyond the new de_size.
    memset(kp->data, 0, KP_BUF_SIZE);
    memcpy(kp->data, work.data(), total);
    kp->de_size = static_cast<int>(total);
    return kResultOk;
}

int rm_key_in_kp(kp_t* kp, int type)
{
    if (kp == nullptr) return kResultFailed;
    uint32_t key_num = header_of(kp).key_num;
    if (key_num == 0) {
        TRACE_D("no key to rm");
        return kResultOk;
    }
    std::vector<kp_key_t> keys = read_keys(kp, type, __func__);
    // When every key was kept, nothing is rebuilt and the digest stays as it was.
    if (keys.size() == key_num) {
        TRACE_D("no same key");
        return kResultOk;
    }
    TRACE_D("new_key_num=%d", static_cast<int>(keys.size()));
    return store_rebuilt(kp, keys, __func__);
}

int add_key_in_kp(kp_t* kp, int type, const uint8_t* key, uint32_t size, int secure_boot)
{
    if (kp == nullptr || (key == nullptr && size > 0)) return kResultFailed;
    // The index size field is 16 bits.
    if (size > UINT16_MAX) {
        MSG_ERROR("A key of %u bytes does not fit the key package.", size);
        return kResultFailed;
    }
    TRACE_D("type:%d", type);
    TRACE_D("total_key_num:%d, magic:0x%x", header_of(kp).key_num, header_of(kp).magic);
    // Keys of the same type are kept, so adding never replaces a key; replacing one takes
    // rm_key_in_kp first.
    std::vector<kp_key_t> keys = read_keys(kp, kKeepEveryType, __func__);
    kp_key_t added;
    added.index.type = static_cast<uint16_t>(type);
    added.index.size = static_cast<uint16_t>(size);
    added.index.secure_boot = secure_boot != 0 ? 1 : 0;
    // This is a placeholder; rebuild_kp assigns the real offset.
    added.index.offset = 0;
    // With key null and size 0 this is an empty range.
    added.bytes.assign(key, key + size);
    keys.push_back(added);
    TRACE_D("new_key_num:%d", static_cast<int>(keys.size()));
    return store_rebuilt(kp, keys, __func__);
}
