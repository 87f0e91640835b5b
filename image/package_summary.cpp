/*
 * Prints a package's partition table and its two image tables, as manifest_tables_t derives them
 * from the partitions, between two 64-dash rules.
 */
#include "image/package_summary.h"

#include <cinttypes>
#include <cstdio>

#include "image/manifest_tables.h"

void printInfo(const ImagePackage& package)
{
    const std::string rule(64, '-');
    printf("%s\n", rule.c_str());
    const manifest_tables_t tables(package.getPartitions());
    for (uint32_t i = 0; i < tables.table.count; ++i) {
        const partition_cfg_t& p = tables.table.partitions[i];
        printf("%20s, %d, %d, 0x%08" PRIx64 ", 0x%08" PRIx64 ", 0x%08" PRIx64, p.name, p.verify, p.update,
               p.address, p.size, p.end);
        if (p.img != nullptr)
            printf(", %s\n", p.img->name);
        else
            printf("\n");
    }
    // Regular images are listed first, then the special images, each with its size in bytes.
    for (const img_info_t* table : {&tables.images, &tables.special_images}) {
        for (uint32_t i = 0; i < table->img_num; ++i)
            printf("%8s, %8u bytes\n", table->items[i].name, table->items[i].size);
    }
    printf("%s\n", rule.c_str());
}
