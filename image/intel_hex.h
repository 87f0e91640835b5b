// Intel HEX text of a block of bytes, one record per line ending in a line feed,
// upper-case digits:
//   ":" count(2) address(4) type(2) data(2 per byte) checksum(2)
// with type 00 data, 04 extended linear address (the upper 16 address bits) and 05
// start linear address. The checksum is the two's complement of the low byte of the sum
// of the count, both address bytes, the type and the data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <vector>

constexpr char INTEL_HEX_END_RECORD[] = ":00000001FF";

enum intel_hex_type_t : uint8_t {
    IHEX_DATA = 0x00,
    IHEX_EXTENDED_LINEAR_ADDRESS = 0x04,
    IHEX_START_LINEAR_ADDRESS = 0x05,
};

struct intel_hex_record_t {
    std::vector<uint8_t> data;
    uint16_t address = 0;
    uint8_t type = IHEX_DATA;
};

// Writes one record line and empties the record's data.
void writeIntelHexRecord(intel_hex_record_t& record, std::ostream& out);

// Writes `data` as one block at `base`: an extended address record, data records of
// `record_len` bytes that never cross a 64 KiB boundary (a new extended address record
// starts each 64 KiB page), the pending record even when empty, a start address record
// holding `base`, and the end-of-file record when asked. False, nothing written, when
// `record_len` is not 1..255 or the block runs past the 32-bit address space.
bool writeIntelHex(const uint8_t* data, size_t len, std::ostream& out, int record_len, uint32_t base, bool end_record);
inline bool writeIntelHex(const std::vector<uint8_t>& data, std::ostream& out, int record_len, uint32_t base,
                          bool end_record)
{
    return writeIntelHex(data.data(), data.size(), out, record_len, base, end_record);
}
