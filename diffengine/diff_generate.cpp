/*
 * Turns an old and a new image into a differential patch within a device's budgets. create
 * range-checks the caller's KB budgets and the piece count, then fills a context. run allocates a
 * scratch output as large as the larger image, converts the budgets to bytes and calls generate.
 * generate settles flash_buf, validates the settings, builds a zero-padded working copy of the old
 * image, records matches, builds the patch and can verify it by applying it to a fresh copy. The
 * patch reaches the caller's out buffer only on success; diff_make_patch reports a Status, and
 * diff_create, diff_run and diff_free take the same path with integer codes.
 */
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
#include "diffengine/parallel.h"
#include "diffengine/patch_road.h"
#include "diffengine/patch_writer.h"
#include "diffengine/piece_plan.h"

// Carries the work from create to run: the caller's image and output pointers are stored, not
// copied, so they must stay valid until run returns. The budgets are kept in the caller's units.
struct diff_ctx_t {
    char new_name[1024];
    char old_name[1024];
    const uint8_t* old_img;
    const uint8_t* new_img;
    uint8_t* out;
    int64_t old_len;
    int64_t new_len;
    int64_t patch_len;
    // Passed into the settings as extra_len. create's value-initialisation makes it 0, and nothing
    // here sets it again.
    uint32_t extra_len;
    uint32_t ram_buf_kb;
    // Sixteen bits are enough because budgets_in_range holds flash_buf to at most 65535 KB.
    uint16_t flash_buf_kb;
    uint16_t flash_sector;
    uint32_t mode;
    uint64_t final_flash_buf;  // what prepare chose, for the smart-mode failure line
};

int32_t diff_parse_mode(const char* text)
{
    // Characters are not validated; a text longer than 32 digits keeps its low 32 bits.
    uint32_t value = 0;
    // Each character is a binary digit, most significant first. "010" goes 0, then 1, then 2,
    // which is kModeVerify.
    for (const char* c = text; *c; ++c) value = value * 2 + static_cast<uint32_t>(*c - '0');
    return static_cast<int32_t>(value);
}

bool diff_mode_is_valid(const std::string& text)
{
    // budgets_in_range calls this, so create parses only text that passed.
    return !text.empty() && text.size() <= kDiffModeDigits && text.find_first_not_of("01") == std::string::npos;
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
    // m must be non-zero; callers pass the sector size only after prepare has refused a zero
    // sector. Example: round_up(5000, 4096) = 8192.
    return (v + m - 1) / m * m;
}

Status out_of_memory()
{
    return refusal(kDiffFail, "out of memory");
}

// Out-of-range budgets are refused before they take part in any division or product.
Status budgets_in_range(int old_len, int new_len, const diff_param_t& p)
{
    if (old_len < 0 || new_len < 0) return refusal(kDiffFail, "image lengths must not be negative");
    // The lower bound matters because create divides new_len by flash_buf * 1024. The upper bound
    // keeps the value within the context's 16-bit field.
    if (p.flash_buf < 1 || p.flash_buf > 0xFFFF)
        return refusal(kDiffFail, "flash_buf:%d KB is out of range (1 to 65535)", p.flash_buf);
    if (p.flash_sector < 0 || p.flash_sector > 0xFFFF)
        return refusal(kDiffFail, "flash_sector:%d BYTES is out of range (0 to 65535)", p.flash_sector);
    if (p.ram_buf < 0 || p.ram_buf > 0x1FFFFF)
        return refusal(kDiffFail, "ram_buf:%d KB is out of range (0 to 2097151)", p.ram_buf);
    if (!diff_mode_is_valid(p.diff_mode))
        return refusal(kDiffFail, "diff_mode \"%s\" must be 1 to %d binary digits, one per mode",
                       p.diff_mode.c_str(), static_cast<int>(kDiffModeDigits));
    return Status::success();
}

Status prepare(diff_settings_t* set, int64_t new_len, int64_t old_len)
{
    // Truncates to whole KB: 5000 bytes becomes 4096.
    set->flash_buf = set->flash_buf / 1024 * 1024;
    // This comes before any round_up, which divides by the sector. It also runs before smart mode
    // replaces flash_buf, so smart mode still needs a non-zero flash_buf.
    if (set->flash_sector == 0 || set->flash_buf == 0 || set->ram_buf == 0) {
        DIFF_LOG_E("err config0: flash_sector:%d,flash_buf:%ld,ram_buf:%ld can't be zero\r\n", set->flash_sector,
                   static_cast<long>(set->flash_buf), static_cast<long>(set->ram_buf));
        return refusal(kDiffFail, "flash_sector (%d bytes), flash_buf (%ld bytes) and ram_buf (%ld bytes) must not be zero",
                       set->flash_sector, static_cast<long>(set->flash_buf), static_cast<long>(set->ram_buf));
    }
    const uint64_t sector = set->flash_sector;
    if (set->mode & kModeSmart) {
        int32_t len32 = static_cast<int32_t>(new_len);
        // Smart sizing by new image length, for example: 3,000,000 bytes gives 30000, rounded up
        // to 32768 with 4096-byte sectors; 300,000 bytes gives 3000, which is at most 4095, so the
        // result is one 4096-byte piece rounded up to a sector.
        int32_t smart = len32 < 5242880 ? len32 / 100 : len32 < 10485760 ? len32 / 25 : len32 / 10;
        DIFF_LOG_I("smart got flash_buf:%ld Bytes\r\n", static_cast<long>(smart));
        uint64_t fb = smart <= 4095 ? round_up(4096, sector) : round_up(static_cast<uint64_t>(smart), sector);
        set->flash_buf = fb;
        DIFF_LOG_I("smart step fist mode flash_buf:%ld Bytes\r\n", static_cast<long>(fb));
        // Clearing the bit affects only set->mode. run reads ctx->mode, which still has it, when
        // it chooses the smart-mode failure message.
        set->mode &= ~kModeSmart;
    } else {
        DIFF_LOG_I("normal step fist mode flash_buf:%ld\r\n", static_cast<long>(set->flash_buf));
        // Rounds up to whole sectors: 5120 bytes with 4096-byte sectors becomes 8192.
        set->flash_buf = round_up(set->flash_buf, sector);
    }
    DIFF_LOG_I("newsize:%ld,oldsize:%ld,max_ram_buf:%ld Bytes,flash_buf:%ld Bytes,flash_sector:%d Bytes,diff_mode:%ld\n\r\n",
               static_cast<long>(new_len), static_cast<long>(old_len), static_cast<long>(set->ram_buf), static_cast<long>(set->flash_buf),
               set->flash_sector, static_cast<long>(set->mode));
    return Status::success();
}

Status check(const diff_settings_t* set, int64_t new_len, int64_t old_len)
{
    const uint64_t sector = set->flash_sector;
    if (!diff_is_sector_size(sector)) {
        DIFF_LOG_E("err config1 flash_sector must be 128,256,512,128*2^n :%d\r\n", set->flash_sector);
        return refusal(kDiffFail, "flash_sector %d is not a sector size (128 x 2^n bytes)", set->flash_sector);
    }
    // Worked example: flash_buf 32768 and sector 4096 need 72089 + 8192 + 1024 = 81305 bytes of
    // ram_buf.
    uint64_t need = diff_ram_need(set->flash_buf) + 2 * sector + 1024;
    if (set->ram_buf < need) {
        DIFF_LOG_E("err config2: ram_buf small than flash_buf,add ram_buf:consult larger than:%d Bytes\r\n",
                   static_cast<int>(need / 1024 * 1024));
        return refusal(kDiffFail, "ram_buf of %ld bytes is too small for flash_buf %ld bytes: it needs %ld",
                       static_cast<long>(set->ram_buf), static_cast<long>(set->flash_buf),
                       static_cast<long>(need));
    }
    if (set->ram_buf > 524288000) {
        DIFF_LINE_E("err config2: ram_buf must < 500M");
        return refusal(kDiffFail, "ram_buf of %ld bytes is above 500 MiB", static_cast<long>(set->ram_buf));
    }
    // The new image must be strictly longer than one flash_buf, so it always spans at least two
    // pieces.
    if (static_cast<int64_t>(set->flash_buf) >= new_len) {
        DIFF_LOG_E("err config3 newbsize:%ld <= flash_buf:%ld\r\n", static_cast<long>(new_len),
                   static_cast<long>(set->flash_buf));
        return refusal(kDiffFail, "the new image of %ld bytes must be longer than flash_buf (%ld bytes)",
                       static_cast<long>(new_len), static_cast<long>(set->flash_buf));
    }
    if (new_len > kDiffMaxImage || old_len > kDiffMaxImage) {
        DIFF_LOG_E("err config6 newbsize:%ld oldbsize:%ld should less than %d\r\n", static_cast<long>(new_len),
                   static_cast<long>(old_len), static_cast<int>(kDiffMaxImage + 1));
        return refusal(kDiffFail, "the images must be smaller than %ld bytes (new %ld, old %ld)",
                       static_cast<long>(kDiffMaxImage + 1), static_cast<long>(new_len),
                       static_cast<long>(old_len));
    }
    return Status::success();
}

diff_ctx_t* create(const uint8_t* old_img, int old_len, const uint8_t* new_img, int new_len, uint8_t* out,
                   const diff_param_t& param, Status* st)
{
    printf("ram_buf:%d KB, flash_buf:%d KB, flash_sector:%d BYTES, diff_mode:%s, double_control_enable:%d\n",
           param.ram_buf, param.flash_buf, param.flash_sector, param.diff_mode.c_str(), param.double_control);
    g_diff_engine.log_switch = g_log_level;
    diff_set_double_control(param.double_control);
    *st = budgets_in_range(old_len, new_len, param);
    if (!*st) return nullptr;

    // The piece count uses the caller's flash_buf, before prepare rounds it or smart mode replaces
    // it. For example, 1,000,000 bytes at 64 KB is ceil(1000000 / 65536) = 16 pieces.
    const int64_t piece_len = static_cast<int64_t>(param.flash_buf) * 1024;
    const int64_t pieces = (new_len + piece_len - 1) / piece_len;
    // Example least_kb, if the limit were 8: (1000000 + 8191) / 8192 = 123 KB.
    if (pieces > diff_max_pieces()) {
        printf("piece_num:%d, max_piece_num:%d\n", static_cast<int>(pieces), static_cast<int>(diff_max_pieces()));
        // The smallest piece size that brings the count within the limit.
        const int64_t least_kb = (new_len + diff_max_pieces() * 1024 - 1) / (diff_max_pieces() * 1024);
        *st = refusal(kDiffErrPieces,
                      "the new image needs %ld pieces of %d KB, more than %ld: flash_buf must grow to at least "
                      "%ld KB%s",
                      static_cast<long>(pieces), param.flash_buf, static_cast<long>(diff_max_pieces()),
                      static_cast<long>(least_kb), g_diff_engine.double_control ? "" : " (or set double_control to 1)");
        return nullptr;
    }
    // The () value-initialises the context, so the names, patch_len, extra_len and final_flash_buf
    // start at zero.
    diff_ctx_t* ctx = new (std::nothrow) diff_ctx_t();
    if (!ctx) {
        *st = out_of_memory();
        return nullptr;
    }
    ctx->old_img = old_img;
    ctx->new_img = new_img;
    ctx->out = out;
    ctx->old_len = old_len;
    ctx->new_len = new_len;
    ctx->ram_buf_kb = static_cast<uint32_t>(param.ram_buf);
    ctx->flash_buf_kb = static_cast<uint16_t>(param.flash_buf);
    ctx->flash_sector = static_cast<uint16_t>(param.flash_sector);
    // The mode text has already passed diff_mode_is_valid in budgets_in_range.
    ctx->mode = static_cast<uint32_t>(diff_parse_mode(param.diff_mode.c_str()));
    *st = Status::success();
    return ctx;
}

// What a failed patch build says to the user; the engine's own lines (with -d) say more.
Status build_failed(int rc, const diff_settings_t& set)
{
    // Only the two codes of 10 and above get their own text; any other code gets the budget
    // message.
    if (rc == kDiffErrHeader)
        return refusal(kDiffErrHeader, "the patch needs more entries than its header allows (at most %ld): "
                       "raise ram_buf or flash_buf", static_cast<long>(diff_max_pieces()));
    if (rc == kDiffErrNoFit)
        return refusal(kDiffErrNoFit, "the patch would not be smaller than the larger image: the images differ "
                       "too much for a differential patch");
    return refusal(rc, "no patch could be planned within ram_buf %ld bytes and flash_buf %ld bytes "
                   "(-d shows the engine's lines)", static_cast<long>(set.ram_buf),
                   static_cast<long>(set.flash_buf));
}

Status generate(diff_ctx_t* ctx, diff_settings_t* set, diff_images_t* img)
{
    DIFF_LOG_I("*****zvdiff %s%s******\n\r\n", "ZVDIFFV2", ".0.2");
    Status st = prepare(set, img->new_len, img->old_len);
    if (!st) return st;
    // Recorded before check, so the smart-mode failure line in run reports prepare's choice even
    // when check refuses it.
    ctx->final_flash_buf = set->flash_buf;
    st = check(set, img->new_len, img->old_len);
    if (!st) return st;

    diff_allocator_setup();
    // The working copy is as long as the larger image plus one byte, all zero-filled, so every
    // byte past old_len reads as 0.
    const size_t work_len = static_cast<size_t>(std::max(img->old_len, img->new_len)) + 1;
    std::vector<uint8_t> working;
    try {
        working.assign(work_len, 0);
    } catch (const std::bad_alloc&) {
        if (img->new_len > img->old_len)
            DIFF_LOG_E("mem out 1old_roll:%ld\r\n", static_cast<long>(img->new_len));
        else
            DIFF_LOG_E("mem out 2old_roll:%d\r\n", static_cast<int>(img->old_len));
        return out_of_memory();
    }
    // An empty old image may come without a buffer.
    if (img->old_len > 0) memcpy(working.data(), ctx->old_img, static_cast<size_t>(img->old_len));
    img->old_img = working.data();

    if (compress_fun_init() != kDiffOk) {
        DIFF_LINE_E("pleace modify ram or flash");
        return refusal(kDiffFail, "the LZO library could not be initialised");
    }
    lcs_t* lcs = diff_lcs_build(img, set);
    if (!lcs) {
        DIFF_LINE_E("test error out\n\r");
        DIFF_LINE_E("pleace modify ram or flash");
        return refusal(kDiffFail, "the matches of the new image in the old one could not be recorded");
    }
    int rc = diff_packet_build(img, set, lcs);
    // The match record is freed right after the build, whatever the build returned.
    lcs_free(lcs);
    // Codes of 10 and more go straight to the user's message without the engine's extra line.
    if (rc >= kDiffErrHeader) return build_failed(rc, *set);
    if (rc != kDiffOk) {
        DIFF_LINE_E("pleace modify ram or flash");
        return build_failed(rc, *set);
    }
    DIFF_LOG_I("patch_size:%d,patch_size/newsize:%.3f%% \n\r\n", static_cast<int>(img->patch_size),
               static_cast<double>(static_cast<float>(img->patch_size) / static_cast<float>(img->new_len) * 100.0f));
    // Test mode runs the whole build and logs its size, then fails. run therefore never copies
    // anything to out.
    if (set->mode & kModeTest) {
        DIFF_LINE_I("only for test mode");
        return refusal(kDiffFail, "test mode (diff_mode bit 0x8) makes no patch");
    }
    if (set->mode & kModeVerify) {
        // Restores the old image followed by zeros, so the in-memory apply starts from the same
        // state the build did, whatever the build left in the buffer.
        std::fill(working.begin(), working.end(), 0);
        if (img->old_len > 0) memcpy(working.data(), ctx->old_img, static_cast<size_t>(img->old_len));
        printf("start diff verify!\n");
        if (patch_fun_ram(img, set, g_diff_engine.double_control) != kDiffOk) {
            DIFF_LINE_E("**********************patch fail**********************\n\r");
            return refusal(kDiffFail, "the new patch failed its verification: it does not rebuild the new image");
        }
        printf("verify ok!\n");
    }
    return Status::success();
}

Status run(diff_ctx_t* ctx, int* patch_size)
{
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
        return out_of_memory();
    }
    // KB become bytes here; 65535 KB and 2097151 KB both fit easily in 64 bits.
    diff_settings_t set{static_cast<int32_t>(ctx->mode), ctx->flash_sector,
                        static_cast<uint64_t>(ctx->flash_buf_kb) * 1024,
                        static_cast<uint64_t>(ctx->ram_buf_kb) * 1024, ctx->extra_len};
    // The caller's old image stands in only until generate puts its own working copy here, before
    // any build step runs.
    diff_images_t img{ctx->new_img, ctx->new_len, const_cast<uint8_t*>(ctx->old_img), ctx->old_len,
                      work_out.get(), room, 0};
    // Set now in case prepare refuses before recording its choice; the failure line then shows the
    // requested size.
    ctx->final_flash_buf = set.flash_buf;

    Status st = generate(ctx, &set, &img);
    if (!st) {
        DIFF_LINE_E("**********************diff failed********************** \n\r");
        // ctx->mode still has the smart bit, because prepare cleared it only in the local
        // settings.
        if (ctx->mode & kModeSmart) {
            DIFF_LINE_E("!auto generate mode fail ,please set flash_buf and ram_buf by yourself!");
            // f guards the division. For example, 1,000,000 bytes with flash_buf 32768 gives 31
            // pieces.
            const uint64_t f = ctx->final_flash_buf ? ctx->final_flash_buf : 1;
            // Only the reason text is replaced; the code from generate is kept.
            st.reason = refusal(st.code,
                                "smart mode made no patch for a new image of %ld bytes: it chose flash_buf %ld "
                                "bytes, %ld pieces (at most %ld), ram_buf %ld bytes; set flash_buf and ram_buf "
                                "yourself",
                                static_cast<long>(ctx->new_len), static_cast<long>(ctx->final_flash_buf),
                                static_cast<long>((static_cast<uint64_t>(ctx->new_len) + f - 1) / f),
                                static_cast<long>(diff_max_pieces()), static_cast<long>(set.ram_buf))
                            .reason;
        }
        return st;
    }
    // out is written only on success and receives exactly patch_size bytes, so it must have that
    // much room.
    memcpy(ctx->out, work_out.get(), static_cast<size_t>(img.patch_size));
    ctx->patch_len = img.patch_size;
    *patch_size = static_cast<int>(img.patch_size);
    DIFF_LOG_I("generate time :%.3fs", static_cast<double>(static_cast<float>(now_us() - start) / 1000000.0f));
    DIFF_LINE_I("**********************diff succeed**********************\n\r");
    return st;
}

}  // namespace

int diff_config_prepare(diff_settings_t* set, int64_t new_len, int64_t old_len)
{
    // Only the code is returned; the reason text is dropped, and set is changed as prepare changes
    // it.
    return prepare(set, new_len, old_len).code;
}

int diff_config_check(const diff_settings_t* set, int64_t new_len, int64_t old_len)
{
    return check(set, new_len, old_len).code;
}

Status diff_make_patch(const uint8_t* old_img, int old_len, const uint8_t* new_img, int new_len, uint8_t* out,
                       const diff_param_t& param, int* patch_size)
{
    Status st;
    diff_ctx_t* ctx = create(old_img, old_len, new_img, new_len, out, param, &st);
    // create has already deleted nothing and returned null on refusal, so only a context that
    // exists is freed below.
    if (!ctx) return st;
    st = run(ctx, patch_size);
    diff_free(ctx);
    return st;
}

diff_ctx_t* diff_create(const uint8_t* old_img, int old_len, const uint8_t* new_img, int new_len, uint8_t* out,
                        int ram_buf_kb, int flash_buf_kb, int flash_sector, const char* diff_mode, int double_control,
                        int* err)
{
    const diff_param_t param{ram_buf_kb, flash_buf_kb, flash_sector, diff_mode, double_control};
    Status st;
    diff_ctx_t* ctx = create(old_img, old_len, new_img, new_len, out, param, &st);
    *err = st.code;
    return ctx;
}

int diff_run(diff_ctx_t* ctx, int* patch_size)
{
    // A null context from a refused diff_create gives kDiffFail here rather than running.
    if (!ctx) return kDiffFail;
    return run(ctx, patch_size).code;
}

void diff_free(diff_ctx_t* ctx)
{
    // Deleting null does nothing, so passing the result of a refused diff_create is harmless.
    delete ctx;
}
