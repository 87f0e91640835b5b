/*
 * Builds and edits a kv2x store inside a caller's RAM image. kv_init loads every block, rebuilding
 * its counters from the bytes through kv_parse_item, and then drops the older of duplicate keys.
 * kv_set looks up the live item with kv_find, appends a new record with kv_write_item to the block
 * in kv->bid, and deletes the old record; when no block has room it falls back on one kv_gc pass.
 * kv_write_item, kv_delete_item and erase_block keep the counters in kv_block_t in step with the
 * bytes, and kv_gc and kv_set choose blocks by those counters. kv_build_image drives the store for
 * a list of default items.
 */
#include "image/kv_store.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>

#include "app/byte_cursor.h"
#include "app/le_bytes.h"
#include "app/status.h"

namespace {

// Width of the erase word that closes each record; the block's last word of this size is never
// written.
constexpr uint32_t ERASE_WORD_SIZE = 4;
// Only reported in kv_item_info_t for text lines and never written to the image; being non-zero,
// it makes every text line count as live.
constexpr uint32_t TEXT_LINE_ERASE = 0xFFFF;

uint32_t round4(uint32_t n)
{
    // Rounds up to a multiple of 4: 13 becomes 16, and 16 stays 16.
    return (n + 3u) & ~3u;
}

uint8_t* block_bytes(const kv_store_t* kv, const kv_block_t& blk)
{
    return kv->image + blk.base;
}

// The bytes of a block, as the store reads them.
ByteCursor block_reader(const kv_store_t* kv, const kv_block_t& blk)
{
    return ByteCursor(block_bytes(kv, blk), blk.size);
}

// The byte at `pos` of a block; 0 beyond it.
uint8_t byte_at(ByteCursor in, size_t pos)
{
    in.seek(pos);
    return in.u8();
}

void erase_block(kv_store_t* kv, kv_block_t& blk)
{
    std::memset(block_bytes(kv, blk), 0xFF, blk.size);
    blk.write_offset = 0;
    blk.kv_size = 0;
    blk.diry_size = 0;
    blk.count = 0;
    blk.text_count = 0;
}

bool is_printable(uint8_t c)
{
    return c >= 0x20 && c < 0x7F;
}

// A record whose 0x00 after the key sits at p, when every byte it claims lies in the block.
bool record_at(ByteCursor in, uint32_t p, kv_item_info_t* out)
{
    // The fields after the 0x00 at p are the low byte of the value length, the length byte, the
    // version, and then '='.
    in.seek(p + 1);
    uint8_t value_low = in.u8();
    uint8_t length_byte = in.u8();
    uint8_t version = in.u8();
    if (!in.expect("=", 1)) return false;
    // The length byte holds the key length in its top six bits and bits 8 and 9 of the value
    // length in its low two. Length byte 0x0D with low byte 0x04 gives V = 0x104 = 260 and K = 3.
    uint32_t value_len = ((uint32_t{length_byte} << 8) & 0x300u) | value_low;
    uint32_t key_len = length_byte >> 2;
    // A key longer than p would have to begin before the block, and a zero-length key cannot
    // belong to a record.
    if (key_len == 0 || key_len > p) return false;
    in.skip(value_len);
    // The byte after the value must repeat the length byte, so a stray 0x00 whose following bytes
    // do not line up as a record is rejected.
    if (in.u8() != length_byte || !in.ok()) return false;
    uint32_t start = p - key_len;
    // With K = 3 and V = 4, round4(13) gives 16 record bytes, plus the 4-byte erase word, so size
    // is 20 and the next item starts at start + 20.
    uint32_t size = round4(key_len + value_len + 6) + ERASE_WORD_SIZE;
    in.seek(start + size - ERASE_WORD_SIZE);
    // The erase word is only read here; callers treat any non-zero value as live.
    uint32_t erase = in.u32le();
    if (!in.ok()) return false;
    out->binary = 1;
    out->version = version;
    out->key_len = key_len;
    out->value_len = value_len;
    out->erase = erase;
    out->start = start;
    // p + 1 to p + 4 hold the two length bytes, the version and '=', so the value starts 5 bytes
    // past p.
    out->value = p + 5;
    out->next = start + size;
    out->size = size;
    return true;
}

// Visits the items of a block in order (only the live ones when asked) until the visitor
// returns false. Every item ends past its start, so the walk always moves on.
template <typename Visit>
void for_each_item(const kv_store_t* kv, uint32_t block, bool live_only, Visit visit)
{
    kv_item_info_t item;
    for (uint32_t pos = 0; kv_parse_item(kv, block, pos, &item) == kResultOk; pos = item.next) {
        if (live_only && item.erase == 0) continue;
        if (!visit(item)) return;
    }
}

bool key_equals(const kv_store_t* kv, const kv_item_info_t& item, const char* key, size_t key_len)
{
    ByteCursor in = block_reader(kv, kv->blocks[item.block]);
    // Lengths are compared first, so a key that is a prefix of the item's key does not match.
    return item.key_len == key_len && in.seek(item.start) && in.expect(key, key_len);
}

std::string key_of(const kv_store_t* kv, const kv_item_info_t& item)
{
    ByteCursor in = block_reader(kv, kv->blocks[item.block]);
    in.seek(item.start);
    const uint8_t* key = in.take(item.key_len);
    // Gives an empty string when the key bytes do not lie in the block.
    return key != nullptr ? std::string(key, key + item.key_len) : std::string();
}

// The value bytes of an item.
std::vector<uint8_t> value_of(const kv_store_t* kv, const kv_item_info_t& item)
{
    ByteCursor in = block_reader(kv, kv->blocks[item.block]);
    in.seek(item.value);
    const uint8_t* value = in.take(item.value_len);
    return value != nullptr ? std::vector<uint8_t>(value, value + item.value_len) : std::vector<uint8_t>();
}

// A key a record can hold: 1 to 63 bytes, no line feed (the scan would read a record
// whose key holds "=" and then a line feed as a text line, and lose it).
bool key_fits_record(const char* key, size_t key_len)
{
    return key_len != 0 && key_len <= KV_MAX_KEY_LEN && std::memchr(key, '\n', key_len) == nullptr;
}

uint8_t next_version(uint8_t version)
{
    // 255 wraps to 1, skipping 0, which is the version of text lines.
    return version == 255 ? 1 : static_cast<uint8_t>(version + 1);
}

// 1 counts as newer than 255: versions wrap.
bool is_newer(uint8_t a, uint8_t b)
{
    // Only the pair 1 and 255 is treated as wrapped; 2 against 255 still counts 255 as newer.
    if (a == 1 && b == 255) return true;
    if (a == 255 && b == 1) return false;
    return a > b;
}

void scan_block(kv_store_t* kv, kv_block_t& blk)
{
    // The counters are rebuilt from the bytes alone. blk.id must already be set, because the walk
    // finds the block by it.
    blk.kv_size = blk.diry_size = blk.count = blk.text_count = 0;
    blk.write_offset = 0;
    for_each_item(kv, blk.id, false, [&](const kv_item_info_t& item) {
        if (item.erase != 0) {
            // Items follow each other without overlap inside one block, so their sizes sum to at
            // most the block size, which kv_block_size_ok keeps within uint16_t.
            blk.kv_size = static_cast<uint16_t>(blk.kv_size + item.size);
            ++blk.count;
            if (!item.binary) ++blk.text_count;
        } else {
            blk.diry_size = static_cast<uint16_t>(blk.diry_size + item.size);
        }
        // A text line can end off the 4-byte grid, so the next write starts at the rounded offset:
        // a line ending at 13 puts the next record at 16.
        blk.write_offset = static_cast<uint16_t>(round4(item.next));
        return true;
    });
    // Whatever is written behind the last item (a torn record, say) is not free space.
    ByteCursor in = block_reader(kv, blk);
    // The last word of a block is never written, so it shows what unwritten words hold in this
    // block.
    in.seek(blk.size - ERASE_WORD_SIZE);
    uint32_t marker = in.u32le();
    in.seek(blk.write_offset);
    // The loop stops while two words remain, so the last word is never compared; each word that
    // differs from it moves the write offset past that word.
    while (in.has(2 * ERASE_WORD_SIZE)) {
        if (in.u32le() != marker) blk.write_offset = static_cast<uint16_t>(in.pos());
    }
}

void load_block(kv_store_t* kv, kv_block_t& blk)
{
    scan_block(kv, blk);
    // A block with live items is kept as found.
    if (blk.count != 0) return;
    ByteCursor in = block_reader(kv, blk);
    uint32_t first = in.u32le();
    // A block without live items is kept only when every word equals a non-zero first word, as in
    // an erased block. Anything else, such as deleted records or all zeros, is erased to 0xFF.
    bool uniform = first != 0;
    while (uniform && in.has(ERASE_WORD_SIZE)) uniform = in.u32le() == first;
    if (!uniform) erase_block(kv, blk);
}

// Of two live records with one key, the older goes.
void delete_duplicates(kv_store_t* kv)
{
    for (uint32_t ab = 0; ab < kv->blocks.size(); ++ab) {
        // Each live item a is compared with every later live item, first in its own block after a
        // and then in all later blocks, so each pair is met once.
        for_each_item(kv, ab, true, [&](const kv_item_info_t& a) {
            std::string a_key = key_of(kv, a);
            bool a_deleted = false;
            for (uint32_t bb = ab; bb < kv->blocks.size() && !a_deleted; ++bb) {
                kv_item_info_t b;
                for (uint32_t pos = bb == ab ? a.next : 0; !a_deleted && kv_parse_item(kv, bb, pos, &b) == kResultOk;
                     pos = b.next) {
                    if (b.erase == 0 || !key_equals(kv, b, a_key.c_str(), a.key_len)) continue;
                    // Equal versions keep both items. A text line has version 0 and loses to any
                    // record, but kv_delete_item leaves text lines alone.
                    if (is_newer(a.version, b.version)) {
                        kv_delete_item(kv, &b);
                    } else if (is_newer(b.version, a.version)) {
                        kv_delete_item(kv, &a);
                        // a is gone, so its search ends; the outer walk carries on from a.next.
                        a_deleted = true;
                    }
                }
            }
            return true;
        });
    }
}

}  // namespace

bool kv_block_size_ok(uint32_t size)
{
    // Sizes must fit the uint16_t fields of kv_block_t and keep records 4-byte aligned.
    return size != 0 && size % 4 == 0 && size <= UINT16_MAX;
}

int kv_init(kv_store_t* kv, uint8_t* image, uint32_t block_count, uint32_t block_size)
{
    if (kv == nullptr || image == nullptr || block_count == 0 || !kv_block_size_ok(block_size)) return kResultFailed;
    kv->image = image;
    kv->blocks.assign(block_count, kv_block_t{});
    kv->bid = 0;
    kv->gc_id = -1;
    uint32_t best_free = 0;
    for (uint32_t i = 0; i < block_count; ++i) {
        kv_block_t& blk = kv->blocks[i];
        blk.id = i;
        blk.base = i * block_size;
        blk.size = static_cast<uint16_t>(block_size);
        load_block(kv, blk);
        uint32_t free_space = block_size - blk.write_offset;
        // The block with the most free space, later blocks winning ties, becomes the collection
        // block, as long as it has more than the unused tail word. With every block blank, gc_id
        // ends as the last block and bid stays 0.
        if (free_space >= best_free && free_space > ERASE_WORD_SIZE) {
            kv->gc_id = static_cast<int>(i);
            best_free = free_space;
        } else if (kv->bid == 0) {
            // Only the first block after block 0 that is passed over for collection sets bid; if
            // there is none, bid stays 0.
            kv->bid = i;
        }
    }
    // Duplicates are resolved only after every block is loaded, because copies of one key can sit
    // in different blocks.
    delete_duplicates(kv);
    return kResultOk;
}

int kv_parse_item(const kv_store_t* kv, uint32_t block, uint32_t pos, kv_item_info_t* out)
{
    if (block >= kv->blocks.size()) return kResultFailed;
    const ByteCursor bytes = block_reader(kv, kv->blocks[block]);
    ByteCursor in = bytes;
    if (!in.seek(pos)) return kResultFailed;
    while (in.has(1) && byte_at(in, in.pos()) == 0) in.skip(1);
    uint32_t start = static_cast<uint32_t>(in.pos());
    bool have_eq = false;
    uint32_t eq = 0;
    // The block's last byte ends no item.
    while (in.has(2)) {
        uint32_t p = static_cast<uint32_t>(in.pos());
        uint8_t c = in.u8();
        // A 0x00 may end a record's key; when record_at rejects it, the scan goes on reading text.
        if (c == 0 && record_at(bytes, p, out)) {
            out->block = block;
            return kResultOk;
        }
        if (c == '=') {
            have_eq = true;
            // The last '=' before the line feed splits the key from the value: "a=b=c\n" gives the
            // key "a=b" and the value "c".
            eq = p;
        } else if (c == '\n' && have_eq) {
            out->binary = 0;
            out->version = 0;
            // For "ab=c\n" at offset 0, eq is 2 and the line feed is at 4, so the key is 2 bytes,
            // the value 1 byte, next is 5 and size is 5.
            out->key_len = eq - start;
            out->value_len = p - eq - 1;
            out->erase = TEXT_LINE_ERASE;
            out->start = start;
            out->value = eq + 1;
            out->next = p + 1;
            out->size = p + 1 - start;
            out->block = block;
            return kResultOk;
        } else if (c != '\r' && !is_printable(c)) {
            have_eq = false;
        }
    }
    return kResultFailed;
}

int kv_find(const kv_store_t* kv, const char* key, kv_item_info_t* out)
{
    size_t key_len = std::strlen(key);
    bool found_text = false;
    kv_item_info_t text{};
    for (uint32_t i = 0; i < kv->blocks.size(); ++i) {
        uint32_t seen = 0;
        bool found = false;
        // A block with no live items is skipped without a walk.
        if (kv->blocks[i].count == 0) continue;
        for_each_item(kv, i, true, [&](const kv_item_info_t& item) {
            if (key_equals(kv, item, key, key_len)) {
                // The first matching record ends the search. A text line is only remembered, the
                // first in block order, in case no record turns up.
                if (item.binary) {
                    *out = item;
                    found = true;
                    return false;
                }
                if (!found_text) text = item;
                found_text = true;
            }
            // The walk stops once it has seen as many live items as the block counts.
            return ++seen < kv->blocks[i].count;
        });
        if (found) return kResultOk;
    }
    if (!found_text) return kResultFailed;
    *out = text;
    return kResultOk;
}

int kv_write_item(kv_store_t* kv, uint32_t block, const char* key, const uint8_t* value, uint32_t len,
                  uint8_t version)
{
    size_t key_len = std::strlen(key);
    if (block >= kv->blocks.size() || !key_fits_record(key, key_len) || len == 0 || len > KV_MAX_RECORD_VALUE_LEN)
        return kResultFailed;
    kv_block_t& blk = kv->blocks[block];
    uint32_t k = static_cast<uint32_t>(key_len);
    uint32_t s = round4(k + len + 6);
    uint32_t space = s + ERASE_WORD_SIZE;
    // Every offset here is a multiple of 4, so this test requires the record and its erase word to
    // end at or before the block's last word. A 64-byte block at offset 0 with K 3 and V 4 needs
    // 20 bytes and fits.
    if (blk.write_offset + space + 3 >= blk.size) return kResultFailed;
    uint32_t offset = blk.write_offset;
    uint8_t* rec = block_bytes(kv, blk) + offset;
    // len is at most 1023, so len >> 8 fits the two low bits.
    uint8_t length_byte = static_cast<uint8_t>((k << 2) | (len >> 8));
    // Zeroing s bytes supplies the 0x00 after the key and the padding. The erase word at offset +
    // s is not written, so it keeps what the block held there, 0xFF in an erased block.
    std::memset(rec, 0, s);
    std::memcpy(rec, key, k);
    rec[k + 1] = static_cast<uint8_t>(len & 0xFF);
    rec[k + 2] = length_byte;
    rec[k + 3] = version;
    rec[k + 4] = '=';
    std::memcpy(rec + k + 5, value, len);
    rec[k + 5 + len] = length_byte;
    blk.write_offset = static_cast<uint16_t>(offset + space);
    blk.count = static_cast<uint16_t>(blk.count + 1);
    blk.kv_size = static_cast<uint16_t>(blk.kv_size + space);
    return static_cast<int>(offset);
}

void kv_delete_item(kv_store_t* kv, const kv_item_info_t* item)
{
    if (item->erase == 0 || !item->binary || item->block >= kv->blocks.size()) return;
    kv_block_t& blk = kv->blocks[item->block];
    // The last record of a block goes with the block; text lines keep theirs alive.
    if (blk.count <= 1 && blk.text_count == 0) {
        erase_block(kv, blk);
        return;
    }
    // Zeroing the erase word is what a later scan reads as deleted.
    put_le32(block_bytes(kv, blk) + item->start + item->size - ERASE_WORD_SIZE, 0);
    blk.count = static_cast<uint16_t>(blk.count - 1);
    blk.diry_size = static_cast<uint16_t>(blk.diry_size + item->size);
    blk.kv_size = static_cast<uint16_t>(blk.kv_size - item->size);
}

int kv_gc(kv_store_t* kv)
{
    // Collection writes into the collection block, so a collection block holding text lines is
    // refused.
    if (kv->gc_id < 0 || kv->blocks[kv->gc_id].text_count != 0) return kResultFailed;
    uint32_t gc = static_cast<uint32_t>(kv->gc_id);
    int emptied = -1;
    for (;;) {
        uint32_t room = kv->blocks[gc].size - kv->blocks[gc].write_offset;
        int chosen = -1;
        for (uint32_t i = 0; i < kv->blocks.size(); ++i) {
            const kv_block_t& blk = kv->blocks[i];
            // A candidate must hold live records that fit the collection block's remaining room;
            // the one with the fewest live bytes is taken first.
            if (i == gc || blk.text_count != 0 || blk.kv_size == 0 || blk.kv_size >= room) continue;
            if (chosen < 0 || blk.kv_size < kv->blocks[chosen].kv_size) chosen = static_cast<int>(i);
        }
        if (chosen < 0) break;
        // The live items are gathered before any is moved, because deleting a block's last record
        // erases the block under the walk.
        std::vector<kv_item_info_t> live;
        for_each_item(kv, static_cast<uint32_t>(chosen), true, [&](const kv_item_info_t& item) {
            live.push_back(item);
            return true;
        });
        for (const kv_item_info_t& item : live) {
            std::vector<uint8_t> value = value_of(kv, item);
            // The copy gets the next version, so if both it and the original stay live,
            // delete_duplicates keeps the copy.
            if (kv_write_item(kv, gc, key_of(kv, item).c_str(), value.data(), item.value_len,
                              next_version(item.version)) >= 0)
                kv_delete_item(kv, &item);
        }
        // A block that could not be emptied would be chosen again and again.
        if (kv->blocks[chosen].count != 0) break;
        emptied = chosen;
    }
    if (emptied < 0) return kResultFailed;
    // The old collection block keeps the moved records and becomes an ordinary block, while the
    // last block emptied is now held empty.
    kv->gc_id = emptied;
    return kResultOk;
}

int kv_set(kv_store_t* kv, const char* key, const uint8_t* value, int len)
{
    if (key == nullptr || value == nullptr || len <= 0) return kResultFailed;
    size_t key_len = std::strlen(key);
    if (!key_fits_record(key, key_len) || key_len + static_cast<size_t>(len) > KV_MAX_KEY_VALUE_LEN)
        return kResultFailed;
    uint32_t length = static_cast<uint32_t>(len);
    kv_item_info_t old;
    bool found = kv_find(kv, key, &old) == kResultOk;
    // An unchanged value writes nothing and still reports success.
    if (found && value_of(kv, old) == std::vector<uint8_t>(value, value + length)) return len;
    // A text line found here has version 0, so the record gets version 1. Deleting the text line
    // does nothing, and kv_find then prefers the record.
    uint8_t version = found ? next_version(old.version) : 1;
    uint32_t n = static_cast<uint32_t>(kv->blocks.size());
    for (bool collected = false;; collected = true) {
        // Blocks are tried round-robin from bid, skipping the collection block and blocks with
        // text lines. bid only moves on a failure, so writes fill one block before moving to the
        // next.
        for (uint32_t tries = 0; tries < n; ++tries) {
            const kv_block_t& blk = kv->blocks[kv->bid];
            if (static_cast<int>(kv->bid) != kv->gc_id && blk.text_count == 0 &&
                kv_write_item(kv, kv->bid, key, value, length, version) >= 0) {
                // The new record is written before the old one is deleted.
                if (found) kv_delete_item(kv, &old);
                return len;
            }
            kv->bid = (kv->bid + 1) % n;
        }
        // Only one collection runs per call: a second pass that still finds no room fails.
        if (collected || kv_gc(kv) != kResultOk) return kResultFailed;
        if (found) {
            // Collection moves records: the old one now lies elsewhere, one version on.
            found = kv_find(kv, key, &old) == kResultOk;
            version = found ? next_version(old.version) : 1;
        }
    }
}

namespace {

// atoi's reading (leading white space, a sign, decimal digits; none gives 0), limited to
// the int32 range instead of overflowing.
int32_t text_to_int(const std::string& text)
{
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int64_t value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        value = value * 10 + (text[i] - '0');
        // Clamping at 2^31 keeps the int64_t from growing without bound and lets "-2147483648"
        // come out as INT32_MIN. "99999999999" gives INT32_MAX, and "12ab" gives 12.
        if (value > int64_t{INT32_MAX} + 1) value = int64_t{INT32_MAX} + 1;
    }
    if (negative) value = -value;
    if (value > INT32_MAX) value = INT32_MAX;
    return static_cast<int32_t>(value);
}

}  // namespace

int kv_build_image(uint32_t block_count, uint32_t block_size, const kv_item_t* items, int item_count,
                   uint8_t* image, uint32_t* out_len)
{
    if (image == nullptr || out_len == nullptr || items == nullptr || item_count <= 0) return kResultFailed;
    *out_len = block_count * block_size;
    kv_store_t kv;
    if (kv_init(&kv, image, block_count, block_size) != kResultOk) {
        printf("kv2x init failed.\n");
        return kResultFailed;
    }
    for (int i = 0; i < item_count; ++i) {
        const kv_item_t& item = items[i];
        std::vector<uint8_t> value;
        // An empty quoted value gives a zero-length value, which kv_set refuses, so the build
        // fails.
        if (item.is_string) {
            value.assign(item.value.begin(), item.value.end());
        } else {
            value.resize(4);
            put_le32(value.data(), static_cast<uint32_t>(text_to_int(item.value)));
        }
        // A repeated key is simply set again: the later item replaces the earlier one with the
        // next version.
        if (kv_set(&kv, item.key.c_str(), value.data(), static_cast<int>(value.size())) < 0) {
            printf("set key:%s failed.\n", item.key.c_str());
            return kResultFailed;
        }
    }
    return kResultOk;
}
