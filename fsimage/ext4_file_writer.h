// One new regular file written into an open volume, piece by piece. Its blocks
// are taken in runs as long as the free space allows and each run is written with
// one request, rather than block by block; a last block that is not full waits
// until the next piece or close(). A copy that fails part-way is taken out again
// with discard(), so the file system stays consistent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "app/bytes.h"
#include "app/status.h"
#include "fsimage/ext4_volume.h"

class Ext4FileWriter {
public:
    explicit Ext4FileWriter(Ext4Volume& volume) : m_volume(volume) {}
    Ext4FileWriter(const Ext4FileWriter&) = delete;
    Ext4FileWriter& operator=(const Ext4FileWriter&) = delete;

    // Creates the file (an existing entry of that name is refused) with owner
    // root, the permission bits of `mode` and all three times `mtime`.
    Status open(const std::string& path, uint32_t mode, int64_t mtime);
    // Appends; `written` tells how much went in, also on failure.
    Status write(const uint8_t* data, size_t len, size_t& written);
    // Writes the last block and the file's size.
    Status close();
    // Frees the file's blocks and removes it from its directory (nothing when
    // open made no file).
    void discard();

private:
    errcode_t create(ext2_ino_t parent, const std::string& name, uint32_t mode, int64_t mtime);
    // Maps `count` whole blocks after the file's last and writes them from `data`;
    // `done` counts the blocks written, also on failure.
    errcode_t put_blocks(const uint8_t* data, uint64_t count, uint64_t& done);

    Ext4Volume& m_volume;
    ext2_ino_t m_parent = 0;
    ext2_ino_t m_ino = 0;
    std::string m_name;
    uint64_t m_blocks = 0;  // whole blocks written
    blk64_t m_goal = 0;     // where the next run is looked for
    Bytes m_tail;           // bytes of the block after them
};
