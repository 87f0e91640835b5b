/*
 * Writes one regular file into an open ext2/3/4 volume, block by block. open looks up the parent
 * and creates a new inode linked under the name; write then takes data in pieces of any length,
 * sending whole blocks to disk through put_blocks and holding a partial block in m_tail until the
 * next piece or close. close pads and writes that last block and sets the size; discard releases
 * the blocks and the inode and unlinks the name. m_goal carries the next block wanted from one
 * allocation to the next, so consecutive runs tend to lie side by side.
 */
#include "fsimage/ext4_file_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "fsimage/ext2fs_status.h"

namespace {

// Runs are looked for at most this long, so that a count fits every call that takes one.
constexpr uint64_t kMaxRun = 1u << 15;

// Called by ext2fs_block_iterate3 for each block of the file; returning 0 leaves the block pointer
// unchanged and lets the walk go on.
int release_block(ext2_filsys fs, blk64_t* block, e2_blkcnt_t, blk64_t, int, void*)
{
    ext2fs_block_alloc_stats2(fs, *block, -1);
    return 0;
}

}  // namespace

errcode_t Ext4FileWriter::create(ext2_ino_t parent, const std::string& name, uint32_t mode, int64_t mtime)
{
    ext2_filsys fs = m_volume.fs();
    // ext2fs_new_inode only picks a free inode number; it is counted as used at the end, and only
    // once the link has succeeded.
    errcode_t rc = ext2fs_new_inode(fs, parent, LINUX_S_IFREG | 0644, nullptr, &m_ino);
    if (rc != 0) {
        m_ino = 0;
        return rc;
    }
    struct ext2_inode inode;
    memset(&inode, 0, sizeof(inode));  // owner and group root
    // The 07777 mask keeps the permission, setuid, setgid and sticky bits of mode and drops any
    // type bits.
    inode.i_mode = static_cast<uint16_t>(LINUX_S_IFREG | (mode & 07777));
    inode.i_links_count = 1;
    if (ext2fs_has_feature_extents(fs->super)) {
        // Opening an extent handle on an empty inode gives it an empty extent tree.
        ext2_extent_handle_t handle;
        rc = ext2fs_extent_open2(fs, m_ino, &inode, &handle);
        if (rc != 0) {
            m_ino = 0;
            return rc;
        }
        ext2fs_extent_free(handle);
    }
    rc = ext2fs_write_new_inode(fs, m_ino, &inode);
    if (rc == 0) rc = m_volume.set_times(m_ino, mtime);
    if (rc == 0) rc = m_volume.link(parent, name, m_ino, EXT2_FT_REG_FILE);
    // Any failure after the inode number was chosen scrubs that inode, which the bitmap still
    // shows as free.
    if (rc != 0) {
        m_volume.scrub_unallocated_inode(m_ino);
        m_ino = 0;
        return rc;
    }
    ext2fs_inode_alloc_stats2(fs, m_ino, +1, 0);
    return 0;
}

Status Ext4FileWriter::open(const std::string& path, uint32_t mode, int64_t mtime)
{
    Status st = m_volume.prepare_parent(path, m_parent, m_name);
    if (!st) return st;
    ext2_filsys fs = m_volume.fs();
    m_ino = 0;
    ext2_ino_t existing = 0;
    errcode_t rc = ext2fs_lookup(fs, m_parent, m_name.c_str(), static_cast<int>(m_name.size()), nullptr, &existing);
    // An existing entry of any type is refused; the writer never overwrites.
    if (rc == 0) return Status::failure(EEXIST, path + " exists already");
    // Only a lookup that finds nothing leads to creation; any other lookup error is returned as it
    // is.
    if (rc == EXT2_ET_FILE_NOT_FOUND) rc = create(m_parent, m_name, mode, mtime);
    if (rc != 0) return ext2fs_status(rc);
    struct ext2_inode inode;
    rc = ext2fs_read_inode(fs, m_ino, &inode);
    // Blocks are first sought from the goal the library picks for this inode.
    if (rc == 0) m_goal = ext2fs_find_inode_goal(fs, m_ino, &inode, 0);
    m_blocks = 0;
    m_tail.clear();
    m_tail.reserve(fs->blocksize);
    return ext2fs_status(rc);
}

errcode_t Ext4FileWriter::put_blocks(const uint8_t* data, uint64_t count, uint64_t& done)
{
    ext2_filsys fs = m_volume.fs();
    done = 0;
    while (done < count) {
        blk64_t start = 0;
        blk64_t got = 0;
        // Each run asks for at most kMaxRun blocks; for example 40000 blocks go as 32768 and then
        // 7232, or in more pieces when free space is fragmented.
        errcode_t rc = ext2fs_new_range(fs, 0, m_goal, std::min(count - done, kMaxRun), nullptr, &start, &got);
        if (rc != 0) return rc;
        ext2fs_block_alloc_stats_range(fs, start, static_cast<blk_t>(got), +1);
        blk64_t mapped = 0;
        // Each block of the run is mapped at the next logical position of the file, m_blocks +
        // mapped.
        for (; mapped < got && rc == 0; ++mapped) {
            blk64_t block = start + mapped;
            rc = ext2fs_bmap2(fs, m_ino, nullptr, nullptr, BMAP_ALLOC | BMAP_SET, m_blocks + mapped, nullptr, &block);
        }
        // The loop increments mapped once more after the failing call, so this brings mapped back
        // to the number of blocks actually mapped.
        if (rc != 0) --mapped;
        // What could not be mapped goes back; what was mapped is the file's until discard().
        if (mapped < got) ext2fs_block_alloc_stats_range(fs, start + mapped, static_cast<blk_t>(got - mapped), -1);
        struct ext2_inode inode;
        errcode_t count_rc = ext2fs_read_inode(fs, m_ino, &inode);
        // The inode's block count grows by the mapped blocks even when mapping failed partway, so
        // it matches what discard() releases.
        if (count_rc == 0) count_rc = ext2fs_iblk_add_blocks(fs, &inode, mapped);
        if (count_rc == 0) count_rc = ext2fs_write_inode(fs, m_ino, &inode);
        if (rc == 0) rc = count_rc;
        // Data is written only when the whole run was mapped, in a single write of got blocks from
        // the matching offset of data.
        if (rc == 0) rc = io_channel_write_blk64(fs->io, start, static_cast<int>(got), data + done * fs->blocksize);
        if (rc != 0) return rc;
        m_blocks += got;
        m_goal = start + got;
        done += got;
    }
    return 0;
}

Status Ext4FileWriter::write(const uint8_t* data, size_t len, size_t& written)
{
    const size_t block_size = m_volume.fs()->blocksize;
    written = 0;
    uint64_t done = 0;
    // The block an earlier piece began is filled first.
    if (!m_tail.empty()) {
        // For example, with 4096-byte blocks, 1000 bytes held and a piece of 10000, take is 3096,
        // which completes the held block and writes it as one block.
        size_t take = std::min(len, block_size - m_tail.size());
        m_tail.insert(m_tail.end(), data, data + take);
        written = take;
        if (m_tail.size() < block_size) return Status::success();
        errcode_t rc = put_blocks(m_tail.data(), 1, done);
        m_tail.clear();
        if (rc != 0) {
            written = 0;
            return ext2fs_status(rc);
        }
    }
    // Continuing that example, 6904 bytes remain, so one whole block of 4096 goes out and written
    // becomes 7192.
    errcode_t rc = put_blocks(data + written, (len - written) / block_size, done);
    // On failure written counts only the bytes in whole blocks that reached the disk.
    written += done * block_size;
    if (rc != 0) return ext2fs_status(rc);
    // The remaining 2808 bytes of the example are held for the next piece or close; written then
    // reports the whole piece as taken.
    m_tail.assign(data + written, data + len);
    written = len;
    return Status::success();
}

Status Ext4FileWriter::close()
{
    ext2_filsys fs = m_volume.fs();
    // The size is taken before padding, so the zeros added to the last block are not counted: two
    // blocks and 100 held bytes at 4096 give 8292.
    uint64_t size = m_blocks * fs->blocksize + m_tail.size();
    errcode_t rc = 0;
    if (!m_tail.empty()) {
        m_tail.resize(fs->blocksize, 0);
        uint64_t done = 0;
        rc = put_blocks(m_tail.data(), 1, done);
        m_tail.clear();
    }
    struct ext2_inode inode;
    if (rc == 0) rc = ext2fs_read_inode(fs, m_ino, &inode);
    if (rc == 0) rc = ext2fs_inode_size_set(fs, &inode, size);
    if (rc == 0) rc = ext2fs_write_inode(fs, m_ino, &inode);
    return ext2fs_status(rc);
}

void Ext4FileWriter::discard()
{
    m_tail.clear();
    if (m_ino == 0) return;
    // The file goes as a whole, so its blocks (data and mapping) are simply
    // released; no mapping needs to be edited on the way.
    ext2_filsys fs = m_volume.fs();
    // The walk only reads the mapping, so it stays intact while each block it visits is released.
    ext2fs_block_iterate3(fs, m_ino, BLOCK_FLAG_READ_ONLY, nullptr, release_block, nullptr);
    ext2fs_unlink(fs, m_parent, m_name.c_str(), m_ino, 0);
    // The inode is counted free and then scrubbed; m_ino set to 0 makes a second discard do
    // nothing.
    ext2fs_inode_alloc_stats2(fs, m_ino, -1, 0);
    m_volume.scrub_unallocated_inode(m_ino);
    m_ino = 0;
}
