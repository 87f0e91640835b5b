// Programming bytes through a started, initialised flash programmer: one partition of
// a loaded image package, or a whole host file at an address. Both erase first,
// then program, on the flash index of the partition or the one given.
#pragma once

#include <cstdint>
#include <string>

#include "flash/flash_programmer.h"
#include "image/image_package.h"

// The flash a partition's requests work on: its eMMC area, or kNoFlashIndex.
int flash_index(const PartitionInfo& part);

// Erases the partition's whole Size from its Start and programs its bytes; refused
// (nothing erased) when it has none or they do not fit its Size.
bool programPartition(const ImagePackage& package, FlashProgrammer& programmer, const PartitionInfo& part,
                      bool verify);
// Erases the file's length (raised to the erase unit) from `address` and programs it.
bool programBinFile(FlashProgrammer& programmer, const std::string& path, uint64_t address, bool verify,
                    int flashIndex);
