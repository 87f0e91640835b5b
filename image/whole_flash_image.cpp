// The whole-flash image of the first storage: what a programmer writes to the device
// in one piece.
#include <algorithm>
#include <cinttypes>
#include <limits>
#include <stdexcept>

#include "app/console.h"
#include "image/partition_outputs.h"
#include "image/whole_flash_image.h"

namespace {

// One image to place: the partition it comes from and where it starts relative to the first
// storage's base. `part` points into the package's partition list, so that list must not change
// while the pieces are in use.
struct Piece {
    const PartitionInfo* part;
    uint64_t offset;  // from the first storage's base address
};

}  // namespace

bool generateAllBin(const ImagePackage& package, const whole_flash_request_t& request, std::vector<uint8_t>& out)
{
    const std::vector<storage_info_t>& storages = package.getStorages();
    if (storages.empty() || storages[0].size == 0) {
        MSG_ERROR("The first storage has no size; total_image.bin can't be made.");
        return false;
    }
    const storage_info_t& flash = storages[0];
    std::vector<Piece> pieces;
    for (const PartitionInfo& p : package.getPartitions()) {
        // Skipped here are eMMC boot areas, kp and otp unless the request asks for them, and every
        // partition on a storage other than index 0.
        if (is_emmc_boot_area(p.storage) || (!request.with_kp_otp && is_kp_or_otp(p.name)) || p.storage.index > 0)
            continue;
        // A partition below the base would give a negative offset, so the whole image is refused
        // rather than the partition skipped.
        if (p.Start < flash.base_address) {
            MSG_ERROR("flash base address error!");
            return false;
        }
        // The end comes from the partition's own storage record, not from `flash`. A start at or
        // past that end is skipped with a warning.
        uint64_t end = p.storage.base_address + p.storage.size;
        TRACE_D("%s, it->Start: 0x%x, end_addr: 0x%" PRIx64, p.name.c_str(), p.Start, end);
        if (end <= p.Start) {
            MSG_WARN("%s's address is overflow,skip.[0x%x, flash_end:0x%" PRIx64 "]", p.name.c_str(), p.Start, end);
            continue;
        }
        // A partition without image bytes adds no piece, so its range stays 0xFF.
        if (!p.has_image()) continue;
        TRACE_D("#add: %s, start: 0x%x, size: 0x%x", p.name.c_str(), p.Start, static_cast<unsigned>(p.bytes.size()));
        pieces.push_back({&p, p.Start - flash.base_address});
    }
    // Each image lands at its own address, whatever the order of config.yaml.
    std::sort(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) { return a.offset < b.offset; });
    uint64_t end = 0;
    for (size_t i = 0; i < pieces.size(); ++i) {
        // After sorting, a piece that starts before the furthest end seen so far overlaps. For
        // example, an image at 0x0 of 0x2000 bytes and one at 0x1000 fail here.
        if (i > 0 && pieces[i].offset < end) {
            MSG_ERROR("The images of [%s] and [%s] overlap; total_image.bin can't hold both.",
                      pieces[i - 1].part->name.c_str(), pieces[i].part->name.c_str());
            return false;
        }
        end = std::max(end, pieces[i].offset + pieces[i].part->bytes.size());
    }
    // The output begins at the lowest offset, not at the storage base. With pieces at 0x4000 and
    // 0x8000, the first appended byte is the first byte of the image at 0x4000.
    uint64_t first = pieces.empty() ? 0 : pieces.front().offset;
    TRACE_D("first_part_offset:0x%" PRIx64 ", data_size: 0x%" PRIx64, first, end - first);
    // `end` is compared with the storage size because offsets are counted from the base. An empty
    // piece list is refused as well.
    if (pieces.empty() || end > flash.size) {
        MSG_ERROR("Generate total_image.bin failed.");
        return false;
    }
    size_t at = out.size();
    // Checks that `at` plus the span fits in size_t before resizing. Both that overflow and a
    // failed allocation are reported as not enough memory.
    bool room = end - first <= std::numeric_limits<size_t>::max() - at;
    try {
        if (room) out.resize(at + static_cast<size_t>(end - first), 0xFF);
    } catch (const std::exception&) {
        room = false;
    }
    if (!room) {
        MSG_ERROR("Not enough memory for total_image.bin (0x%" PRIx64 " bytes).", end - first);
        return false;
    }
    // Read from where the images lie: they are held here once, in the whole-flash image.
    for (const Piece& piece : pieces) {
        const MemberBytes& bytes = piece.part->bytes;
        // Pieces do not overlap, so each copy writes only inside its own range. `to` advances by
        // each chunk's length, so the chunks are laid down one after another.
        uint8_t* to = out.data() + at + (piece.offset - first);
        Status read = bytes.stream(0, bytes.size(), [&to](const uint8_t* data, size_t len) {
            std::copy(data, data + len, to);
            to += len;
            return true;
        });
        if (!read) {
            MSG_ERROR("Can't read the image of [%s]: %s", piece.part->name.c_str(), read.reason.c_str());
            return false;
        }
    }
    return true;
}
