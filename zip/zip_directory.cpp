#include "zip/zip_directory.h"

#include <algorithm>
#include <map>

#include "app/byte_cursor.h"
#include "app/terminal_text.h"

namespace {

constexpr size_t kEndSize = 22;
constexpr size_t kLocator64Size = 20;
constexpr size_t kEnd64Size = 56;
constexpr size_t kCentralSize = 46;
constexpr size_t kLocalSize = 30;
constexpr size_t kMaxComment = 0xffff;

Status fail(const std::string& why)
{
    return Status::failure(kResultFailed, why);
}

// Where the central directory lies and how many entries it holds.
struct directory_t {
    uint64_t count = 0;
    uint64_t size = 0;
    uint64_t offset = 0;
    uint64_t end = 0;  // first byte of the end records behind it
};

// The last end record of the file's tail whose comment fits the file.
Status find_end(const SourceFile& file, directory_t* dir, std::vector<uint8_t>& tail, size_t* at)
{
    uint64_t size = file.size();
    size_t len = static_cast<size_t>(std::min<uint64_t>(size, kEndSize + kMaxComment));
    tail.resize(len);
    if (len < kEndSize || !file.read(size - len, tail.data(), len)) return fail("it is no ZIP file (too short)");
    for (size_t p = len - kEndSize + 1; p-- > 0;) {
        ByteCursor in(tail.data() + p, len - p);
        if (in.u32le() != ZIP_END_SIG) continue;
        uint16_t disk = in.u16le(), cd_disk = in.u16le();
        in.skip(2);
        dir->count = in.u16le();
        dir->size = in.u32le();
        dir->offset = in.u32le();
        uint16_t comment = in.u16le();
        if (!in.has(comment)) continue;
        if (disk != 0 || cd_disk != 0) return fail("it spans several disks");
        dir->end = size - len + p;
        *at = p;
        return Status::success();
    }
    return fail("it has no end of central directory record");
}

// The Zip64 end record that a locator in front of the end record points to.
Status read_end64(const SourceFile& file, const std::vector<uint8_t>& tail, size_t end_at, directory_t* dir)
{
    if (end_at < kLocator64Size) return Status::success();
    ByteCursor locator(tail.data() + end_at - kLocator64Size, kLocator64Size);
    if (locator.u32le() != ZIP_LOCATOR64_SIG) return Status::success();
    locator.skip(4);
    uint64_t record = locator.u64le();
    uint8_t buf[kEnd64Size];
    uint64_t locator_at = dir->end - kLocator64Size;
    if (record > locator_at || locator_at - record < kEnd64Size || !file.read(record, buf, kEnd64Size))
        return fail("its Zip64 end record lies outside the file");
    ByteCursor in(buf, kEnd64Size);
    if (in.u32le() != ZIP_END64_SIG) return fail("its Zip64 end record is missing");
    in.skip(8 + 2 + 2 + 4 + 4 + 8);
    dir->count = in.u64le();
    dir->size = in.u64le();
    dir->offset = in.u64le();
    dir->end = record;
    return Status::success();
}

// The 64-bit values of a central entry's Zip64 field, for those of its 32-bit fields
// that hold the marker 0xffffffff, in the order size, compressed size, offset.
bool read_zip64_extra(ByteCursor extra, zip_entry_t* e, bool size64, bool csize64, bool offset64)
{
    while (extra.has(4)) {
        uint16_t tag = extra.u16le();
        ByteCursor field = extra.sub(extra.u16le());
        if (!extra.ok()) return false;
        if (tag != ZIP_ZIP64_TAG) continue;
        if (size64) e->size = field.u64le();
        if (csize64) e->compressed_size = field.u64le();
        if (offset64) e->local_offset = field.u64le();
        return field.ok();
    }
    return !size64 && !csize64 && !offset64;
}

bool central_entry_at(const SourceFile& file, uint64_t at)
{
    uint8_t sig[4];
    return file.read(at, sig, sizeof sig) && ByteCursor(sig, sizeof sig).u32le() == ZIP_CENTRAL_SIG;
}

// The length of what lies in front of the archive (a self-extracting stub, say), whose
// offsets count from its own first byte: when no directory entry lies where the end
// record says and one lies where the directory would end at the end record, as unzip
// and libarchive read such a file. 0 for an archive as it should be.
uint64_t prefix_length(const SourceFile& file, const directory_t& dir)
{
    const uint64_t gap = dir.end - dir.offset - dir.size;
    if (dir.count == 0 || gap == 0 || central_entry_at(file, dir.offset)) return 0;
    return central_entry_at(file, dir.offset + gap) ? gap : 0;
}

Status read_entry(ByteCursor& in, zip_entry_t* e)
{
    if (in.u32le() != ZIP_CENTRAL_SIG) return fail("a central directory entry is damaged");
    in.skip(4);
    e->flags = in.u16le();
    e->method = in.u16le();
    in.skip(4);
    e->crc = in.u32le();
    e->compressed_size = in.u32le();
    e->size = in.u32le();
    uint16_t name_len = in.u16le(), extra_len = in.u16le(), comment_len = in.u16le();
    in.skip(8);
    e->local_offset = in.u32le();
    const uint8_t* name = in.take(name_len);
    ByteCursor extra = in.sub(extra_len);
    in.skip(comment_len);
    if (!in.ok()) return fail("a central directory entry is truncated");
    if (name_len > 0) e->name.assign(reinterpret_cast<const char*>(name), name_len);
    if (!read_zip64_extra(extra, e, e->size == ZIP_MARKER32, e->compressed_size == ZIP_MARKER32, e->local_offset == ZIP_MARKER32))
        return fail("the Zip64 sizes of \"" + shown_text(e->name) + "\" are damaged");
    return Status::success();
}

// The data offset of an entry from its local header, which must name the same member.
Status read_local(const SourceFile& file, uint64_t directory_at, zip_entry_t* e)
{
    uint8_t head[kLocalSize];
    if (e->local_offset > directory_at || directory_at - e->local_offset < kLocalSize ||
        !file.read(e->local_offset, head, kLocalSize))
        return fail("the local header of \"" + shown_text(e->name) + "\" lies outside the file");
    ByteCursor in(head, kLocalSize);
    bool sig = in.u32le() == ZIP_LOCAL_SIG;
    in.skip(22);
    uint16_t name_len = in.u16le(), extra_len = in.u16le();
    std::string name(name_len, '\0');
    uint64_t name_at = e->local_offset + kLocalSize;
    if (!sig || name_len != e->name.size() || !file.read(name_at, &name[0], name_len) || name != e->name)
        return fail("the local header of \"" + shown_text(e->name) + "\" does not match its directory entry");
    e->data_offset = name_at + name_len + extra_len;
    if (e->data_offset > directory_at || directory_at - e->data_offset < e->compressed_size)
        return fail("the data of \"" + shown_text(e->name) + "\" runs past the central directory");
    return Status::success();
}

}  // namespace

Status zip_read_directory(const SourceFile& file, std::vector<zip_entry_t>& out)
{
    out.clear();
    directory_t dir;
    std::vector<uint8_t> tail;
    size_t end_at = 0;
    Status st = find_end(file, &dir, tail, &end_at);
    if (st) st = read_end64(file, tail, end_at, &dir);
    if (!st) return st;
    if (dir.offset > dir.end || dir.end - dir.offset < dir.size) return fail("its central directory lies outside the file");
    if (dir.size > ZIP_MAX_DIRECTORY) return fail("its central directory is larger than 64 MiB");
    uint64_t shift = prefix_length(file, dir);
    dir.offset += shift;
    if (dir.count > dir.size / kCentralSize) return fail("its central directory is shorter than its entry count");
    std::vector<uint8_t> bytes(static_cast<size_t>(dir.size));
    if (!file.read(dir.offset, bytes.data(), bytes.size())) return fail("its central directory can't be read");
    ByteCursor in(bytes);
    std::vector<zip_entry_t> entries(static_cast<size_t>(dir.count));
    std::map<uint64_t, const zip_entry_t*> by_header;
    for (zip_entry_t& e : entries) {
        if (!(st = read_entry(in, &e))) return st;
        if (e.local_offset > UINT64_MAX - shift)
            return fail("the local header of \"" + shown_text(e.name) + "\" lies outside the file");
        e.local_offset += shift;
        // Both would read one member's bytes; a reader that names them by the local
        // header would list that member twice and the other not at all.
        auto [first, fresh] = by_header.emplace(e.local_offset, &e);
        if (!fresh)
            return fail("the entries \"" + shown_text(first->second->name) + "\" and \"" + shown_text(e.name) +
                        "\" point at one local header");
        if (!(st = read_local(file, dir.offset, &e))) return st;
    }
    // Readers that walk the directory record by record would find members this reader
    // does not list.
    ByteCursor rest = in;
    if (rest.u32le() == ZIP_CENTRAL_SIG && rest.ok())
        return fail("its central directory holds more entries than its end record counts (" +
                    std::to_string(dir.count) + ")");
    out = std::move(entries);
    return Status::success();
}
