/*
 * Backs the littlefs volume with a byte vector: the static callbacks reach the owning MemoryVolume
 * through the config's context pointer and turn each block access into a memcpy or memset at block
 * * block_size + offset. The constructors fill the config once; every helper after that goes
 * through the volume's own calls on `lfs`, so the read-back helpers need a prior mount. tree()
 * walks all directories into one sorted map, which tests compare whole.
 */
#include "memory_volume.h"

#include <cstring>

namespace {

// Maps a block and offset to a pointer into the image; with 64-byte blocks, block 3 at offset 10
// is image byte 3 * 64 + 10 = 202.
uint8_t* at(const lfs_config_t* c, uint32_t block, uint32_t off)
{
    auto* v = static_cast<MemoryVolume*>(c->context);
    return v->image.data() + static_cast<size_t>(block) * c->block_size + off;
}

int mem_read(const lfs_config_t* c, uint32_t block, uint32_t off, void* buffer, uint32_t size)
{
    memcpy(buffer, at(c, block, off), size);
    return 0;
}

int mem_prog(const lfs_config_t* c, uint32_t block, uint32_t off, const void* buffer, uint32_t size)
{
    memcpy(at(c, block, off), buffer, size);
    return 0;
}

// Erasing fills the block with the volume's own erased value, so an image built with an erased
// value of 0x00 is erased to 0x00 and not 0xFF.
int mem_erase(const lfs_config_t* c, uint32_t block)
{
    memset(at(c, block, 0), static_cast<MemoryVolume*>(c->context)->erased, c->block_size);
    return 0;
}

// Writes land in the vector at once, so there is nothing to flush.
int mem_sync(const lfs_config_t*)
{
    return 0;
}

}  // namespace

// The image starts as block_size * block_count bytes of the erased value, so every block reads as
// freshly erased until it is programmed.
MemoryVolume::MemoryVolume(uint32_t block_size, uint32_t block_count, uint8_t erased_value)
    : image(static_cast<size_t>(block_size) * block_count, erased_value), erased(erased_value)
{
    cfg.context = this;
    cfg.read = mem_read;
    cfg.prog = mem_prog;
    cfg.erase = mem_erase;
    cfg.sync = mem_sync;
    cfg.read_size = 64;
    cfg.prog_size = 64;
    cfg.block_size = block_size;
    cfg.block_count = block_count;
    cfg.block_cycles = 16;
    cfg.cache_size = 64;
    cfg.lookahead_size = 64;
}

// The block count is the byte count divided by the block size, rounded down; the vector is then
// replaced by the given bytes, and the erased value stays at its 0xFF default.
MemoryVolume::MemoryVolume(const std::vector<uint8_t>& bytes, uint32_t block_size)
    : MemoryVolume(block_size, static_cast<uint32_t>(bytes.size() / block_size))
{
    image = bytes;
}

// Truncates on open, so an existing file is replaced. Close runs even after a failed write, and a
// write error is returned ahead of close's result.
int MemoryVolume::write_file(const std::string& path, const std::string& data)
{
    lfs_file_t f;
    int rc = lfs_file_open(&lfs, &f, path.c_str(), LFS_O_WRONLY | LFS_O_CREAT | LFS_O_TRUNC);
    if (rc < 0) return rc;
    rc = lfs_file_write(&lfs, &f, data.data(), static_cast<uint32_t>(data.size()));
    int closed = lfs_file_close(&lfs, &f);
    return rc < 0 ? rc : closed;
}

int MemoryVolume::set_attr(const std::string& path, uint8_t type, const std::string& value)
{
    return lfs_setattr(&lfs, path.c_str(), type, value.data(), static_cast<uint32_t>(value.size()));
}

// An open failure reads as "<unreadable>", so a comparison of contents shows it in the diff. Reads
// go in 1000-byte pieces until a read returns 0 or a negative code, which ends the loop with what
// has been read so far.
std::string MemoryVolume::read_file(const std::string& path)
{
    lfs_file_t f;
    if (lfs_file_open(&lfs, &f, path.c_str(), LFS_O_RDONLY) < 0) return "<unreadable>";
    std::string out;
    char buf[1000];
    int n;
    while ((n = lfs_file_read(&lfs, &f, buf, sizeof(buf))) > 0) out.append(buf, static_cast<size_t>(n));
    lfs_file_close(&lfs, &f);
    return out;
}

std::vector<std::string> MemoryVolume::names(const std::string& path)
{
    std::vector<std::string> out;
    lfs_dir_t d;
    if (lfs_dir_open(&lfs, &d, path.c_str()) < 0) return {"<unreadable>"};
    lfs_info_t info;
    while (lfs_dir_read(&lfs, &d, &info) > 0) {
        if (info.name != "." && info.name != "..") out.push_back(info.name);
    }
    lfs_dir_close(&lfs, &d);
    return out;
}

namespace {

// Probes all 256 attribute types and keeps each one whose getattr result is not negative, cut to
// the returned length. The root, passed as "", is asked for as "/".
std::map<uint8_t, std::string> attrs_of(lfs_t* lfs, const std::string& path)
{
    std::map<uint8_t, std::string> out;
    for (int type = 0; type < 256; ++type) {
        char buf[1022];
        int n = lfs_getattr(lfs, path.empty() ? "/" : path.c_str(), static_cast<uint8_t>(type), buf, sizeof(buf));
        if (n >= 0) out[static_cast<uint8_t>(type)] = std::string(buf, static_cast<size_t>(n));
    }
    return out;
}

}  // namespace

// Depth-first with an explicit stack. Paths are built as dir + "/" + name, so children of the root
// "" come out as "/a" and theirs as "/a/b". A directory that fails to open keeps its entry with
// "<unreadable>" as data. Directories carry empty data; files carry their whole contents.
Tree MemoryVolume::tree()
{
    Tree out;
    out[""] = TreeEntry{true, "", attrs_of(&lfs, "")};
    std::vector<std::string> dirs{""};
    while (!dirs.empty()) {
        const std::string dir = dirs.back();
        dirs.pop_back();
        lfs_dir_t d;
        if (lfs_dir_open(&lfs, &d, dir.c_str()) < 0) {
            out[dir].data = "<unreadable>";
            continue;
        }
        lfs_info_t info;
        while (lfs_dir_read(&lfs, &d, &info) > 0) {
            if (info.name == "." || info.name == "..") continue;
            const std::string path = dir + "/" + info.name;
            const bool is_dir = info.type == LFS_TYPE_DIR;
            if (is_dir) dirs.push_back(path);
            out[path] = TreeEntry{is_dir, is_dir ? "" : read_file(path), attrs_of(&lfs, path)};
        }
        lfs_dir_close(&lfs, &d);
    }
    return out;
}
