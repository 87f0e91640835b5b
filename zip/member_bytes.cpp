/*
 * Gives a member's bytes, whether held in memory or stored as a range of an open file, through one
 * MemberBytes whose copies share a Store. SourceFile owns a descriptor and reads ranges with
 * pread. A Store either owns a vector or names a file range with an optional CRC-32. Whole reads
 * of such a range compute the CRC as the bytes pass and record the outcome, so later whole reads,
 * views and checks return it without reading again. view maps the range and checks it before
 * giving a pointer; stream, copyOut and copyTo feed a sink in chunks.
 */
#include "zip/member_bytes.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <new>

#include "app/interrupt_cleanup.h"

std::shared_ptr<const SourceFile> SourceFile::open(const std::string& path, std::string& error)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return nullptr;
    }
    return adopt(fd, path, error);
}

// Takes ownership of fd: it is closed on each failure here and otherwise by the destructor. The
// size is fstat's at this moment, and only regular files are accepted.
std::shared_ptr<const SourceFile> SourceFile::adopt(int fd, const std::string& path, std::string& error)
{
    struct stat st;
    const bool known = fstat(fd, &st) == 0;
    if (!known || !S_ISREG(st.st_mode)) {
        error = known ? "not a regular file" : std::strerror(errno);
        close(fd);
        return nullptr;
    }
    return std::shared_ptr<const SourceFile>(new SourceFile(fd, static_cast<uint64_t>(st.st_size), path));
}

SourceFile::~SourceFile()
{
    close(m_fd);
}

bool SourceFile::read(uint64_t pos, void* out, size_t len) const
{
    auto* at = static_cast<uint8_t*>(out);
    while (len > 0) {
        // pread takes an off_t, so a position beyond its range fails instead of wrapping to a
        // negative offset.
        if (pos > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) return false;
        ssize_t got = pread(m_fd, at, len, static_cast<off_t>(pos));
        if (got < 0 && errno == EINTR) continue;
        // Zero bytes read means the file ends before the range does, as when it has shrunk; that
        // is a failure, not a short read.
        if (got <= 0) return false;
        at += got;
        pos += static_cast<uint64_t>(got);
        len -= static_cast<size_t>(got);
    }
    return true;
}

namespace {

Status damaged()
{
    return Status::failure(kResultFailed, "the package holds bytes that do not match their CRC-32 (it is damaged)");
}

}  // namespace

// Shared by every copy of a MemberBytes, so a mapping or check result made through one copy serves
// them all.
struct MemberBytes::Store {
    std::vector<uint8_t> bytes;  // own bytes, or
    std::shared_ptr<const SourceFile> file;  // a range of a file
    uint64_t offset = 0;
    uint64_t size = 0;
    std::optional<uint32_t> crc;
    // The mapping of a file range, made on first use, and the member's first byte in it.
    mutable void* map = nullptr;
    mutable size_t map_len = 0;
    mutable const uint8_t* mapped = nullptr;
    mutable bool map_failed = false;
    // What the first whole read of a range with a CRC-32 found, so that it is read
    // through for the check once.
    mutable std::optional<Status> checked;

    ~Store()
    {
        if (map != nullptr) munmap(map, map_len);
    }

    // The file range at one address, mapped when first asked for (pages are read as they
    // are touched); null when it can't be.
    const uint8_t* mapRange() const;
};

const uint8_t* MemberBytes::Store::mapRange() const
{
    // A failed mapping is remembered too, so it is tried only once.
    if (mapped != nullptr || map_failed) return mapped;
    uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    // mmap needs a page-aligned offset: with 4096-byte pages and offset 10000, start is 8192, len
    // is 1808 + size, and mapped points 1808 bytes into the mapping.
    uint64_t start = offset - offset % page;
    uint64_t len = offset % page + size;
    // Pages of a mapping beyond the file's end can't be read: a file that has shrunk
    // since it was opened is not mapped.
    struct stat st;
    if (len > std::numeric_limits<size_t>::max() || start > static_cast<uint64_t>(std::numeric_limits<off_t>::max()) ||
        fstat(file->fd(), &st) != 0 || offset + size > static_cast<uint64_t>(st.st_size)) {
        map_failed = true;
        return nullptr;
    }
    stop_cleanly_on_shortened_mapping();  // it may shrink after this check all the same
    void* at = mmap(nullptr, static_cast<size_t>(len), PROT_READ, MAP_SHARED, file->fd(), static_cast<off_t>(start));
    if (at == MAP_FAILED) {
        map_failed = true;
        return nullptr;
    }
    map = at;
    map_len = static_cast<size_t>(len);
    mapped = static_cast<const uint8_t*>(at) + (offset - start);
    return mapped;
}

MemberBytes::MemberBytes() : m_store(std::make_shared<Store>()) {}

MemberBytes::MemberBytes(std::vector<uint8_t> bytes)
{
    auto store = std::make_shared<Store>();
    store->size = bytes.size();
    store->bytes = std::move(bytes);
    m_store = std::move(store);
}

MemberBytes::MemberBytes(std::shared_ptr<const SourceFile> file, uint64_t offset, uint64_t size,
                         std::optional<uint32_t> crc)
{
    auto store = std::make_shared<Store>();
    store->file = std::move(file);
    store->offset = offset;
    store->size = size;
    store->crc = crc;
    m_store = std::move(store);
}

uint64_t MemberBytes::size() const
{
    return m_store->size;
}

bool MemberBytes::mappable() const
{
    const Store& s = *m_store;
    return s.size == 0 || !s.file || s.mapRange() != nullptr;
}

Status MemberBytes::view(const uint8_t** out) const
{
    const Store& s = *m_store;
    // Nothing to point at: any address will do for zero bytes.
    static const uint8_t kNothing = 0;
    *out = nullptr;
    if (s.size == 0 || !s.file) {
        *out = s.size == 0 ? &kNothing : s.bytes.data();
        return Status::success();
    }
    if (s.mapRange() == nullptr)
        return Status::failure(kResultFailed, s.file->path() + " can't be mapped (it may have changed)");
    // Checked through the file rather than the mapping, so that a reader that looks at
    // a part of the bytes keeps only those pages.
    Status st = check();
    // On a failed check *out stays null.
    if (st) *out = s.mapped;
    return st;
}

Status MemberBytes::stream(uint64_t pos, uint64_t len, const Sink& sink) const
{
    const Store& s = *m_store;
    // Written as len > size - pos so the bound holds without pos + len overflowing.
    if (pos > s.size || len > s.size - pos) return Status::failure(kResultFailed, "a read beyond the member's end");
    const bool whole = pos == 0 && len == s.size;
    // A whole read after a failed check returns that failure without reading again.
    if (whole && s.checked && !*s.checked) return *s.checked;
    // Partial reads, owned bytes, ranges without a CRC and ranges already found good pass through
    // unchecked.
    if (!whole || !s.file || !s.crc || s.checked) return pass(pos, len, sink, nullptr);
    uint32_t crc = 0;
    Status st = pass(pos, len, sink, &crc);
    if (!st) return st;
    // Recorded only after the whole range was read; a sink that stopped early returned above and
    // leaves nothing recorded.
    s.checked = crc == *s.crc ? Status::success() : damaged();
    return *s.checked;
}

Status MemberBytes::copyOut(const Sink& sink, uint32_t* crc) const
{
    const Store& s = *m_store;
    // A range known to be damaged is not read again.
    if (s.checked && !*s.checked) return *s.checked;
    // Unlike stream, the sum is computed even without a stored CRC, so callers get one for any
    // member.
    uint32_t sum = 0;
    Status st = pass(0, s.size, sink, &sum);
    if (!st) return st;
    if (s.crc) {
        // Whoever reads it next is told what this read found.
        s.checked = sum == *s.crc ? Status::success() : damaged();
        if (!*s.checked) return *s.checked;
    }
    *crc = sum;
    return Status::success();
}

Status MemberBytes::pass(uint64_t pos, uint64_t len, const Sink& sink, uint32_t* crc) const
{
    const Store& s = *m_store;
    uLong sum = crc32(0, nullptr, 0);
    auto hand = [&](const uint8_t* data, size_t n) {
        if (crc != nullptr) sum = crc32(sum, data, static_cast<uInt>(n));
        return sink(data, n);
    };
    if (!s.file) {
        for (uint64_t done = 0; done < len;) {
            size_t n = static_cast<size_t>(std::min<uint64_t>(kMemberChunk, len - done));
            // A sink returning false ends the pass as a failure.
            if (!hand(s.bytes.data() + pos + done, n)) return Status::failure(kResultFailed, "stopped");
            done += n;
        }
    } else {
        // File bytes go through one heap buffer of kMemberChunk bytes, so memory stays at one
        // chunk however large the member; nothrow turns a failed allocation into a status.
        std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kMemberChunk]);
        if (!buffer) return Status::failure(kResultFailed, "out of memory");
        for (uint64_t done = 0; done < len;) {
            size_t n = static_cast<size_t>(std::min<uint64_t>(kMemberChunk, len - done));
            if (!s.file->read(s.offset + pos + done, buffer.get(), n))
                return Status::failure(kResultFailed, s.file->path() + " can't be read (it may have changed)");
            if (!hand(buffer.get(), n)) return Status::failure(kResultFailed, "stopped");
            done += n;
        }
    }
    if (crc != nullptr) *crc = static_cast<uint32_t>(sum);
    return Status::success();
}

Status MemberBytes::copyTo(std::vector<uint8_t>& out, size_t spare) const
{
    const Store& s = *m_store;
    // The room asked for is size + spare, refused here before that sum could overflow size_t.
    if (s.size > std::numeric_limits<size_t>::max() - spare) return Status::failure(kResultFailed, "too large to hold");
    try {
        out.clear();
        // reserve throws when the allocation is impossible or fails; catching it turns that into a
        // status. The spare bytes stay free after the member's for appending without reallocation.
        out.reserve(static_cast<size_t>(s.size) + spare);
    } catch (const std::exception&) {
        return Status::failure(kResultFailed, "not enough memory to hold it");
    }
    return stream(0, s.size, [&out](const uint8_t* data, size_t len) {
        out.insert(out.end(), data, data + len);
        return true;
    });
}

Status MemberBytes::check() const
{
    const Store& s = *m_store;
    // With nothing to check or a result already recorded, nothing is read; otherwise the range is
    // read whole into a sink that keeps nothing, and stream records the result.
    if (!s.file || !s.crc || s.checked) return s.checked.value_or(Status::success());
    return stream(0, s.size, [](const uint8_t*, size_t) { return true; });
}

const SourceFile* MemberBytes::file() const
{
    return m_store->file.get();
}

uint64_t MemberBytes::offset() const
{
    return m_store->offset;
}

std::optional<uint32_t> MemberBytes::knownCrc() const
{
    return m_store->crc;
}
