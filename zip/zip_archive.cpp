#include "zip/zip_archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <locale.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <set>

#include "app/file_names.h"
#include "app/file_output.h"
#include "app/library_time.h"
#include "app/terminal_text.h"
#include "zip/declared_entries.h"
#include "zip/extraction_file.h"
#include "zip/member_paths.h"
#include "zip/zip_directory.h"
#include "zip/zip_stored_writer.h"

namespace fs = std::filesystem;

namespace {

struct ReaderFree {
    void operator()(struct archive* a) const { archive_read_free(a); }
};
struct WriterFree {
    void operator()(struct archive* a) const { archive_write_free(a); }
};
struct EntryFree {
    void operator()(struct archive_entry* e) const { archive_entry_free(e); }
};
using Reader = std::unique_ptr<struct archive, ReaderFree>;
using Writer = std::unique_ptr<struct archive, WriterFree>;
using Entry = std::unique_ptr<struct archive_entry, EntryFree>;

// The archive file as libarchive reads it: through this descriptor, for its own file
// reader would look at the file's status with its time_t (app/library_time.h) and
// refuse a file dated 2038 or later.
class ArchiveSource {
public:
    explicit ArchiveSource(const std::string& path) : m_fd(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~ArchiveSource()
    {
        if (m_fd >= 0) close(m_fd);
    }
    ArchiveSource(const ArchiveSource&) = delete;
    ArchiveSource& operator=(const ArchiveSource&) = delete;
    bool ok() const { return m_fd >= 0; }

    // Opens `a` over the file; false with libarchive's error set.
    bool attach(struct archive* a)
    {
        return archive_read_set_read_callback(a, read_block) == ARCHIVE_OK &&
               archive_read_set_seek_callback(a, seek) == ARCHIVE_OK &&
               archive_read_set_callback_data(a, this) == ARCHIVE_OK && archive_read_open1(a) == ARCHIVE_OK;
    }

private:
    static la_ssize_t read_block(struct archive* a, void* data, const void** block)
    {
        auto* self = static_cast<ArchiveSource*>(data);
        ssize_t n;
        do {
            n = read(self->m_fd, self->m_block, sizeof self->m_block);
        } while (n < 0 && errno == EINTR);
        if (n < 0) archive_set_error(a, errno, "read failed: %s", strerror(errno));
        *block = self->m_block;
        return n;
    }
    static la_int64_t seek(struct archive* a, void* data, la_int64_t offset, int whence)
    {
        off_t at = lseek(static_cast<ArchiveSource*>(data)->m_fd, static_cast<off_t>(offset), whence);
        if (at < 0) archive_set_error(a, errno, "seek failed: %s", strerror(errno));
        return at < 0 ? ARCHIVE_FATAL : static_cast<la_int64_t>(at);
    }

    int m_fd;
    uint8_t m_block[65536];
};

// libarchive converts entry names through the locale. Under the default "C" locale a
// name flagged as UTF-8 cannot be read and comes back as nothing, and none is written
// flagged. While an archive is open the calling thread therefore uses the built-in
// C.UTF-8 locale: UTF-8 names pass unchanged and other names stay the bytes they are.
class Utf8Names {
public:
    Utf8Names() : m_locale(newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0)))
    {
        if (m_locale != locale_t(0)) m_previous = uselocale(m_locale);
    }
    ~Utf8Names()
    {
        if (m_locale == locale_t(0)) return;
        uselocale(m_previous);
        freelocale(m_locale);
    }
    Utf8Names(const Utf8Names&) = delete;
    Utf8Names& operator=(const Utf8Names&) = delete;

private:
    locale_t m_locale;
    locale_t m_previous = locale_t(0);
};

// Well-formed UTF-8: no overlong form, surrogate or code point beyond U+10FFFF.
bool is_utf8(const std::string& text)
{
    static const uint32_t smallest[] = {0, 0x80, 0x800, 0x10000};
    for (size_t i = 0; i < text.size();) {
        unsigned char lead = static_cast<unsigned char>(text[i]);
        size_t more = lead < 0x80 ? 0 : (lead & 0xe0) == 0xc0 ? 1 : (lead & 0xf0) == 0xe0 ? 2 : (lead & 0xf8) == 0xf0 ? 3 : 4;
        if (more == 4 || text.size() - i <= more) return false;
        uint32_t cp = lead & (0x7fu >> more);
        for (size_t k = 1; k <= more; ++k) {
            unsigned char next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xc0) != 0x80) return false;
            cp = (cp << 6) | (next & 0x3f);
        }
        if (cp < smallest[more] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
        i += more + 1;
    }
    return true;
}

std::string error_text(struct archive* a)
{
    // The library's own wording for a missing file quotes the path again; the caller
    // already names it, so say only what is wrong with it.
    if (archive_errno(a) == ENOENT) return "No such file";
    const char* text = archive_error_string(a);
    return text != nullptr ? text : "unknown archive error";
}

// Calls `each` with every entry of the archive as libarchive reads it by its central
// directory, with the name and size the entry declares; `each` may read its data. False
// with `error` set when the archive can't be read or `each` refuses an entry.
bool for_each_entry(const std::string& path, const std::string& password, std::string& error,
                    const std::function<bool(struct archive*, const std::string&, uint64_t)>& each)
{
    Utf8Names names;
    ArchiveSource source(path);
    if (!source.ok()) {
        // In the words error_text gives libarchive's own failures.
        error = errno == ENOENT ? "No such file" : "Failed to open '" + path + "'";
        return false;
    }
    Reader a(archive_read_new());
    if (!a) {
        error = "out of memory";
        return false;
    }
    // Only the central directory is trusted: an archive without one is refused rather
    // than read entry by entry from the front.
    if (archive_read_support_format_zip_seekable(a.get()) != ARCHIVE_OK ||
        (!password.empty() && archive_read_add_passphrase(a.get(), password.c_str()) != ARCHIVE_OK) ||
        !source.attach(a.get())) {
        error = error_text(a.get());
        return false;
    }
    for (;;) {
        struct archive_entry* header = nullptr;
        int rc = archive_read_next_header(a.get(), &header);
        if (rc == ARCHIVE_EOF) return true;
        if (rc != ARCHIVE_OK) {
            error = error_text(a.get());
            return false;
        }
        const char* name = archive_entry_pathname(header);
        if (name == nullptr) {
            error = "an entry name cannot be read: " + error_text(a.get());
            return false;
        }
        if (!archive_entry_size_is_set(header) || archive_entry_size(header) < 0) {
            error = shown_text(name) + ": the archive declares no size";
            return false;
        }
        if (!each(a.get(), name, static_cast<uint64_t>(archive_entry_size(header)))) return false;
    }
}

// The current entry's data appended to `spill`, held to its declared size as it
// streams; its CRC-32 in `crc`. `error` names the entry on failure.
bool extract_entry(struct archive* a, const std::string& name, uint64_t size, ExtractionFile& spill, uint32_t* crc,
                   std::string& error)
{
    uLong sum = crc32(0, nullptr, 0);
    uint64_t done = 0;
    uint8_t chunk[65536];
    for (;;) {
        la_ssize_t got = archive_read_data(a, chunk, sizeof chunk);
        if (got < 0) {
            error = shown_text(name) + ": " + error_text(a);
            return false;
        }
        if (got == 0) break;
        if (static_cast<uint64_t>(got) > size - done) {
            error = shown_text(name) + ": more data than the archive declares";
            return false;
        }
        Status st = spill.append(chunk, static_cast<size_t>(got));
        if (!st) {
            error = shown_text(name) + ": " + st.reason;
            return false;
        }
        sum = crc32(sum, chunk, static_cast<uInt>(got));
        done += static_cast<uint64_t>(got);
    }
    if (done != size) {
        error = shown_text(name) + ": data ends early";
        return false;
    }
    *crc = static_cast<uint32_t>(sum);
    return true;
}

// The entries the archive's directory declares, checked before any data is read. The
// records are read here alone: libarchive takes a member's name from its local header,
// so an archive whose records disagree would load other members than its directory
// lists, and one this reader refuses is not read at all.
bool declare_entries(const std::string& path, std::shared_ptr<const SourceFile>& file,
                     std::vector<zip_entry_t>& entries, DeclaredEntries& declared, std::string& error)
{
    file = SourceFile::open(path, error);
    if (!file) {
        // The usual words for the usual case.
        if (errno == ENOENT) error = "No such file";
        return false;
    }
    Status st = zip_read_directory(*file, entries);
    if (!st) {
        error = st.reason;
        return false;
    }
    for (const zip_entry_t& e : entries) {
        bool plain = e.method == ZIP_METHOD_STORED && (e.flags & ZIP_FLAG_ENCRYPTED) == 0 && e.compressed_size == e.size;
        if (!declared.add(e.name, e.size, plain, error)) return false;
    }
    return true;
}

// The entries that can't be read in place, extracted by libarchive into one temporary
// file, as ranges of it by name.
bool extract_others(const std::string& path, const std::string& password, const DeclaredEntries& declared,
                    std::map<std::string, MemberBytes>& out, std::string& error)
{
    ExtractionFile spill;
    Status opened = spill.open();
    if (!opened) {
        error = opened.reason;
        return false;
    }
    struct extracted_t {
        uint64_t offset;
        uint64_t size;
        uint32_t crc;
    };
    std::map<std::string, extracted_t> extracted;
    // The data is held to the size checked before; an archive that libarchive reads
    // otherwise (another name or size, an entry twice or not at all) now has changed
    // or disagrees with itself.
    auto otherwise = [&error](const std::string& name) {
        error = shown_text(name) + ": the archive reads otherwise than its directory declares";
        return false;
    };
    std::set<std::string> seen;
    bool read = for_each_entry(path, password, error, [&](struct archive* a, const std::string& name, uint64_t size) {
        const DeclaredEntries::Entry* entry = declared.find(name);
        if (entry == nullptr || entry->size != size || !seen.insert(name).second) return otherwise(name);
        if (entry->in_place) return true;
        extracted_t e{spill.size(), size, 0};
        if (!extract_entry(a, name, size, spill, &e.crc, error)) return false;
        extracted[name] = e;
        return true;
    });
    if (!read) return false;
    for (const DeclaredEntries::Entry& entry : declared.entries()) {
        if (seen.count(entry.name) == 0) return otherwise(entry.name);
    }
    std::shared_ptr<const SourceFile> file = spill.finish(error);
    if (!file) return false;
    for (const auto& [name, e] : extracted) out[name] = MemberBytes(file, e.offset, e.size, e.crc);
    return true;
}

la_ssize_t write_to_file(struct archive*, void* file, const void* buffer, size_t length)
{
    return static_cast<AtomicFile*>(file)->write(buffer, length) ? static_cast<la_ssize_t>(length) : -1;
}

// A time as libarchive's time_t holds it (app/library_time.h), or the nearest it can.
time_t library_time(int64_t seconds)
{
    return static_cast<time_t>(std::min<int64_t>(std::max<int64_t>(seconds, std::numeric_limits<time_t>::min()),
                                                 std::numeric_limits<time_t>::max()));
}

// The archive with traditional PKWARE encryption, through libarchive: every byte is
// encrypted, so every member passes through memory piece by piece.
bool write_encrypted_archive(AtomicFile& out, const std::string& password,
                             const std::map<std::string, MemberBytes>& files, std::string& error)
{
    Writer w(archive_write_new());
    Entry entry(archive_entry_new());
    if (!w || !entry) {
        error = "out of memory";
        return false;
    }
    if (archive_write_set_format_zip(w.get()) != ARCHIVE_OK ||
        archive_write_set_options(w.get(), "zip:compression=store,zip:encryption=traditional") != ARCHIVE_OK ||
        archive_write_set_passphrase(w.get(), password.c_str()) != ARCHIVE_OK ||
        archive_write_set_bytes_per_block(w.get(), 0) != ARCHIVE_OK ||
        archive_write_open(w.get(), &out, nullptr, write_to_file, nullptr) != ARCHIVE_OK) {
        error = error_text(w.get());
        return false;
    }
    const time_t now = library_time(zip_member_time());
    for (const auto& [name, data] : files) {
        archive_entry_clear(entry.get());
        archive_entry_set_pathname(entry.get(), name.c_str());
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_perm(entry.get(), 0644);
        archive_entry_set_mtime(entry.get(), now, 0);
        archive_entry_set_size(entry.get(), static_cast<la_int64_t>(data.size()));
        // A warning here is a name that would not be stored as its bytes.
        if (archive_write_header(w.get(), entry.get()) != ARCHIVE_OK) {
            error = shown_text(name) + ": " + error_text(w.get());
            return false;
        }
        // libarchive writes the CRC-32 of what it is given; the member must still be
        // what the archive it came from declares.
        uint32_t crc = 0;
        Status st = data.copyOut(
            [&w](const uint8_t* bytes, size_t len) {
                return archive_write_data(w.get(), bytes, len) == static_cast<la_ssize_t>(len);
            },
            &crc);
        if (!st || archive_write_finish_entry(w.get()) < ARCHIVE_WARN) {
            error = shown_text(name) + ": " + (st ? error_text(w.get()) : st.reason);
            return false;
        }
    }
    if (archive_write_close(w.get()) != ARCHIVE_OK) {
        error = error_text(w.get());
        return false;
    }
    return true;
}

}  // namespace

bool zip_open(const std::string& path, const std::string& password, std::vector<ZipMember>& out, std::string& error,
              const ZipLimits& limits)
{
    out.clear();
    error.clear();
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
        error = "it is a directory";
        return false;
    }
    std::shared_ptr<const SourceFile> file;
    std::vector<zip_entry_t> entries;
    DeclaredEntries declared(limits);
    std::map<std::string, MemberBytes> members;
    try {
        if (!declare_entries(path, file, entries, declared, error)) return false;
        for (const zip_entry_t& e : entries) {
            if (declared.find(e.name)->in_place) members[e.name] = MemberBytes(file, e.data_offset, e.size, e.crc);
        }
        if (members.size() != declared.entries().size() &&
            !extract_others(path, password, declared, members, error))
            return false;
        for (const DeclaredEntries::Entry& e : declared.entries()) out.push_back({e.name, members.at(e.name)});
    } catch (const std::bad_alloc&) {
        out.clear();
        error = "out of memory";
        return false;
    }
    return true;
}

bool zip_store_all(const std::string& path, const std::string& password,
                   const std::map<std::string, MemberBytes>& files, std::string& error)
{
    // A package always holds its config.yaml: an empty archive would only replace a
    // good file with nothing.
    if (files.empty()) {
        error = "there is no member to write";
        return false;
    }
    // Loading refuses such a package; a merge may bring a name of another's path in.
    MemberPaths paths;
    for (const auto& file : files) {
        if (!paths.add(file.first, error)) return false;
    }
    // libarchive flags either every name beyond ASCII as UTF-8 or none: an archive
    // with a name that is no UTF-8 keeps all its names unflagged, as plain bytes.
    bool utf8 = std::all_of(files.begin(), files.end(), [](const auto& file) { return is_utf8(file.first); });
    AtomicFile out(path);
    if (!out.ok()) {
        error = out.status().reason;
        return false;
    }
    bool written;
    if (password.empty()) {
        written = write_stored_zip(out, files, utf8, zip_member_time(), error);
    } else {
        std::optional<Utf8Names> names;
        if (utf8) names.emplace();
        written = write_encrypted_archive(out, password, files, error);
    }
    if (!written) {
        // A write that failed is told in the system's words.
        if (!out.writeFailure().empty()) error = out.writeFailure();
        return false;
    }
    Status committed = out.commit();
    if (!committed) error = committed.reason;
    return committed.ok();
}

bool is_safe_member_name(const std::string& name)
{
    if (name.empty() || name[0] == '/') return false;
    // Each folder level, and the last component, must be a name of its own below the
    // one before it; an empty level ("a//b") or "." stays where it is.
    size_t start = 0;
    for (;;) {
        const size_t slash = name.find('/', start);
        const std::string level = name.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (!level.empty() && level != "." && !is_safe_file_name(level)) return false;
        if (slash == std::string::npos) return true;
        start = slash + 1;
    }
}
