/*
 * Builds the host files and image files of the ext4 tests. Files and directories get their
 * permission bits from chmod after they are created, so the requested mode is kept whatever the
 * umask would leave. An image starts as an empty file that truncate extends to its size, and
 * ext4_mkfs then formats it. One format overload hands back the open volume; the other closes it
 * and checks the close.
 */
#include "ext4_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "fsimage/ext4_volume.h"

std::string Ext4Test::make_dir(const std::string& name, unsigned mode) const
{
    std::string p = path(name);
    std::filesystem::create_directories(p);
    chmod(p.c_str(), mode);
    return p;
}

std::string Ext4Test::write(const std::string& name, const std::string& data, unsigned mode) const
{
    std::string p = ScratchTest::write(name, data);
    chmod(p.c_str(), mode);
    return p;
}

std::string Ext4Test::format(const std::string& name, uint64_t size, int fs_type, uint32_t block_size,
                             Ext4Volume& volume) const
{
    std::string p = path(name);
    std::ofstream(p, std::ios::binary).close();
    EXPECT_EQ(truncate(p.c_str(), static_cast<off_t>(size)), 0);
    Status st = ext4_mkfs(p, mkfs_info(block_size), fs_type, volume);
    EXPECT_TRUE(st.ok()) << st.reason;
    return p;
}

std::string Ext4Test::format(const std::string& name, uint64_t size, int fs_type, uint32_t block_size) const
{
    Ext4Volume volume;
    std::string p = format(name, size, fs_type, block_size, volume);
    Status st = volume.close();
    EXPECT_TRUE(st.ok()) << st.reason;
    return p;
}

// The struct is zeroed first, so every field not set here is 0. The journal is on and the UUID
// bytes are fixed at 0xa0 to 0xaf, so two images built alike match.
ext4_mkfs_info_t mkfs_info(uint32_t block_size)
{
    ext4_mkfs_info_t info;
    memset(&info, 0, sizeof(info));
    info.block_size = block_size;
    info.journal = true;
    for (int i = 0; i < 16; ++i) info.uuid[i] = static_cast<uint8_t>(0xa0 + i);
    return info;
}

std::string e2fs(const std::string& program)
{
    // The sbin directories are appended, so a program found earlier in the user's own PATH still
    // wins.
    return "PATH=\"$PATH:/usr/sbin:/sbin\" " + program;
}
