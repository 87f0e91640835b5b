// The package ZIP of stored, unencrypted members, written record by record so that a
// member lying in a file is copied piece by piece, never held whole. The records are laid out
// exactly as libarchive's ZIP writer lays them out (which the encrypted packages still
// go through): local header with the UT and ux extra fields and a data descriptor
// behind the data, then the central directory, with Zip64 fields where offsets or sizes
// need them.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "app/file_output.h"
#include "zip/member_bytes.h"

// The time the members of an archive written now are dated with, in seconds since 1970.
int64_t zip_member_time();

// Writes `files` in map order to `out`, every member dated `mtime`; `utf8_names` flags
// names beyond ASCII as UTF-8. Every member is written under the CRC-32 of the bytes
// written; one from an archive must match the CRC-32 that archive declares. False with
// `error` set (naming the member) when a member cannot be read or does not match, or
// the file cannot be written.
bool write_stored_zip(AtomicFile& out, const std::map<std::string, MemberBytes>& files, bool utf8_names,
                      int64_t mtime, std::string& error);
