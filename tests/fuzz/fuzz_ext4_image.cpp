// An ext2/3/4 image file as anyone may hand it to the ext4 command, which only lists
// existing images (files are added to file systems it has just made): opened as
// `ext4 -l` opens it (layout checked, read-only), its root listed as `ext4 -l` lists it
// and each directory of the root listed too, then closed. libext2fs opens images by
// name, so each input is written to a scratch file first. A journal that needs
// recovery is only asked about: the tool hands its replay to e2fsck, a program of its
// own.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fsimage/ext4_tool.h"
#include "fsimage/ext4_volume.h"
#include "support.h"

namespace {

const size_t kMaxImage = 1 << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > kMaxImage) return 0;
    static const fuzz::ScratchFile image(".img");
    image.write(data, size);
    Ext4Volume volume;
    if (!volume.open(image.path())) return 0;
    volume.needs_recovery();
    ext4_tool_ls(volume, "/", "/");
    std::vector<ext4_dir_entry_t> entries;
    if (volume.list_dir("/", entries)) {
        std::vector<ext4_dir_entry_t> inner;
        for (const ext4_dir_entry_t& entry : entries) {
            if (entry.type == 2 && entry.name != "." && entry.name != "..") volume.list_dir("/" + entry.name, inner);
        }
    }
    volume.close();
    return 0;
}
