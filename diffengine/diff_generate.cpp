#include "diffengine/diff_generate.h"

#include <sys/time.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "app/console.h"
#include "diffengine/diff_log.h"
#include "diffengine/engine_state.h"
#include "diffengine/lzo_codec.h"
#include "diffengine/patch_apply.h"
#include "diffengine/patch_format.h"
#include "diffengine/piece_plan.h"

struct diff_ctx_t {
    char new_name[1024];
    char old_name[1024];
    const uint8_t* old_img;
    const uint8_t* new_img;
    uint8_t* out;
    int64_t old_len;
    int64_t new_len;
    int64_t patch_len;
    uint32_t extra_len;
    uint32_t ram_buf_kb;
    uint16_t flash_buf_kb;
    uint16_t flash_sector;
    uint32_t mode;
    uint64_t final_flash_buf;  // what prepare chose, for the smart-mode failure line
};

int32_t diff_parse_mode(const char* text)
{
    int32_t value = 0;
    for (const char* c = text; *c; ++c) value = value * 2 + (*c - '0');
    return value;
}

uint64_t diff_ram_need(uint64_t len)
{
    return static_cast<uint64_t>(static_cast<double>(len) * 2.2);
}

piece_ram_t get_piece_max_ram_buf(uint64_t ram, uint64_t flash_buf)
{
    uint64_t per_piece = diff_ram_need(flash_buf);
    if (ram < 1024 || per_piece == 0) return piece_ram_t{0, 0};
    return piece_ram_t{(ram - 1024) / per_piece, (ram - 1024) % per_piece};
}

int diff_fits_ram(uint64_t len, uint64_t ram)
{
    return diff_ram_need(len) > ram ? -1 : 0;
}

namespace {

int64_t now_us()
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return static_cast<int64_t>(tv.tv_sec) * 1000000 + tv.tv_usec;
}

uint64_t round_up(uint64_t v, uint64_t m)
{
    return (v + m - 1) / m * m;
}

bool is_sector_size(uint64_t s)
{
    if (s < 128 || s % 128 != 0) return false;
    uint64_t k = s / 128;
    return (k & (k - 1)) == 0;
}

// Out-of-range budgets are refused before they take part in any division or product.
bool budgets_in_range(int old_len, int new_len, int ram_buf_kb, int flash_buf_kb, int flash_sector)
{
    if (old_len < 0 || new_len < 0) {
        printf("image lengths must not be negative\n");
        return false;
    }
    if (flash_buf_kb < 1 || flash_buf_kb > 0xFFFF) {
        printf("flash_buf:%d KB is out of range (1 to 65535)\n", flash_buf_kb);
        return false;
    }
    if (flash_sector < 0 || flash_sector > 0xFFFF) {
        printf("flash_sector:%d BYTES is out of range (0 to 65535)\n", flash_sector);
        return false;
    }
    if (ram_buf_kb < 0 || ram_buf_kb > 0x1FFFFF) {
        printf("ram_buf:%d KB is out of range (0 to 2097151)\n", ram_buf_kb);
        return false;
    }
    return true;
}

}  // namespace

int diff_config_prepare(diff_settings_t* set, int64_t new_len, int64_t old_len)
{
    set->flash_buf = set->flash_buf / 1024 * 1024;
    if (set->flash_sector == 0 || set->flash_buf == 0 || set->ram_buf == 0) {
        DIFF_LOG_E("err config0: flash_sector:%d,flash_buf:%ld,ram_buf:%ld can't be zero\r\n", set->flash_sector,
                   static_cast<long>(set->flash_buf), static_cast<long>(set->ram_buf));
        return -1;
    }
    const uint64_t sector = set->flash_sector;
    if (set->mode & kModeSmart) {
        int32_t len32 = static_cast<int32_t>(new_len);
        int32_t smart = len32 < 5242880 ? len32 / 100 : len32 < 10485760 ? len32 / 25 : len32 / 10;
        DIFF_LOG_I("smart got flash_buf:%ld Bytes\r\n", static_cast<long>(smart));
        uint64_t fb = smart <= 4095 ? round_up(4096, sector) : round_up(static_cast<uint64_t>(smart), sector);
        set->flash_buf = fb;
        DIFF_LOG_I("smart step fist mode flash_buf:%ld Bytes\r\n", static_cast<long>(fb));
        set->mode &= ~kModeSmart;
    } else {
        DIFF_LOG_I("normal step fist mode flash_buf:%ld\r\n", static_cast<long>(set->flash_buf));
        set->flash_buf = round_up(set->flash_buf, sector);
    }
    DIFF_LOG_I("newsize:%ld,oldsize:%ld,max_ram_buf:%ld Bytes,flash_buf:%ld Bytes,flash_sector:%d Bytes,diff_mode:%ld\n\r\n",
               static_cast<long>(new_len), static_cast<long>(old_len), static_cast<long>(set->ram_buf), static_cast<long>(set->flash_buf),
               set->flash_sector, static_cast<long>(set->mode));
    return 0;
}

int diff_config_check(const diff_settings_t* set, int64_t new_len, int64_t old_len)
{
    const uint64_t sector = set->flash_sector;
    if (!is_sector_size(sector)) {
        DIFF_LOG_E("err config1 flash_sector must be 128,256,512,128*2^n :%d\r\n", set->flash_sector);
        return -1;
    }
    uint64_t need = diff_ram_need(set->flash_buf) + 2 * sector + 1024;
    if (set->ram_buf < need) {
        DIFF_LOG_E("err config2: ram_buf small than flash_buf,add ram_buf:consult larger than:%d Bytes\r\n",
                   static_cast<int>(need / 1024 * 1024));
        return -1;
    }
    if (set->ram_buf > 524288000) {
        DIFF_LINE_E("err config2: ram_buf must < 500M");
        return -1;
    }
    if (static_cast<int64_t>(set->flash_buf) >= new_len) {
        DIFF_LOG_E("err config3 newbsize:%ld <= flash_buf:%ld\r\n", static_cast<long>(new_len),
                   static_cast<long>(set->flash_buf));
        return -1;
    }
    if (new_len > kDiffMaxImage || old_len > kDiffMaxImage) {
        DIFF_LOG_E("err config6 newbsize:%ld oldbsize:%ld should less than %d\r\n", static_cast<long>(new_len),
                   static_cast<long>(old_len), static_cast<int>(kDiffMaxImage + 1));
        return -1;
    }
    return 0;
}

diff_ctx_t* diff_create(const uint8_t* old_img, int old_len, const uint8_t* new_img, int new_len, uint8_t* out,
                        int ram_buf_kb, int flash_buf_kb, int flash_sector, const char* diff_mode, int double_control,
                        int* err)
{
    printf("ram_buf:%d KB, flash_buf:%d KB, flash_sector:%d BYTES, diff_mode:%s, double_control_enable:%d\n",
           ram_buf_kb, flash_buf_kb, flash_sector, diff_mode, double_control);
    g_diff_log_switch = g_log_level;
    diff_set_double_control(double_control);
    *err = -1;
    if (!budgets_in_range(old_len, new_len, ram_buf_kb, flash_buf_kb, flash_sector)) return nullptr;

    const int64_t piece_len = static_cast<int64_t>(flash_buf_kb) * 1024;
    const int64_t pieces = (new_len + piece_len - 1) / piece_len;
    if (pieces > diff_max_pieces()) {
        *err = kDiffErrPieces;
        printf("piece_num:%d, max_piece_num:%d\n", static_cast<int>(pieces), static_cast<int>(diff_max_pieces()));
        return nullptr;
    }
    diff_ctx_t* ctx = new (std::nothrow) diff_ctx_t();
    if (!ctx) return nullptr;
    ctx->old_img = old_img;
    ctx->new_img = new_img;
    ctx->out = out;
    ctx->old_len = old_len;
    ctx->new_len = new_len;
    ctx->ram_buf_kb = static_cast<uint32_t>(ram_buf_kb);
    ctx->flash_buf_kb = static_cast<uint16_t>(flash_buf_kb);
    ctx->flash_sector = static_cast<uint16_t>(flash_sector);
    ctx->mode = static_cast<uint32_t>(diff_parse_mode(diff_mode));
    *err = 0;
    return ctx;
}

void diff_free(diff_ctx_t* ctx)
{
    delete ctx;
}

namespace {

int generate(diff_ctx_t* ctx, diff_settings_t* set, diff_images_t* img)
{
    DIFF_LOG_I("*****zvdiff %s%s******\n\r\n", "ZVDIFFV2", ".0.2");
    if (diff_config_prepare(set, img->new_len, img->old_len) != 0) return -1;
    ctx->final_flash_buf = set->flash_buf;
    if (diff_config_check(set, img->new_len, img->old_len) != 0) return -1;

    const size_t work_len = static_cast<size_t>(std::max(img->old_len, img->new_len)) + 1;
    std::vector<uint8_t> working;
    try {
        working.assign(work_len, 0);
    } catch (const std::bad_alloc&) {
        if (img->new_len > img->old_len)
            DIFF_LOG_E("mem out 1old_roll:%ld\r\n", static_cast<long>(img->new_len));
        else
            DIFF_LOG_E("mem out 2old_roll:%d\r\n", static_cast<int>(img->old_len));
        return -1;
    }
    // An empty old image may come without a buffer.
    if (img->old_len > 0) memcpy(working.data(), ctx->old_img, static_cast<size_t>(img->old_len));
    img->old_img = working.data();

    if (compress_fun_init() != 0) {
        DIFF_LINE_E("pleace modify ram or flash");
        return -1;
    }
    lcs_t* lcs = diff_lcs_build(img, set);
    if (!lcs) {
        DIFF_LINE_E("test error out\n\r");
        DIFF_LINE_E("pleace modify ram or flash");
        return -1;
    }
    int rc = diff_packet_build(img, set, lcs);
    lcs_free(lcs);
    if (rc >= kDiffErrHeader) return rc;
    if (rc != 0) {
        DIFF_LINE_E("pleace modify ram or flash");
        return rc;
    }
    DIFF_LOG_I("patch_size:%d,patch_size/newsize:%.3f%% \n\r\n", static_cast<int>(img->patch_size),
               static_cast<double>(static_cast<float>(img->patch_size) / static_cast<float>(img->new_len) * 100.0f));
    if (set->mode & kModeTest) {
        DIFF_LINE_I("only for test mode");
        return -1;
    }
    if (set->mode & kModeVerify) {
        std::fill(working.begin(), working.end(), 0);
        if (img->old_len > 0) memcpy(working.data(), ctx->old_img, static_cast<size_t>(img->old_len));
        printf("start diff verify!\n");
        if (patch_fun_ram(img, set, g_diff_double_control) != 0) {
            DIFF_LINE_E("**********************patch fail**********************\n\r");
            return -1;
        }
        printf("verify ok!\n");
    }
    return 0;
}

}  // namespace

int diff_run(diff_ctx_t* ctx, int* patch_size)
{
    if (!ctx) return -1;
    *patch_size = 0;
    DIFF_LOG_I("newfile:%s,oldfile:%s,max_ram_buf:%d KB,init_flash_buf:%d KB,flash_sector:%d BYTE,diff_mode:%d\n\r\n",
               ctx->new_name, ctx->old_name, static_cast<int>(ctx->ram_buf_kb), ctx->flash_buf_kb, ctx->flash_sector,
               static_cast<int>(ctx->mode));
    DIFF_LINE_I("**********************diff start**********************\n\r");
    const int64_t start = now_us();

    const size_t room = static_cast<size_t>(std::max(ctx->old_len, ctx->new_len));
    // Left unset: only the patch's own pages get written, so only they cost memory.
    std::unique_ptr<uint8_t[]> work_out(new (std::nothrow) uint8_t[room + 1]);
    if (!work_out) {
        DIFF_LINE_E("mem out\n\r");
        return -1;
    }
    diff_settings_t set{static_cast<int32_t>(ctx->mode), ctx->flash_sector,
                        static_cast<uint64_t>(ctx->flash_buf_kb) * 1024,
                        static_cast<uint64_t>(ctx->ram_buf_kb) * 1024, ctx->extra_len};
    diff_images_t img{ctx->new_img, ctx->new_len, const_cast<uint8_t*>(ctx->old_img), ctx->old_len,
                      work_out.get(), room, 0};
    ctx->final_flash_buf = set.flash_buf;

    int rc = generate(ctx, &set, &img);
    if (rc != 0) {
        DIFF_LINE_E("**********************diff failed********************** \n\r");
        if (ctx->mode & kModeSmart) {
            DIFF_LINE_E("!auto generate mode fail ,please set flash_buf and ram_buf by yourself!");
            const uint64_t f = ctx->final_flash_buf ? ctx->final_flash_buf : 1;
            printf("smart mode made no patch for a new image of %ld bytes: it chose flash_buf %ld bytes, %ld pieces "
                   "(at most %ld), ram_buf %ld bytes; set flash_buf and ram_buf yourself\n",
                   static_cast<long>(ctx->new_len), static_cast<long>(ctx->final_flash_buf),
                   static_cast<long>((static_cast<uint64_t>(ctx->new_len) + f - 1) / f),
                   static_cast<long>(diff_max_pieces()), static_cast<long>(set.ram_buf));
        }
        return rc;
    }
    memcpy(ctx->out, work_out.get(), static_cast<size_t>(img.patch_size));
    ctx->patch_len = img.patch_size;
    *patch_size = static_cast<int>(img.patch_size);
    DIFF_LOG_I("generate time :%.3fs", static_cast<double>(static_cast<float>(now_us() - start) / 1000000.0f));
    DIFF_LINE_I("**********************diff succeed**********************\n\r");
    return 0;
}
