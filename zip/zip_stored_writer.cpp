/*
 * Writes a ZIP of stored members in one pass, with each piece going to the AtomicFile as soon as
 * it is built. For each member in map order, write_stored_zip writes the local header, then the
 * data through write_data (which yields the CRC-32), then a data descriptor, and it remembers a
 * Written entry at the running offset. After the last member, the central entries and the end
 * records are built in one in-memory Record and written together. Record lays out every field
 * little-endian.
 */
#include "zip/zip_stored_writer.h"

#include <sys/types.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <vector>

#include "app/le_bytes.h"
#include "zip/zip_records.h"

namespace {

constexpr uint16_t kVersion = 10;         // 1.0: stored
constexpr uint16_t kVersionZip64 = 45;    // 4.5: Zip64 fields
constexpr uint16_t kMadeByUnix = 0x030a;  // Unix, 1.0
constexpr uint16_t kFlagDescriptor = 0x0008;
constexpr uint16_t kFlagUtf8 = 0x0800;
// The Unix mode 0100644, a regular file readable by all, goes in the high 16 bits of the external
// attributes.
constexpr uint32_t kModeFile0644 = 0100644u << 16;
constexpr uint16_t kMax16 = 0xffff;

// One member as the central directory records it.
struct Written {
    // Points at a key of the map passed to write_stored_zip, so it is valid only while that call
    // runs.
    const std::string* name;
    uint16_t flags;
    uint32_t crc;
    uint64_t size;
    uint64_t offset;
};

// A record built in little-endian order.
class Record {
public:
    void u16(uint16_t v) { put_le16(grow(2), v); }
    void u32(uint32_t v) { put_le32(grow(4), v); }
    void u64(uint64_t v) { put_le64(grow(8), v); }
    void bytes(const std::string& s) { m_bytes.insert(m_bytes.end(), s.begin(), s.end()); }
    const std::vector<uint8_t>& data() const { return m_bytes; }

private:
    // The pointer is taken after resize, because resize may reallocate. It stays valid only until
    // the next append.
    uint8_t* grow(size_t n)
    {
        m_bytes.resize(m_bytes.size() + n);
        return m_bytes.data() + m_bytes.size() - n;
    }
    std::vector<uint8_t> m_bytes;
};

// The DOS date and time of the local clock (every two seconds), as ZIP records hold
// them: time in the low half, date in the high half; clamped to 1980..2107.
uint32_t dos_time(int64_t seconds)
{
    const time_t t = static_cast<time_t>(seconds);
    struct tm tm;
    // tm_year counts from 1900, so 80 is 1980 and 207 is 2107, the range of the 7-bit year field.
    if (localtime_r(&t, &tm) == nullptr || tm.tm_year < 80) return 0x00210000;
    if (tm.tm_year > 207) return 0xff9fbf7d;
    uint32_t date = ((tm.tm_year - 80) & 0x7f) << 9 | ((tm.tm_mon + 1) & 0x0f) << 5 | (tm.tm_mday & 0x1f);
    // The seconds are stored in two-second units: 27 s gives 27 & 0x3e = 26, and 26 >> 1 = 13.
    uint32_t clock = (tm.tm_hour & 0x1f) << 11 | (tm.tm_min & 0x3f) << 5 | (tm.tm_sec & 0x3e) >> 1;
    return date << 16 | clock;
}

// The extended timestamp (modification time) and the Unix owner fields (owner 0).
void extra_fields(Record& r, int64_t mtime)
{
    r.u16(0x5455);
    r.u16(5);
    r.bytes(std::string(1, '\x01'));
    r.u32(static_cast<uint32_t>(mtime));
    r.u16(0x7875);
    r.u16(11);
    r.bytes(std::string("\x01\x04\0\0\0\0\x04\0\0\0\0", 11));
}
// Each extra field has a 4-byte header: 4 + 5 (flag byte and 32-bit time) = 9, and 4 + 11 = 15.
constexpr uint16_t kExtraLen = 9 + 15;

bool beyond_ascii(const std::string& name)
{
    for (unsigned char c : name)
        if (c >= 0x80) return true;
    return false;
}

uint32_t clamp32(uint64_t v)
{
    // A value equal to the marker is clamped too, so readers look for it in the Zip64 field;
    // central_entry uses the same >= test.
    return v >= ZIP_MARKER32 ? static_cast<uint32_t>(ZIP_MARKER32) : static_cast<uint32_t>(v);
}

// Keeps the disk busy with the pieces before this one while the next are made.
bool write_piece(AtomicFile& out, const uint8_t* data, size_t len)
{
    if (!out.write(data, len)) return false;
    out.writeBehind();
    return true;
}

// The member's data, and the CRC-32 of what was written: the one the archive it came
// from declares, or the member is refused (its bytes changed or were damaged since).
bool write_data(AtomicFile& out, const MemberBytes& member, uint32_t* crc, std::string& error)
{
    // Records whether the last failure came from the output, so that a copy that stopped on a
    // failed write is not reported with the member's own reason.
    bool wrote = true;
    Status st = member.copyOut([&](const uint8_t* data, size_t len) { return wrote = write_piece(out, data, len); }, crc);
    if (!st) error = wrote ? st.reason : "the write failed";
    return st.ok();
}

void central_entry(Record& r, const Written& w, uint32_t dos, int64_t mtime)
{
    const bool size64 = w.size >= ZIP_MARKER32;
    const bool offset64 = w.offset >= ZIP_MARKER32;
    // Sizes take 16 bytes (uncompressed and compressed) and the offset takes 8. For example, a 5
    // GiB member at offset 100 gives 16, so the extra length is 24 + 4 + 16 = 44.
    const uint16_t zip64_len = static_cast<uint16_t>((size64 ? 16 : 0) + (offset64 ? 8 : 0));
    r.u32(ZIP_CENTRAL_SIG);
    r.u16(kMadeByUnix);
    r.u16(zip64_len != 0 ? kVersionZip64 : kVersion);
    r.u16(w.flags);
    r.u16(ZIP_METHOD_STORED);
    r.u32(dos);
    r.u32(w.crc);
    r.u32(clamp32(w.size));
    r.u32(clamp32(w.size));
    r.u16(static_cast<uint16_t>(w.name->size()));
    r.u16(static_cast<uint16_t>(kExtraLen + (zip64_len != 0 ? 4 + zip64_len : 0)));
    r.u16(0);  // comment
    r.u16(0);  // disk
    r.u16(0);  // internal attributes
    r.u32(kModeFile0644);
    r.u32(clamp32(w.offset));
    r.bytes(*w.name);
    extra_fields(r, mtime);
    if (zip64_len == 0) return;
    r.u16(ZIP_ZIP64_TAG);
    r.u16(zip64_len);
    if (size64) {
        r.u64(w.size);
        r.u64(w.size);
    }
    if (offset64) r.u64(w.offset);
}

void end_records(Record& r, uint64_t count, uint64_t cd_offset, uint64_t cd_size)
{
    // The Zip64 end record and its locator go before the classic end record, and only when a
    // count, offset or size overflows the classic fields.
    if (count > kMax16 || cd_offset >= ZIP_MARKER32 || cd_size >= ZIP_MARKER32) {
        r.u32(ZIP_END64_SIG);
        // 44 is the length of the record that follows this field: 2+2+4+4+8+8+8+8.
        r.u64(44);
        r.u16(kVersionZip64);
        r.u16(kVersionZip64);
        r.u32(0);
        r.u32(0);
        r.u64(count);
        r.u64(count);
        r.u64(cd_size);
        r.u64(cd_offset);
        r.u32(ZIP_LOCATOR64_SIG);
        r.u32(0);
        // The Zip64 end record starts right behind the central directory, so its offset is
        // cd_offset + cd_size.
        r.u64(cd_offset + cd_size);
        r.u32(1);
    }
    r.u32(ZIP_END_SIG);
    r.u16(0);
    r.u16(0);
    r.u16(static_cast<uint16_t>(count > kMax16 ? kMax16 : count));
    r.u16(static_cast<uint16_t>(count > kMax16 ? kMax16 : count));
    r.u32(clamp32(cd_size));
    r.u32(clamp32(cd_offset));
    r.u16(0);
}

}  // namespace

bool write_stored_zip(AtomicFile& out, const std::map<std::string, MemberBytes>& files, bool utf8_names,
                      int64_t mtime, std::string& error)
{
    const uint32_t dos = dos_time(mtime);
    std::vector<Written> written;
    // The offset of the next local header. It stays equal to the bytes written so far because it
    // grows by each header, data and descriptor.
    uint64_t at = 0;
    for (const auto& [name, member] : files) {
        if (name.size() > kMax16) {
            error = "a member name is longer than 65535 bytes";
            return false;
        }
        // The descriptor flag is always set, because the CRC-32 is known only after the data has
        // been copied.
        Written w{&name, static_cast<uint16_t>(kFlagDescriptor | (utf8_names && beyond_ascii(name) ? kFlagUtf8 : 0)),
                  0, member.size(), at};
        Record local;
        local.u32(ZIP_LOCAL_SIG);
        local.u16(kVersion);
        local.u16(w.flags);
        local.u16(ZIP_METHOD_STORED);
        local.u32(dos);
        local.u32(0);  // CRC-32: in the descriptor
        local.u32(clamp32(w.size));
        local.u32(clamp32(w.size));
        local.u16(static_cast<uint16_t>(name.size()));
        local.u16(kExtraLen);
        local.bytes(name);
        extra_fields(local, mtime);
        if (!out.write(local.data().data(), local.data().size()) || !write_data(out, member, &w.crc, error)) {
            // A failed header write leaves error empty, so a reason is supplied before the member
            // name is prefixed.
            if (error.empty()) error = "the write failed";
            error = name + ": " + error;
            return false;
        }
        Record descriptor;
        descriptor.u32(ZIP_DESCRIPTOR_SIG);
        descriptor.u32(w.crc);
        descriptor.u32(clamp32(w.size));
        descriptor.u32(clamp32(w.size));
        if (!out.write(descriptor.data().data(), descriptor.data().size())) {
            error = name + ": the write failed";
            return false;
        }
        at += local.data().size() + w.size + descriptor.data().size();
        written.push_back(w);
    }
    Record central;
    for (const Written& w : written) central_entry(central, w, dos, mtime);
    uint64_t cd_size = central.data().size();
    // After the last member, at is the offset where the central directory starts.
    end_records(central, written.size(), at, cd_size);
    if (!out.write(central.data().data(), central.data().size())) {
        error = "the write failed";
        return false;
    }
    return true;
}

int64_t zip_member_time()
{
    return static_cast<int64_t>(time(nullptr));
}
