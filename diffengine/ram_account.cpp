/*
 * Keeps the RAM account in g_diff_engine.ram_info. diff_ram_malloc charges each block against the
 * limit, records its size in a slot and updates the peak. diff_ram_free finds the block's slot and
 * credits its size back. The aligned helpers stand apart from the account.
 */
#include "diffengine/ram_account.h"

#include <cstdlib>
#include <cstring>

#include "diffengine/diff_log.h"

ram_info_t* diff_ram_init(uint64_t limit)
{
    ram_info_t& ram = g_diff_engine.ram_info;
    ram = ram_info_t{};
    ram.buf_ram_max = limit;
    return &ram;
}

void* diff_ram_malloc(uint64_t size)
{
    ram_info_t& ram = g_diff_engine.ram_info;
    if (ram.used + size > ram.buf_ram_max || size > SIZE_MAX) return nullptr;
    // A zero-size request still gets a one-byte block but charges nothing.
    void* block = malloc(size ? static_cast<size_t>(size) : 1);
    if (!block) return nullptr;
    ram.used += size;
    if (ram.used > ram.peak) ram.peak = ram.used;
    // When the slot table is full, the block is still returned and charged; diff_ram_free then
    // frees it without crediting the account.
    if (ram.blocks < ram.p_max) {
        ram.slots[ram.blocks++] = ram_slot_t{block, size};
    } else {
        DIFF_LINE_E("g_ram_info.p_max:is to small\r");
    }
    return block;
}

void diff_ram_free(void* block)
{
    if (!block) return;
    ram_info_t& ram = g_diff_engine.ram_info;
    uint64_t i = 0;
    while (i < ram.blocks && ram.slots[i].addr != block) ++i;
    if (i == ram.blocks) {
        DIFF_LOG_E("not find diff_ram ptr:%x\r\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(block)));
        free(block);
        return;
    }
    uint64_t size = ram.slots[i].size;
    for (; i + 1 < ram.blocks; ++i) ram.slots[i] = ram.slots[i + 1];
    --ram.blocks;
    if (size > ram.used) {
        DIFF_LOG_E("maybe an diff ram cal issue:%d\r\n", static_cast<int>(ram.used - size));
        ram.used = 0;
    } else {
        ram.used -= size;
    }
    free(block);
}

void* diff_aligned_malloc(uint64_t size, uint64_t alignment)
{
    // The padding leaves 8 bytes below the aligned address for the start pointer. For example,
    // with alignment 16 and start 0x1000, the block is at 0x1010 and the pointer is stored at
    // 0x1008.
    uint64_t total = size + alignment + 7;
    if (total < size || total > SIZE_MAX) return nullptr;
    uint8_t* start = static_cast<uint8_t*>(calloc(static_cast<size_t>(total), 1));
    if (!start) return nullptr;
    uintptr_t addr = (reinterpret_cast<uintptr_t>(start) + alignment + 7) & ~static_cast<uintptr_t>(alignment - 1);
    uint8_t* block = reinterpret_cast<uint8_t*>(addr);
    memcpy(block - 8, &start, sizeof(start));
    return block;
}

void diff_aligned_free(void* block)
{
    if (!block) return;
    uint8_t* start;
    memcpy(&start, static_cast<uint8_t*>(block) - 8, sizeof(start));
    free(start);
}
