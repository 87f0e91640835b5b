// The tables the manifest writers read (security/manifest_records.h), made from the
// package's partitions just before the writers run.
#pragma once

#include <string>
#include <vector>

#include "image/package_records.h"

// One record per partition, in order, whose image is an item of one of two image
// tables: that of "imtb", "bmtb" and "otp", or that of all the others. The records point
// into the tables and the items into the partitions' bytes, so the tables are never
// copied and live no longer than the partitions they were made from.
struct manifest_tables_t {
    img_info_t images;
    img_info_t special_images;
    partition_table_t table;

    // The items carry names and sizes; their bytes are not read until viewImages.
    explicit manifest_tables_t(const std::vector<PartitionInfo>& parts);
    // Points the items at the images of `parts` (those the tables were made from) for
    // writers that read them, each read whole and checked; `only` names the one
    // partition whose image a writer reads. A failure names the partition.
    Status viewImages(const std::vector<PartitionInfo>& parts, const std::string& only = "");
    manifest_tables_t(const manifest_tables_t&) = delete;
    manifest_tables_t& operator=(const manifest_tables_t&) = delete;
};
