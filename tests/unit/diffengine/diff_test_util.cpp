/*
 * Builds the engine tests' images and runs both sides of the engine in memory. make_patch calls
 * diff_make_patch. apply_patch reads the patch header to size sector-aligned buffers, sets up the
 * RAM account, then runs patch_init and patch_run, copying out what the capture buffer received.
 */
#include "diff_test_util.h"

#include <algorithm>

#include "app/byte_cursor.h"
#include "diffengine/diff_generate.h"
#include "diffengine/patch_apply.h"
#include "diffengine/patch_format.h"
#include "diffengine/ram_account.h"

bytes_t firmware_like(size_t len, uint32_t seed)
{
    // A fixed seed makes each image reproducible, so a failing case can be run again.
    std::mt19937 rng(seed);
    bytes_t words(64 * 4);
    for (auto& x : words) x = static_cast<uint8_t>(rng());
    bytes_t b;
    b.reserve(len);
    while (b.size() < len) {
        // 80 in 100 draws repeat one of 64 four-byte words, 15 add four random bytes, and 5 add a
        // run of 0 to 199 zeros.
        uint32_t r = rng() % 100;
        if (r < 80) {
            size_t w = (rng() % 64) * 4;
            b.insert(b.end(), words.begin() + w, words.begin() + w + 4);
        } else if (r < 95) {
            for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(rng()));
        } else {
            b.insert(b.end(), rng() % 200, 0);
        }
    }
    // The last step can overshoot, so the image is cut to exactly len bytes.
    b.resize(len);
    return b;
}

diff_param_t device_param()
{
    diff_param_t p;
    p.flash_sector = 4096;
    return p;
}

bytes_t make_patch(const bytes_t& old_img, const bytes_t& new_img, const diff_param_t& p, int* rc)
{
    // One byte past the larger image; a failed call returns an empty patch.
    bytes_t out(std::max(old_img.size(), new_img.size()) + 1);
    int size = 0;
    *rc = diff_make_patch(old_img.data(), static_cast<int>(old_img.size()), new_img.data(),
                          static_cast<int>(new_img.size()), out.data(), p, &size)
              .code;
    out.resize(*rc == kDiffOk ? static_cast<size_t>(size) : 0);
    return out;
}

int apply_patch(const bytes_t& old_img, const bytes_t& patch, const diff_param_t& p, bytes_t* out)
{
    const uint64_t sector = static_cast<uint64_t>(p.flash_sector);
    // Sized as the file road sizes them: from the header's new size and piece size.
    uint64_t new_size = 0, header_fb = 0;
    ByteCursor in(patch);
    diff_hdr_t h;
    if (diff_hdr_decode(in, &h)) {
        // The header values are capped at kDiffMaxImage; if decoding fails, both stay 0 and the
        // parameters alone size the buffers.
        new_size = std::min<uint64_t>(h.new_size, kDiffMaxImage);
        header_fb = std::min<uint64_t>(h.flash_buf, kDiffMaxImage);
    }
    const uint64_t room = std::max<uint64_t>(old_img.size(), new_size) + 1;
    const uint64_t fb = std::max<uint64_t>(static_cast<uint64_t>(p.flash_buf) * 1024, header_fb);
    const uint64_t reserve = sector << g_diff_engine.double_control;
    // Rounded up to whole sectors: a 10000-byte patch with fb 4096 and reserve 4096 gives (18192 +
    // 4095) / 4096 = 5 sectors, which is 20480 bytes.
    const uint64_t buf_size = (patch.size() + fb + reserve + sector - 1) / sector * sector;
    uint8_t* target = static_cast<uint8_t*>(diff_aligned_malloc(room, sector));
    uint8_t* pbuf = static_cast<uint8_t*>(diff_aligned_malloc(buf_size, sector));
    std::copy(old_img.begin(), old_img.end(), target);
    std::copy(patch.begin(), patch.end(), pbuf);
    bytes_t capture(room, 0);
    const uint64_t ram = static_cast<uint64_t>(p.ram_buf) * 1024;
    diff_ram_init(ram);
    create_ctx_t cap{room - 1, 0, capture.data(), nullptr, target};
    // patch_init gets the end of the patch buffer, past the sector-aligned room.
    int rc = patch_init(&cap, ram, static_cast<uint16_t>(p.flash_sector), static_cast<uint16_t>(p.flash_sector),
                        pbuf + buf_size);
    if (rc == kDiffOk) rc = patch_run(&cap, target, old_img.size(), room, pbuf, patch.size());
    // The output gets cap.written bytes of the capture, and only on success; on failure it is left
    // untouched.
    if (rc == kDiffOk) out->assign(capture.begin(), capture.begin() + static_cast<long>(cap.written));
    diff_aligned_free(pbuf);
    diff_aligned_free(target);
    return rc;
}
