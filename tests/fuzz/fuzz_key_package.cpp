// A key package file, plain and as the file cipher leaves it: loaded, every key read
// out, edited (one key type removed, one key added) and saved. Whatever loads must
// stay a consistent package through the edits.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "security/key_package.h"
#include "security/kp_crypt.h"

namespace {

void edit(kp_t* kp)
{
    kp_header_t header;
    kp_read_header(kp->data, static_cast<size_t>(kp->de_size), &header);
    for (uint32_t i = 0; i < header.key_num; i++) {
        kp_index_t index;
        if (!kp_read_index(kp->data, static_cast<size_t>(kp->de_size), i, &index)) __builtin_trap();
        std::vector<uint8_t> key(index.size);
        if (get_key_in_kp(kp, &index, key.data()) != kResultOk) __builtin_trap();
    }
    const uint8_t point[40] = {1, 2, 3};
    if (rm_key_in_kp(kp, KP_KEY_RSA) == kResultOk) {
        add_key_in_kp(kp, KP_KEY_ECC160R1, point, sizeof(point), 1);
    }
    if (kp_checked_size(kp->data, static_cast<uint32_t>(kp->de_size), true) < 0) __builtin_trap();
    save_kp(kp, false);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 2 * KP_BUF_SIZE) return 0;
    if (kp_t* kp = init_kp(data, static_cast<int>(size), true)) {
        edit(kp);
        free_kp(kp);
    }
    if (size == 0) return 0;
    std::vector<uint8_t> file(size + 16);
    uint32_t file_len = 0;
    if (kp_crypt(1, data, static_cast<uint32_t>(size), file.data(), static_cast<uint32_t>(file.size()), &file_len) !=
        kResultOk)
        return 0;
    if (kp_t* kp = init_kp(file.data(), static_cast<int>(file_len), false)) {
        edit(kp);
        free_kp(kp);
    }
    return 0;
}
