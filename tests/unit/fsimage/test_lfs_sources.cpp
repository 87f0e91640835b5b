// Contents given by a source: read a piece at a time when the volume is written (small
// files at once), failing like a byte-by-byte write where they do not fit; files read
// from the image where they lie; and a written volume that leaves no old bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "fsimage/lfs_ctz.h"
#include "memory_volume.h"

namespace {

// Gives a fixed byte for each position: the low eight bits of (i * 131) >> 3, so i = 1 gives 16
// and i = 2 gives 32. A source and expected() therefore agree byte for byte wherever a piece
// starts.
uint8_t byte_at(uint64_t i)
{
    return static_cast<uint8_t>((i * 131) >> 3);
}

// The full contents a CountingSource yields when it is read from position 0 up to size, used to
// check what the volume gives back.
std::string expected(size_t size)
{
    std::string out(size, '\0');
    for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>(byte_at(i));
    return out;
}

// Gives byte_at(i) for byte i and records how it was asked.
struct SourceLog {
    // Number of read calls; 0 means the source has not been read yet.
    size_t calls = 0;
    size_t largest = 0;
    // Bytes handed out so far, which is also the position the next read continues from.
    uint64_t total = 0;
};

// The log is held by reference and must outlive the source, which the volume owns and may read
// only at unmount; each test keeps its SourceLog alive past that point.
class CountingSource : public LfsSource {
public:
    explicit CountingSource(SourceLog& log) : log_(log) {}
    int read(uint8_t* buffer, size_t size) override
    {
        ++log_.calls;
        log_.largest = std::max(log_.largest, size);
        // Filling from log_.total makes pieces of any size join up into expected(total).
        for (size_t i = 0; i < size; ++i) buffer[i] = byte_at(log_.total + i);
        log_.total += size;
        return 0;
    }

private:
    SourceLog& log_;
};

// Fails every read with LFS_ERR_IO and leaves the buffer untouched.
class FailingSource : public LfsSource {
public:
    int read(uint8_t*, size_t) override { return LFS_ERR_IO; }
};

// Creates or truncates path and hands the source over for size bytes; fits is passed through to
// lfs_file_write_from.
int write_from(MemoryVolume& v, const std::string& path, std::unique_ptr<LfsSource> source, uint64_t size,
               uint64_t* fits)
{
    lfs_file_t f;
    int rc = lfs_file_open(&v.lfs, &f, path.c_str(), LFS_O_WRONLY | LFS_O_CREAT | LFS_O_TRUNC);
    if (rc < 0) return rc;
    rc = lfs_file_write_from(&v.lfs, &f, std::move(source), size, fits);
    // The file is closed even when the write fails, so no handle stays open on the volume.
    const int closed = lfs_file_close(&v.lfs, &f);
    // A write error takes precedence over the close result; a failure deferred to unmount shows up
    // only there.
    return rc < 0 ? rc : closed;
}

TEST(LfsSources, LargeContentsAreReadInPiecesWhenTheVolumeIsWritten)
{
    // 3 MiB plus 12345 bytes, on a volume of 8192 blocks of 512, which is 4 MiB.
    const size_t size = 3 * 1024 * 1024 + 12345;
    MemoryVolume v(512, 8192);
    ASSERT_EQ(v.format_and_mount(), 0);
    SourceLog big, small;
    uint64_t fits = 0;
    ASSERT_EQ(write_from(v, "/big", std::unique_ptr<LfsSource>(new CountingSource(big)), size, &fits), 0);
    ASSERT_EQ(write_from(v, "/small", std::unique_ptr<LfsSource>(new CountingSource(small)), 64, &fits), 0);
    // A file kept inline is read at once; the others wait for the volume to be written.
    EXPECT_EQ(small.calls, 1u);
    EXPECT_EQ(big.calls, 0u);
    ASSERT_EQ(v.unmount(), 0);
    EXPECT_EQ(big.total, size);
    // The deferred read is split into several calls, none asking for more than 1 MiB.
    EXPECT_GT(big.calls, 1u);
    EXPECT_LE(big.largest, size_t(1) << 20);
    ASSERT_EQ(v.mount(), 0) << v.lfs.reason;
    EXPECT_EQ(v.read_file("/big"), expected(size));
    EXPECT_EQ(v.read_file("/small"), expected(64));
}

TEST(LfsSources, ContentsAreAtHandBeforeTheVolumeIsWritten)
{
    MemoryVolume v(512, 64);
    ASSERT_EQ(v.format_and_mount(), 0);
    SourceLog log;
    uint64_t fits = 0;
    ASSERT_EQ(write_from(v, "/f", std::unique_ptr<LfsSource>(new CountingSource(log)), 5000, &fits), 0);
    EXPECT_EQ(v.read_file("/f"), expected(5000));
    // Appending goes on after them.
    lfs_file_t f;
    ASSERT_EQ(lfs_file_open(&v.lfs, &f, "/f", LFS_O_WRONLY | LFS_O_APPEND), 0);
    EXPECT_EQ(lfs_file_write(&v.lfs, &f, "tail", 4), 4);
    ASSERT_EQ(lfs_file_close(&v.lfs, &f), 0);
    ASSERT_EQ(v.unmount(), 0);
    ASSERT_EQ(v.mount(), 0);
    EXPECT_EQ(v.read_file("/f"), expected(5000) + "tail");
    // A total of 5000 means no byte was requested twice: not when the file was read back before
    // unmount, and not again when the volume was written.
    EXPECT_EQ(log.total, 5000u);
}

TEST(LfsSources, WhatDoesNotFitFailsWhereAByteByByteWriteWould)
{
    // Eight blocks of 512: the root pair leaves six for files, one of them for "/a" when
    // it is there; a file limit of 1000 bytes is met before the device is full.
    const uint64_t sizes[] = {0,    64,   65,   512,     1000,        1001,       lfs_ctz_capacity(512, 5),
                              lfs_ctz_capacity(512, 5) + 1, lfs_ctz_capacity(512, 6), lfs_ctz_capacity(512, 6) + 1,
                              1u << 20, 0x100000005ull};
    for (uint32_t file_max : {0u, 1000u}) {
        for (bool other : {false, true}) {
            for (uint64_t size : sizes) {
                // Two identical volumes, one written from a source and one a byte at a time; the
                // byte-by-byte result is the reference.
                MemoryVolume by_source(512, 8), by_byte(512, 8);
                by_source.cfg.file_max = by_byte.cfg.file_max = file_max;
                ASSERT_EQ(by_source.format_and_mount(), 0);
                ASSERT_EQ(by_byte.format_and_mount(), 0);
                if (other) {
                    ASSERT_EQ(by_source.write_file("/a", expected(100)), 0);
                    ASSERT_EQ(by_byte.write_file("/a", expected(100)), 0);
                }
                SourceLog log;
                uint64_t fits = 0;
                const int rc =
                    write_from(by_source, "/f", std::unique_ptr<LfsSource>(new CountingSource(log)), size, &fits);
                lfs_file_t f;
                ASSERT_EQ(lfs_file_open(&by_byte.lfs, &f, "/f", LFS_O_WRONLY | LFS_O_CREAT | LFS_O_TRUNC), 0);
                uint64_t written = 0;
                int byte_rc = 0;
                // Writes zero bytes one at a time until size is reached or a write fails; written
                // then counts only the bytes accepted before the failure.
                for (const uint8_t byte = 0; written < size; ++written) {
                    byte_rc = lfs_file_write(&by_byte.lfs, &f, &byte, 1);
                    if (byte_rc < 0) break;
                }
                lfs_file_close(&by_byte.lfs, &f);
                const std::string where = std::to_string(size) + " " + std::to_string(file_max) + " " +
                                          std::to_string(other);
                // Wherever byte-by-byte writing gets through, the source write must succeed and
                // read back the pattern.
                if (byte_rc >= 0) {
                    EXPECT_EQ(rc, 0) << where;
                    EXPECT_EQ(by_source.read_file("/f"), expected(size)) << where;
                    continue;
                }
                // On failure the source write must return the same error, report through fits the
                // bytes a byte-by-byte write got in, never read the source, and leave /f reading
                // empty.
                EXPECT_EQ(rc, byte_rc) << where;
                EXPECT_EQ(fits, written) << where;
                EXPECT_EQ(log.calls, 0u) << where;
                EXPECT_EQ(by_source.read_file("/f"), "") << where;  // nothing changed
            }
        }
    }
}

TEST(LfsSources, ASourceThatFailsFailsTheCall)
{
    MemoryVolume v(512, 64);
    ASSERT_EQ(v.format_and_mount(), 0);
    uint64_t fits = 0;
    // Ten bytes stay inline and are read at once, so the source's failure is returned by the call
    // itself.
    EXPECT_EQ(write_from(v, "/inline", std::unique_ptr<LfsSource>(new FailingSource()), 10, &fits), LFS_ERR_IO);
    // 5000 bytes are read only when the volume is written, so the call succeeds and the source's
    // failure surfaces at unmount.
    ASSERT_EQ(write_from(v, "/list", std::unique_ptr<LfsSource>(new FailingSource()), 5000, &fits), 0);
    EXPECT_EQ(v.unmount(), LFS_ERR_IO);
}

TEST(LfsSources, FilesAreReadFromTheImageInAnyPieces)
{
    MemoryVolume v(512, 256);
    ASSERT_EQ(v.format_and_mount(), 0);
    const std::string data = expected(70000);
    ASSERT_EQ(v.write_file("/f", data), 0);
    ASSERT_EQ(v.unmount(), 0);
    ASSERT_EQ(v.mount(), 0);
    // Piece sizes of one byte, below, at and above a block, and larger than the whole file.
    for (uint32_t piece : {1u, 7u, 500u, 504u, 512u, 4099u, 100000u}) {
        lfs_file_t f;
        ASSERT_EQ(lfs_file_open(&v.lfs, &f, "/f", LFS_O_RDONLY), 0);
        std::string got;
        std::vector<char> buf(piece);
        int n;
        while ((n = lfs_file_read(&v.lfs, &f, buf.data(), piece)) > 0) got.append(buf.data(), size_t(n));
        // A final 0 means the loop stopped at end of file and not on an error.
        EXPECT_EQ(n, 0);
        lfs_file_close(&v.lfs, &f);
        EXPECT_EQ(got, data) << piece;
    }
}

TEST(LfsSources, BytePositionsMapToTheirBlocks)
{
    for (uint32_t bs : {128u, 512u, 4096u}) {
        uint64_t index = 0;
        for (uint64_t pos = 0; pos < 300ull * bs; pos += 3) {
            while (lfs_ctz_capacity(bs, index + 1) <= pos) ++index;
            uint32_t offset = 0;
            ASSERT_EQ(lfs_ctz_index(bs, pos, &offset), index) << bs << " " << pos;
            // The data offset in that block is skipped past its 4-byte pointers: with bs 4096 and
            // pos 4096, index is 1, and one pointer gives offset 4096 - 4096 + 4 = 4.
            EXPECT_EQ(offset, pos - lfs_ctz_capacity(bs, index) + 4 * lfs_ctz_pointer_count(index)) << bs << " " << pos;
        }
    }
}

TEST(LfsSources, AWrittenVolumeLeavesNoOldBytes)
{
    // Formatting writes only the root pair, as a device's format does; writing the volume
    // back erases every block it does not use.
    MemoryVolume v(512, 32, 0xFF);
    // 0xA5 marks old bytes, so any byte left unwritten and unerased can be told apart from both
    // written data and erased 0xFF.
    std::fill(v.image.begin(), v.image.end(), 0xA5);
    ASSERT_EQ(v.format(), 0);
    EXPECT_TRUE(std::all_of(v.image.begin() + 2 * 512, v.image.end(), [](uint8_t b) { return b == 0xA5; }));
    ASSERT_EQ(v.mount(), 0);
    ASSERT_EQ(v.write_file("/f", expected(700)), 0);
    ASSERT_EQ(v.unmount(), 0);
    // The root pair, then the list's two blocks; the rest erased.
    EXPECT_TRUE(std::all_of(v.image.begin() + 4 * 512, v.image.end(), [](uint8_t b) { return b == 0xFF; }));
    // The pair's second block is erased as well.
    EXPECT_TRUE(std::all_of(v.image.begin() + 512, v.image.begin() + 1024, [](uint8_t b) { return b == 0xFF; }));
    EXPECT_TRUE(std::none_of(v.image.begin(), v.image.begin() + 512, [](uint8_t b) { return b == 0xA5; }));
}

}  // namespace
