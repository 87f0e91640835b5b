// The record signatures and field values of the ZIP format that both the reader of a
// package's directory and the writer of stored packages use.
#pragma once

#include <cstdint>

constexpr uint32_t ZIP_LOCAL_SIG = 0x04034b50;       // local file header
constexpr uint32_t ZIP_DESCRIPTOR_SIG = 0x08074b50;  // data descriptor behind the data
constexpr uint32_t ZIP_CENTRAL_SIG = 0x02014b50;     // central directory entry
constexpr uint32_t ZIP_END64_SIG = 0x06064b50;       // Zip64 end of central directory
constexpr uint32_t ZIP_LOCATOR64_SIG = 0x07064b50;   // where the Zip64 end record lies
constexpr uint32_t ZIP_END_SIG = 0x06054b50;         // end of central directory
constexpr uint16_t ZIP_ZIP64_TAG = 0x0001;           // extra field of the 64-bit values
// A 32-bit size or offset that stands in the Zip64 field instead.
constexpr uint32_t ZIP_MARKER32 = 0xffffffff;
constexpr uint16_t ZIP_FLAG_ENCRYPTED = 0x0001;
constexpr uint16_t ZIP_METHOD_STORED = 0;
