#include "fsimage/ext4_file_writer.h"

#include <cerrno>
#include <cstring>

#include "fsimage/ext2fs_status.h"

namespace {

// ext2fs_file_write takes an unsigned int count.
constexpr size_t kMaxWritePiece = 1u << 20;

int release_block(ext2_filsys fs, blk64_t* block, e2_blkcnt_t, blk64_t, int, void*)
{
    ext2fs_block_alloc_stats2(fs, *block, -1);
    return 0;
}

}  // namespace

Ext4FileWriter::~Ext4FileWriter()
{
    if (m_file != nullptr) ext2fs_file_close(m_file);
}

errcode_t Ext4FileWriter::create(ext2_ino_t parent, const std::string& name, uint32_t mode, int64_t mtime)
{
    ext2_filsys fs = m_volume.fs();
    errcode_t rc = ext2fs_new_inode(fs, parent, LINUX_S_IFREG | 0644, nullptr, &m_ino);
    if (rc != 0) {
        m_ino = 0;
        return rc;
    }
    struct ext2_inode inode;
    memset(&inode, 0, sizeof(inode));  // owner and group root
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
    if (rc == 0) return Status::failure(EEXIST, path + " exists already");
    if (rc == EXT2_ET_FILE_NOT_FOUND) rc = create(m_parent, m_name, mode, mtime);
    if (rc == 0) rc = ext2fs_file_open(fs, m_ino, EXT2_FILE_WRITE, &m_file);
    return ext2fs_status(rc);
}

Status Ext4FileWriter::write(const uint8_t* data, size_t len, size_t& written)
{
    written = 0;
    while (written < len) {
        unsigned int piece = static_cast<unsigned int>(len - written < kMaxWritePiece ? len - written : kMaxWritePiece);
        unsigned int done = 0;
        errcode_t rc = ext2fs_file_write(m_file, data + written, piece, &done);
        written += done;
        if (rc != 0) return ext2fs_status(rc);
        if (done < piece) return ext2fs_status(EXT2_ET_SHORT_WRITE);
    }
    return Status::success();
}

Status Ext4FileWriter::close()
{
    errcode_t rc = ext2fs_file_close(m_file);
    m_file = nullptr;
    return ext2fs_status(rc);
}

void Ext4FileWriter::discard()
{
    if (m_file != nullptr) {
        ext2fs_file_close(m_file);
        m_file = nullptr;
    }
    if (m_ino == 0) return;
    // The file goes as a whole, so its blocks (data and mapping) are simply
    // released; no mapping needs to be edited on the way.
    ext2_filsys fs = m_volume.fs();
    ext2fs_block_iterate3(fs, m_ino, BLOCK_FLAG_READ_ONLY, nullptr, release_block, nullptr);
    ext2fs_unlink(fs, m_parent, m_name.c_str(), m_ino, 0);
    ext2fs_inode_alloc_stats2(fs, m_ino, -1, 0);
    m_volume.scrub_unallocated_inode(m_ino);
    m_ino = 0;
}
