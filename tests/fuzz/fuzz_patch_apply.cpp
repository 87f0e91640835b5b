// Patch application on outside bytes: the input is a patch, checked and applied to
// a fixed old image the way the patch side applies a patch file (a sector-aligned
// target area, the patch in a buffer with its reserve behind it, the RAM account at
// the budget), with and without double_control; the same bytes are also read as a
// difference record set. The seeds are patches of that old image.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "app/byte_cursor.h"
#include "diffengine/engine_state.h"
#include "diffengine/patch_apply.h"
#include "diffengine/patch_format.h"
#include "diffengine/ram_account.h"

namespace {

constexpr uint64_t kSector = 4096;
constexpr uint64_t kFlashBuf = 4096;
constexpr uint64_t kRam = 50 * 1024;
// New images beyond this are refused by the room check instead of being allocated.
constexpr uint64_t kMaxRoom = 1 << 20;

// The old image of the seed patches: 12000 bytes of a small generator, words that
// repeat the way code does.
std::vector<uint8_t> old_image()
{
    std::vector<uint8_t> img(12000);
    uint32_t x = 2463534242u;
    for (size_t i = 0; i < img.size(); i += 4) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        const uint32_t word = (x % 7 == 0) ? x : (x % 29) * 0x01010101u;
        for (size_t k = 0; k < 4 && i + k < img.size(); ++k) img[i + k] = static_cast<uint8_t>(word >> (8 * k));
    }
    return img;
}

void apply(const std::vector<uint8_t>& old_img, const uint8_t* data, size_t size, int double_control)
{
    diff_engine_reset();
    diff_set_double_control(double_control);
    uint64_t new_size = 0;
    ByteCursor in(data, size);
    diff_hdr_t h;
    if (diff_hdr_decode(in, &h)) new_size = std::min<uint64_t>(h.new_size, kMaxRoom);
    const uint64_t room = std::max<uint64_t>(old_img.size(), new_size) + 1;
    const uint64_t reserve = kSector << double_control;
    const uint64_t buf_size = (size + kFlashBuf + reserve + kSector - 1) / kSector * kSector;
    uint8_t* target = static_cast<uint8_t*>(diff_aligned_malloc(room, kSector));
    uint8_t* patch = static_cast<uint8_t*>(diff_aligned_malloc(buf_size, kSector));
    std::copy(old_img.begin(), old_img.end(), target);
    std::copy(data, data + size, patch);
    std::vector<uint8_t> capture(room, 0);
    diff_ram_init(kRam);
    create_ctx_t cap{room - 1, 0, capture.data(), nullptr, target};
    if (patch_init(&cap, kRam, kSector, kSector, patch + buf_size) == kDiffOk)
        patch_run(&cap, target, old_img.size(), room, patch, size);
    diff_aligned_free(patch);
    diff_aligned_free(target);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::vector<uint8_t> old_img = old_image();
    apply(old_img, data, size, 0);
    apply(old_img, data, size, 1);
    std::vector<uint8_t> out(64 * 1024);
    patch_piece_apply(old_img.data(), static_cast<int64_t>(old_img.size()), data, static_cast<int64_t>(size),
                      out.data(), static_cast<int64_t>(out.size()));
    return 0;
}
