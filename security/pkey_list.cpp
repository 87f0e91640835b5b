/*
 * Lays out the pkey list in two passes: the first checks every item and sums the size, so nothing
 * is written when the list would not fit; the second zero-fills the output and copies each entry.
 * For example items of 33 and 65 bytes give 8 + 45 + 77 = 130 bytes.
 */
#include "security/pkey_list.h"

#include <cstring>

#include "app/le_bytes.h"

int generate_pkey_list(const pkey_items_t* entries, uint8_t* out, uint32_t out_capacity, uint32_t* out_len)
{
    if (out_len != nullptr) *out_len = 0;
    if (entries == nullptr || out == nullptr || out_len == nullptr || entries->count > PKEY_MAX_ITEMS) return -1;
    uint64_t total = 8;
    for (uint32_t i = 0; i < entries->count; i++) {
        const pkey_item_t& item = entries->items[i];
        if (item.data == nullptr && item.len > 0) return -1;
        total += 12 + static_cast<uint64_t>(item.len);
    }
    // The sum is kept in 64 bits so many large items cannot wrap it below the capacity.
    if (total > out_capacity) return -1;
    memset(out, 0, static_cast<size_t>(total));
    uint8_t* p = out + 8;
    for (uint32_t i = 0; i < entries->count; i++) {
        const pkey_item_t& item = entries->items[i];
        memcpy(p, item.name, strnlen(item.name, PKEY_NAME_LEN));
        // The type takes two bytes; the two after it stay zero from the memset.
        put_le16(p + PKEY_NAME_LEN, static_cast<uint32_t>(item.type));
        if (item.len > 0) memcpy(p + 12, item.data, item.len);
        p += 12 + item.len;
    }
    put_le32(out, PKEY_LIST_MAGIC);
    put_le32(out + 4, static_cast<uint32_t>(total));
    *out_len = static_cast<uint32_t>(total);
    return 0;
}
