#include "diffengine/ram_account.h"

#include <cstdlib>
#include <cstring>

#include "diffengine/diff_log.h"

ram_info_t g_ram_info;

ram_info_t* diff_ram_init(uint64_t limit)
{
    memset(&g_ram_info, 0, sizeof(g_ram_info));
    g_ram_info.buf_ram_max = limit;
    g_ram_info.p_max = 20;
    return &g_ram_info;
}

void* diff_ram_malloc(uint64_t size)
{
    if (g_ram_info.used + size > g_ram_info.buf_ram_max || size > SIZE_MAX) return nullptr;
    void* block = malloc(size ? static_cast<size_t>(size) : 1);
    if (!block) return nullptr;
    g_ram_info.used += size;
    if (g_ram_info.used > g_ram_info.peak) g_ram_info.peak = g_ram_info.used;
    if (g_ram_info.blocks < g_ram_info.p_max) {
        g_ram_info.slots[g_ram_info.blocks++] = ram_slot_t{block, size};
    } else {
        DIFF_LINE_E("g_ram_info.p_max:is to small\r");
    }
    return block;
}

void diff_ram_free(void* block)
{
    if (!block) return;
    uint64_t i = 0;
    while (i < g_ram_info.blocks && g_ram_info.slots[i].addr != block) ++i;
    if (i == g_ram_info.blocks) {
        DIFF_LOG_E("not find diff_ram ptr:%x\r\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(block)));
        free(block);
        return;
    }
    uint64_t size = g_ram_info.slots[i].size;
    for (; i + 1 < g_ram_info.blocks; ++i) g_ram_info.slots[i] = g_ram_info.slots[i + 1];
    --g_ram_info.blocks;
    if (size > g_ram_info.used) {
        DIFF_LOG_E("maybe an diff ram cal issue:%d\r\n", static_cast<int>(g_ram_info.used - size));
        g_ram_info.used = 0;
    } else {
        g_ram_info.used -= size;
    }
    free(block);
}

void* diff_aligned_malloc(uint64_t size, uint64_t alignment)
{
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
