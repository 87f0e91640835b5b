// The records of a ZIP file that say where its members lie: the end record (and its
// Zip64 form), the central directory and each member's local header. Read so that
// stored members can be used in place instead of being extracted.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/status.h"
#include "zip/member_bytes.h"
#include "zip/zip_records.h"
// The central directory is read whole; a larger one is refused.
constexpr uint64_t ZIP_MAX_DIRECTORY = 64u << 20;

struct zip_entry_t {
    std::string name;
    uint16_t flags = 0;   // general purpose bits
    uint16_t method = 0;  // compression method
    uint32_t crc = 0;
    uint64_t compressed_size = 0;
    uint64_t size = 0;
    uint64_t local_offset = 0;  // of its local header
    uint64_t data_offset = 0;   // of its first data byte, behind the local header
};

// The entries of `file` in central directory order. A failure, with its reason, when
// there is no end record, or a record is truncated, or a directory entry, local header
// or member's data does not lie within the file; and when the records disagree: a
// local header that names another member than its directory entry, two entries of one
// local header, or a directory that holds more entries than the end record counts.
Status zip_read_directory(const SourceFile& file, std::vector<zip_entry_t>& out);
