// The diff configuration file on outside bytes: the input is the file's text. What
// it sets goes to the engine as it would from the diff command, on a small pair of
// images, so that out-of-range settings meet the engine's own checks.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "diffengine/engine_state.h"
#include "ota/diff_config.h"

namespace {

std::vector<char> image(size_t len, uint32_t seed)
{
    std::vector<char> img(len);
    for (size_t i = 0; i < len; ++i) {
        seed = seed * 1103515245u + 12345u;
        img[i] = static_cast<char>((seed >> 16) % 8);
    }
    return img;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::vector<char> old_img = image(9000, 1);
    static const std::vector<char> new_img = [] {
        std::vector<char> img = old_img;
        img.insert(img.begin() + 3000, 40, 'x');
        return img;
    }();
    diff_param_t param;
    std::vector<unknown_key_t> unknown;
    if (!parseDiffConfig(std::string(reinterpret_cast<const char*>(data), size), param, unknown)) return 0;
    diff_engine_reset();
    DiffConfig cfg;
    cfg.initFromPackage(param);
    std::vector<char> out(new_img.size() + 1);
    int patch_len = 0;
    cfg.diffBuffers(old_img.data(), static_cast<int>(old_img.size()), new_img.data(), static_cast<int>(new_img.size()),
                    out.data(), &patch_len);
    return 0;
}
