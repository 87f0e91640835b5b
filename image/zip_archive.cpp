/*
 * Reads and writes zip archives through libzip. zip_extract_all opens an archive read-only with
 * consistency checks, reads every entry into memory through read_entry, and fills out only when
 * all of them read. zip_store_all builds the archive in an in-memory source, storing each member
 * uncompressed and, with a password, traditionally PKWARE-encrypted. It then reads the finished
 * bytes back and writes them with write_file_atomic. The unique_ptr deleters release libzip
 * handles on every early return, and is_safe_member_name screens every entry name read.
 */
#include "image/zip_archive.h"

#include <zip.h>

#include <filesystem>
#include <limits>
#include <memory>
#include <new>

#include "app/file_output.h"

namespace fs = std::filesystem;

namespace {

struct ArchiveCloser {
    // zip_discard frees the archive without writing, so an Archive dropped on an error path leaves
    // nothing behind.
    void operator()(zip_t* za) const { zip_discard(za); }
};
struct EntryCloser {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};
struct SourceFree {
    void operator()(zip_source_t* s) const { zip_source_free(s); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;
using Entry = std::unique_ptr<zip_file_t, EntryCloser>;
using Source = std::unique_ptr<zip_source_t, SourceFree>;

std::string error_text(int code)
{
    zip_error_t ze;
    zip_error_init_with_code(&ze, code);
    std::string text = zip_error_strerror(&ze);
    zip_error_fini(&ze);
    return text;
}

// Takes over a zip_error_t the caller filled and finishes it after taking its text.
std::string error_text(zip_error_t* ze)
{
    std::string text = zip_error_strerror(ze);
    zip_error_fini(ze);
    return text;
}

// Reads one entry whole; `error` names the entry on failure.
bool read_entry(zip_t* za, zip_uint64_t index, ZipEntry& entry, std::string& error)
{
    // Names are taken as raw bytes, and an entry whose name or size libzip cannot give is refused.
    zip_stat_t st;
    if (zip_stat_index(za, index, ZIP_FL_ENC_RAW, &st) < 0 || (st.valid & ZIP_STAT_NAME) == 0 ||
        (st.valid & ZIP_STAT_SIZE) == 0) {
        error = "entry " + std::to_string(index) + ": " + zip_strerror(za);
        return false;
    }
    entry.name = st.name;
    if (!is_safe_member_name(entry.name)) {
        error = "entry name \"" + entry.name + "\" is not a safe member name";
        return false;
    }
    if (st.size > std::numeric_limits<uint32_t>::max()) {
        error = entry.name + ": larger than 4 GiB";
        return false;
    }
    Entry file(zip_fopen_index(za, index, 0));
    if (!file) {
        error = entry.name + ": " + zip_strerror(za);
        return false;
    }
    uint8_t chunk[65536];
    for (;;) {
        zip_int64_t got = zip_fread(file.get(), chunk, sizeof chunk);
        if (got < 0) {
            error = entry.name + ": " + zip_file_strerror(file.get());
            return false;
        }
        if (got == 0) break;
        // Checked before appending, so an entry that yields more than its declared size never
        // grows data past that size.
        if (entry.data.size() + static_cast<uint64_t>(got) > st.size) {
            error = entry.name + ": more data than the archive declares";
            return false;
        }
        entry.data.insert(entry.data.end(), chunk, chunk + got);
    }
    // Fewer bytes than declared is also refused, so a successful entry holds exactly st.size
    // bytes.
    if (entry.data.size() != st.size) {
        error = entry.name + ": data ends early";
        return false;
    }
    return true;
}

}  // namespace

bool zip_extract_all(const std::string& path, const std::string& password, std::vector<ZipEntry>& out,
                     std::string& error)
{
    out.clear();
    int code = 0;
    Archive za(zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code));
    if (!za) {
        error = error_text(code);
        return false;
    }
    if (!password.empty() && zip_set_default_password(za.get(), password.c_str()) < 0) {
        error = zip_strerror(za.get());
        return false;
    }
    zip_int64_t count = zip_get_num_entries(za.get(), 0);
    // Entries collect locally and out was cleared above, so on any failure out stays empty.
    std::vector<ZipEntry> entries;
    try {
        for (zip_int64_t i = 0; i < count; ++i) {
            ZipEntry entry;
            if (!read_entry(za.get(), static_cast<zip_uint64_t>(i), entry, error)) return false;
            entries.push_back(std::move(entry));
        }
    } catch (const std::bad_alloc&) {
        error = "out of memory";
        return false;
    }
    out = std::move(entries);
    return true;
}

bool zip_store_all(const std::string& path, const std::string& password,
                   const std::map<std::string, std::vector<uint8_t>>& files, std::string& error)
{
    // libzip writes no archive at all for an empty one.
    if (files.empty()) {
        error = "there is no member to write";
        return false;
    }
    zip_error_t ze;
    zip_error_init(&ze);
    Source memory(zip_source_buffer_create(nullptr, 0, 0, &ze));
    if (!memory) {
        error = error_text(&ze);
        return false;
    }
    Archive za(zip_open_from_source(memory.get(), ZIP_TRUNCATE, &ze));
    if (!za) {
        error = error_text(&ze);
        return false;
    }
    zip_error_fini(&ze);
    // Once this reference is kept, the archive's close does not free the buffer source, and Source
    // frees it at the end.
    zip_source_keep(memory.get());  // the archive's bytes are read back after the close
    for (const auto& [name, data] : files) {
        // zip_source_buffer does not copy, so each member's bytes must stay alive until zip_close;
        // files is held by the caller for the whole call.
        zip_source_t* member = zip_source_buffer(za.get(), data.data(), data.size(), 0);
        zip_int64_t index = member ? zip_file_add(za.get(), name.c_str(), member, ZIP_FL_ENC_GUESS) : -1;
        if (index < 0) {
            // When zip_file_add fails, the member source was not taken over and must be freed
            // here.
            if (member) zip_source_free(member);
            error = name + ": " + zip_strerror(za.get());
            return false;
        }
        zip_uint64_t at = static_cast<zip_uint64_t>(index);
        if (zip_set_file_compression(za.get(), at, ZIP_CM_STORE, 0) < 0 ||
            (!password.empty() &&
             zip_file_set_encryption(za.get(), at, ZIP_EM_TRAD_PKWARE, password.c_str()) < 0)) {
            error = name + ": " + zip_strerror(za.get());
            return false;
        }
    }
    // zip_close writes the archive into the memory source; when it fails, za is still owned and is
    // discarded on return.
    if (zip_close(za.get()) < 0) {
        error = zip_strerror(za.get());
        return false;
    }
    // zip_close has freed the archive, so the handle is released to keep the deleter from
    // discarding it again.
    za.release();  // closed

    zip_stat_t st;
    if (zip_source_stat(memory.get(), &st) < 0 || (st.valid & ZIP_STAT_SIZE) == 0 ||
        st.size > std::numeric_limits<size_t>::max() || zip_source_open(memory.get()) < 0) {
        error = zip_error_strerror(zip_source_error(memory.get()));
        return false;
    }
    std::vector<uint8_t> bytes;
    try {
        bytes.resize(static_cast<size_t>(st.size));
    } catch (const std::bad_alloc&) {
        zip_source_close(memory.get());
        error = "out of memory";
        return false;
    }
    zip_int64_t got = zip_source_read(memory.get(), bytes.data(), bytes.size());
    zip_source_close(memory.get());
    // A short read is refused as well, so only the whole archive reaches the file.
    if (got < 0 || static_cast<zip_uint64_t>(got) != st.size) {
        error = "cannot read the new archive back";
        return false;
    }
    if (write_file_atomic(path, bytes.data(), bytes.size()) != 0) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

bool is_safe_member_name(const std::string& name)
{
    // Refused: an empty or absolute name, a control character, DEL or a backslash, and any path
    // component that is exactly "..".
    if (name.empty() || name[0] == '/') return false;
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7f || c == '\\') return false;
    }
    size_t start = 0;
    for (;;) {
        size_t slash = name.find('/', start);
        // Each component between slashes is compared whole: "a/../b" is refused, while "a/..b" and
        // "a/b.." pass.
        if (name.compare(start, slash == std::string::npos ? std::string::npos : slash - start, "..") == 0)
            return false;
        if (slash == std::string::npos) return true;
        start = slash + 1;
    }
}

bool zip_file_exists(const std::string& path)
{
    std::error_code ec;
    // An empty path is never taken as existing, and a filesystem error counts as absent.
    return !path.empty() && fs::exists(path, ec);
}

std::string zip_parent_folder(const std::string& path)
{
    return fs::path(path).parent_path().string();
}

bool zip_make_folder(const std::string& path)
{
    std::error_code ec;
    fs::create_directories(path, ec);
    // The result is whether a directory stands there afterwards, so an existing folder also counts
    // as success.
    return fs::is_directory(path, ec);
}
