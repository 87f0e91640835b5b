// One patch generation in a process of its own, linked with nothing but the engine,
// so that the benchmark times it and reads its peak memory the way it does bsdiff's.
//
// usage: diff_engine_run OLD NEW PATCH FLASH_KB RAM_KB SECTOR MODE DOUBLE_CONTROL
// exit status 0 when the patch was written.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "diffengine/diff_generate.h"

namespace {

// The whole file in a buffer of exactly its size; null when it cannot be read.
std::unique_ptr<uint8_t[]> read_all(const char* path, long* len)
{
    FILE* f = fopen(path, "rb");
    if (!f) return nullptr;
    std::unique_ptr<uint8_t[]> data;
    if (fseek(f, 0, SEEK_END) == 0 && (*len = ftell(f)) >= 0 && fseek(f, 0, SEEK_SET) == 0) {
        data.reset(new uint8_t[static_cast<size_t>(*len) + 1]);
        if (fread(data.get(), 1, static_cast<size_t>(*len), f) != static_cast<size_t>(*len)) data.reset();
    }
    fclose(f);
    return data;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 9) {
        fprintf(stderr, "usage: %s OLD NEW PATCH FLASH_KB RAM_KB SECTOR MODE DOUBLE_CONTROL\n", argv[0]);
        return 2;
    }
    long old_len = 0, new_len = 0;
    std::unique_ptr<uint8_t[]> old_img = read_all(argv[1], &old_len);
    std::unique_ptr<uint8_t[]> new_img = read_all(argv[2], &new_len);
    if (!old_img || !new_img) return 1;
    // Left untouched beyond the patch, so only the patch's pages count.
    std::unique_ptr<uint8_t[]> out(new uint8_t[static_cast<size_t>(old_len > new_len ? old_len : new_len) + 1]);
    int err = 0;
    diff_ctx_t* ctx = diff_create(old_img.get(), static_cast<int>(old_len), new_img.get(), static_cast<int>(new_len),
                                  out.get(), atoi(argv[5]), atoi(argv[4]), atoi(argv[6]), argv[7], atoi(argv[8]), &err);
    int size = 0;
    const int rc = err == 0 ? diff_run(ctx, &size) : err;
    diff_free(ctx);
    if (rc != 0) return 1;
    FILE* f = fopen(argv[3], "wb");
    if (!f) return 1;
    const bool written = fwrite(out.get(), 1, static_cast<size_t>(size), f) == static_cast<size_t>(size);
    return fclose(f) == 0 && written ? 0 : 1;
}
