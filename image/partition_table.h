// Checks over a package's partition records: the one that ends every parse of
// config.yaml, and the comparison of two packages' tables that an update needs.
#pragma once

#include <vector>

#include "image/package_records.h"

constexpr int kPartitionDuplicateName = -8;
constexpr int kPartitionOverlap = -9;
constexpr int kPartitionTableDiffers = -10;

// 0; kPartitionDuplicateName after a line naming the first name two partitions share;
// or kPartitionOverlap after a line for every pair of partitions that overlap on one
// storage.
int checkPartitions(const std::vector<PartitionInfo>& parts);

// The table of the package a device runs against that of the one it shall run: 0 when
// both hold the same names (in any order) with the same start and size, else
// kPartitionTableDiffers after a line naming the first difference.
int comparePartitionTable(const std::vector<PartitionInfo>& old_parts, const std::vector<PartitionInfo>& new_parts);
