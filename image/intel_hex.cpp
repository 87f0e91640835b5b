/*
 * Writes bytes as Intel HEX text. writeIntelHexRecord formats one record and computes its
 * checksum, and write_word_record builds the extended and start address records from a value.
 * writeIntelHex walks the data and flushes a data record when it is full or reaches a 64 KiB
 * boundary, emitting a new extended address record at each new page.
 */
#include "image/intel_hex.h"

#include <cstdio>
#include <string>

void writeIntelHexRecord(intel_hex_record_t& record, std::ostream& out)
{
    char field[16];
    uint8_t count = static_cast<uint8_t>(record.data.size());
    // The checksum is built from the count, both address bytes and the type. Example: count 2,
    // address 0x0100, type 0 and data 01 02 sum to 6, giving checksum FA.
    uint8_t sum = static_cast<uint8_t>(count + (record.address >> 8) + (record.address & 0xFF) + record.type);
    snprintf(field, sizeof field, ":%02X%04X%02X", count, record.address, record.type);
    std::string line = field;
    for (uint8_t byte : record.data) {
        snprintf(field, sizeof field, "%02X", byte);
        line += field;
        sum = static_cast<uint8_t>(sum + byte);
    }
    snprintf(field, sizeof field, "%02X", static_cast<uint8_t>(-sum));
    line += field;
    out << line << '\n';
    // Emptied so the caller can reuse the record for the next line.
    record.data.clear();
}

namespace {

void write_word_record(std::ostream& out, uint8_t type, uint32_t value, int bytes)
{
    intel_hex_record_t record;
    record.type = type;
    // The value's bytes go out most significant first: two bytes give the upper address half from
    // base >> 16, and four give the whole start address.
    for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8) record.data.push_back(static_cast<uint8_t>(value >> shift));
    writeIntelHexRecord(record, out);
}

}  // namespace

bool writeIntelHex(const uint8_t* data, size_t len, std::ostream& out, int record_len, uint32_t base, bool end_record)
{
    // The sum is taken in 64 bits so it cannot wrap; a block ending exactly at 2^32 is allowed.
    if (record_len < 1 || record_len > 255 || uint64_t{base} + len > uint64_t{1} << 32) return false;
    write_word_record(out, IHEX_EXTENDED_LINEAR_ADDRESS, base >> 16, 2);
    intel_hex_record_t record;
    record.address = static_cast<uint16_t>(base);
    uint32_t running = base;
    for (size_t i = 0; i < len; ++i) {
        record.data.push_back(data[i]);
        uint32_t next = running + static_cast<uint32_t>(record.data.size());
        // The record is flushed when full or when the next byte would start a new 64 KiB page.
        // Example: base 0xFFFE with record_len 16 flushes after two bytes, and the next record
        // starts at address 0 after an extended record holding 1.
        if (record.data.size() < static_cast<size_t>(record_len) && (next & 0xFFFF) != 0) continue;
        writeIntelHexRecord(record, out);
        running = next;
        record.address = static_cast<uint16_t>(running);
        if (record.address == 0) write_word_record(out, IHEX_EXTENDED_LINEAR_ADDRESS, running >> 16, 2);
    }
    writeIntelHexRecord(record, out);
    write_word_record(out, IHEX_START_LINEAR_ADDRESS, base, 4);
    if (end_record) out << INTEL_HEX_END_RECORD << '\n';
    return true;
}
