// How the package holds the bytes of one member: bytes of its own in memory, or a
// range of a file that stays open read-only (a stored member of the loaded ZIP, an
// imported host file), read in place. A package of gigabytes then costs memory only
// for what a command changes or must see whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/status.h"

// Pieces in which file ranges are read: large enough for full disk speed, small enough
// to stay in the processor's cache between a read and a digest.
constexpr size_t kMemberChunk = 1 << 20;

// An open read-only file that members lie in; shared by all of them, closed with the
// last. The file stays readable after its name is removed or replaced, so a package
// saved over the file it was loaded from still reads its old bytes.
class SourceFile {
public:
    // A regular file opened for reading; null with `error` set when it cannot be.
    static std::shared_ptr<const SourceFile> open(const std::string& path, std::string& error);
    // An open regular file, written before and only read from now on (the temporary file
    // of extracted members); `path` names it in messages. Null with `error` set when it
    // is no regular file; the descriptor is then closed.
    static std::shared_ptr<const SourceFile> adopt(int fd, const std::string& path, std::string& error);
    ~SourceFile();
    SourceFile(const SourceFile&) = delete;
    SourceFile& operator=(const SourceFile&) = delete;

    int fd() const { return m_fd; }
    uint64_t size() const { return m_size; }
    const std::string& path() const { return m_path; }
    // Exactly `len` bytes at `pos`; false on a read error or when the file ends first.
    bool read(uint64_t pos, void* out, size_t len) const;

private:
    SourceFile(int fd, uint64_t size, std::string path) : m_fd(fd), m_size(size), m_path(std::move(path)) {}
    int m_fd;
    uint64_t m_size;
    std::string m_path;
};

// The bytes of one member. Copies share them; they never change once made.
class MemberBytes {
public:
    using Sink = std::function<bool(const uint8_t* data, size_t len)>;

    MemberBytes();
    explicit MemberBytes(std::vector<uint8_t> bytes);
    // `size` bytes at `offset` of `file`; `crc` is their CRC-32 when the archive gives it.
    MemberBytes(std::shared_ptr<const SourceFile> file, uint64_t offset, uint64_t size, std::optional<uint32_t> crc);

    uint64_t size() const;
    // All the bytes at one address: own bytes, or a read-only mapping of the file range
    // made when first asked for. This is a read of the whole member: the first view of a
    // range with a CRC-32 reads it through and checks it, and later views (of any copy)
    // give the same answer without reading again. A failure says why: the range can't be
    // mapped, or its bytes do not match their CRC-32.
    Status view(const uint8_t** out) const;
    // Whether view() can place the bytes at one address, found without reading them.
    bool mappable() const;

    // Hands the bytes [pos, pos + len) to `sink` in pieces of at most kMemberChunk,
    // stopping when it returns false. Reading the whole member this way checks it
    // against its CRC-32 when the archive gave one. A failure says what went wrong.
    Status stream(uint64_t pos, uint64_t len, const Sink& sink) const;
    // The whole member into `out`, checked as stream() checks it; `spare` more bytes of
    // room are reserved for what the caller appends.
    Status copyTo(std::vector<uint8_t>& out, size_t spare = 0) const;
    // Reads the whole member through to check it against its CRC-32 (nothing to check
    // without one), holding no more than a piece of it.
    Status check() const;
    // The whole member to `sink`, as stream() hands it over, and in `crc` the CRC-32 of
    // exactly those bytes: what a writer needs to store the member under a CRC-32 that
    // holds. A member with a known CRC-32 is checked against it on every such read, not
    // only the first, so that bytes changed on disk since an earlier read fail too.
    Status copyOut(const Sink& sink, uint32_t* crc) const;

    // Where the bytes lie, found without reading them: the file and offset of a file
    // range (null file for own bytes), and the CRC-32 the archive declares for them.
    const SourceFile* file() const;
    uint64_t offset() const;
    std::optional<uint32_t> knownCrc() const;

private:
    // The bytes [pos, pos + len) to `sink`, unchecked; their CRC-32 in `crc` when given.
    Status pass(uint64_t pos, uint64_t len, const Sink& sink, uint32_t* crc) const;

    struct Store;
    std::shared_ptr<const Store> m_store;
};
