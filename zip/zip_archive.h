// The small ZIP layer of the image package: open an archive (its stored members read in
// place, any other extracted through libarchive), write a whole archive (stored members
// record by record here, encrypted ones through libarchive), and the member names that
// are safe to use as host paths.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "zip/member_bytes.h"
#include "zip/archive_limits.h"

// One member of an opened archive.
struct ZipMember {
    std::string name;
    MemberBytes bytes;
};

// Opens the archive (with `password` for encrypted entries; empty means none) and gives
// every entry once, in the order the archive lists them; names keep their bytes. The
// archive's records are read here alone (zip/zip_directory.h): its end record, every
// entry of its central directory and each entry's local header, which must agree.
// Before any data is read, every entry the directory declares is checked: its name is
// a safe member name, no other entry has that name or extracts to its path ("./a" and
// "a"), and its size, and the sizes of all together, are within `limits`. Entries
// stored plainly (no compression, no encryption), as this tool writes them, are then
// read in place: each member is a range of the open file, checked against its CRC-32
// when it is read whole. Any other entry (stored, deflated, bzip2, LZMA, xz or zstd,
// plain or encrypted with traditional PKWARE or WinZip AES) is extracted through
// libarchive into an unnamed temporary file, checked as it is extracted and held to the
// size it declares, and read from there in the same way; libarchive must read the same
// entries as the directory here lists. False, with `error` set, when the archive cannot
// be opened, its records are damaged or disagree, an entry is refused by those checks,
// or an extracted entry fails (wrong or missing password, bad CRC, truncated data, no
// room for the temporary file); `out` is then left empty.
bool zip_open(const std::string& path, const std::string& password, std::vector<ZipMember>& out,
              std::string& error, const ZipLimits& limits = ZipLimits());

// Writes `files` as a new archive at `path`: every entry stored (method 0) in map order,
// encrypted with traditional PKWARE encryption when `password` is not empty (an empty
// member has nothing to encrypt and stays plain). Names are stored as their bytes,
// flagged as UTF-8 when every name is UTF-8. Members that lie in a file are copied
// piece by piece, and one with a known CRC-32 is checked against it as it is copied:
// a member damaged or changed on disk since its archive was written fails the save,
// named in `error`. The archive is written beside `path` and replaces it only when
// complete. False with `error` set, also for an empty map and for two names of one
// path, which a load would refuse.
bool zip_store_all(const std::string& path, const std::string& password, const std::map<std::string, MemberBytes>& files,
                   std::string& error);

// A member name usable as a relative host path below a directory: not empty, not
// absolute, and every component between its slashes empty, "." or a safe file name
// (app/file_names.h): no ".." component, no backslash and no control character.
bool is_safe_member_name(const std::string& name);
