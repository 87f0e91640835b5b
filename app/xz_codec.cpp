/*
 * Compresses or decompresses a memory buffer with liblzma by way of two working files. The input
 * is written to one, coded file to file into the other, and the result is read back into the
 * caller's buffer. A mutex serialises calls, because the filter options and the set of files this
 * process made are shared. A working file is only created fresh or reused when that set holds it;
 * a name already taken by any other file makes the call fail.
 */
#include "app/xz_codec.h"

#include <fcntl.h>
#include <lzma.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/interrupt_cleanup.h"

namespace {

// This is the longest dir accepted, checked before any path is built.
const size_t kMaxDirLen = 256;
const size_t kSrcPathRoom = 359;
const size_t kDstPathRoom = 362;
// Dictionary size for each preset from 0 to 9, used in place of the size the preset itself picks.
const uint32_t kDictSize[10] = {4u << 10, 16u << 10, 32u << 10, 256u << 10, 1u << 20,
                                2u << 20, 4u << 20,  4u << 20,  8u << 20,   8u << 20};

std::mutex g_xz_mutex;
// Set by the first call, so later calls keep that call's filter options whatever preset they pass.
bool g_filters_fixed = false;
lzma_options_lzma g_lzma_options;
// Working files this process made: only these may be replaced or removed.
std::set<std::string> g_own_files;

// Sets the shared LZMA2 options from the preset and prints the chosen preset once per process.
void fix_filters_once(int preset)
{
    if (g_filters_fixed) return;
    g_filters_fixed = true;
    // An out-of-range preset falls back to 0 for the filters only; the caller's value still goes
    // into the file names.
    if (preset < 0 || preset > 9) preset = 0;
    lzma_lzma_preset(&g_lzma_options, static_cast<uint32_t>(preset));
    g_lzma_options.dict_size = kDictSize[preset];
    printf("Xz compress preset is %d, Make sure that the device is at least %dKB free RAM space for xz "
           "decoder.\r\n",
           preset, static_cast<int>((kDictSize[preset] + 18375u) / 1024u));
}

// For example, dir "/tmp", name "fw", preset 6 and xz_suffix true give "/tmp/fw_6.xz"; a null or
// empty dir gives "fw_6.xz".
std::string working_path(const char* dir, const char* name, int preset, bool xz_suffix)
{
    char buf[512];
    const char* suffix = xz_suffix ? ".xz" : "";
    if (dir != nullptr && *dir != '\0')
        snprintf(buf, sizeof(buf), "%s/%s_%d%s", dir, name, preset, suffix);
    else
        snprintf(buf, sizeof(buf), "%s_%d%s", name, preset, suffix);
    return buf;
}

// Creates `path` for writing unless a file this process did not make is there. From
// then on until the call ends, Ctrl-C, SIGTERM or SIGHUP removes it (`guard`).
int create_working_file(const std::string& path, std::optional<RemoveOnInterrupt>& guard)
{
    // Held so that no signal lands between creating the file and arming guard, which would leave
    // the file behind.
    InterruptsHeld held;
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    // Only a file recorded in g_own_files is reopened and truncated.
    if (fd < 0 && errno == EEXIST && g_own_files.count(path)) fd = open(path.c_str(), O_WRONLY | O_TRUNC);
    if (fd < 0) {
        if (errno == EEXIST) printf("Working file %s exists and is not ours; it is left alone\n", path.c_str());
        return -1;
    }
    guard.emplace(path);
    g_own_files.insert(path);
    return fd;
}

void remove_own(const std::string& path)
{
    // The name leaves the set only when the unlink succeeds.
    if (unlink(path.c_str()) == 0) g_own_files.erase(path);
}

bool write_all(int fd, const uint8_t* data, size_t len)
{
    while (len > 0) {
        ssize_t n = write(fd, data, len);
        // An interrupted write is retried, and a short write goes on with the rest. A zero or
        // failed write returns false.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

// Runs the whole source file through the coder into the destination file.
bool code_file(const std::string& src, const std::string& dst, bool decompress,
               std::optional<RemoveOnInterrupt>& dst_guard)
{
    lzma_stream strm = LZMA_STREAM_INIT;
    lzma_ret ret;
    if (decompress) {
        // The decoder has no memory limit and no flags.
        ret = lzma_stream_decoder(&strm, UINT64_MAX, 0);
    } else {
        lzma_filter filters[2] = {{LZMA_FILTER_LZMA2, &g_lzma_options}, {LZMA_VLI_UNKNOWN, nullptr}};
        // The stream carries a CRC32 integrity check.
        ret = lzma_stream_encoder(&strm, filters, LZMA_CHECK_CRC32);
    }
    if (ret != LZMA_OK) {
        fprintf(stderr, "xz: cannot set up the coder (%d)\n", static_cast<int>(ret));
        return false;
    }
    FILE* in = fopen(src.c_str(), "rb");
    // The destination is created only when the source opened; otherwise ok is false and the loop
    // never runs.
    int out_fd = in ? create_working_file(dst, dst_guard) : -1;
    bool ok = in != nullptr && out_fd >= 0;
    std::vector<uint8_t> inbuf(64 * 1024), outbuf(64 * 1024);
    lzma_action action = LZMA_RUN;
    while (ok) {
        if (strm.avail_in == 0 && action == LZMA_RUN) {
            strm.next_in = inbuf.data();
            strm.avail_in = fread(inbuf.data(), 1, inbuf.size(), in);
            if (ferror(in)) ok = false;
            // At end of input the action turns to LZMA_FINISH, and lzma_code keeps being called
            // until it reports LZMA_STREAM_END, flushing what it still holds.
            if (feof(in)) action = LZMA_FINISH;
        }
        strm.next_out = outbuf.data();
        strm.avail_out = outbuf.size();
        ret = lzma_code(&strm, action);
        size_t produced = outbuf.size() - strm.avail_out;
        if (produced > 0 && !write_all(out_fd, outbuf.data(), produced)) ok = false;
        if (ret == LZMA_STREAM_END) break;
        if (ret != LZMA_OK) {
            fprintf(stderr, "xz: %s: %s\n", src.c_str(),
                    ret == LZMA_FORMAT_ERROR ? "File format not recognized" : "Compressed data is corrupt");
            ok = false;
        }
    }
    lzma_end(&strm);
    if (in) fclose(in);
    if (out_fd >= 0 && close(out_fd) != 0) ok = false;
    // A failed run removes the destination only when this call created it.
    if (!ok && out_fd >= 0) remove_own(dst);
    return ok;
}

}  // namespace

int xz_code_buffer(int preset, const char* dir, const char* name, const uint8_t* in, int in_len,
                   uint8_t* out, int out_capacity, int* out_len, bool keep, int decompress)
{
    std::lock_guard<std::mutex> lock(g_xz_mutex);

    if (in == nullptr || in_len <= 0) {
        printf("No compress input data\n");
        return -1;
    }
    size_t dir_len = dir ? strlen(dir) : 0;
    if (dir_len > kMaxDirLen) {
        printf("pDirectory name len %d it should not exceed %d\n", static_cast<int>(dir_len),
               static_cast<int>(kMaxDirLen));
        return -1;
    }
    // Compressing reads the plain name and writes the ".xz" one; decompressing does the reverse.
    std::string src = working_path(dir, name, preset, decompress != 0);
    std::string dst = working_path(dir, name, preset, decompress == 0);
    if (src.size() >= kSrcPathRoom || dst.size() >= kDstPathRoom) {
        printf("Temp file name %s is too long\n", dst.c_str());
        return -1;
    }

    fix_filters_once(preset);
    std::optional<RemoveOnInterrupt> src_guard, dst_guard;
    int src_fd = create_working_file(src, src_guard);
    if (src_fd < 0) {
        printf("Temp src file [%s] create faild\n", src.c_str());
        return -1;
    }
    bool written = write_all(src_fd, in, static_cast<size_t>(in_len));
    if (close(src_fd) != 0 || !written) {
        remove_own(src);
        printf("Temp src file [%s] create faild\n", src.c_str());
        return -1;
    }
    bool coded = code_file(src, dst, decompress != 0, dst_guard);
    // The source file is removed whether or not coding succeeded.
    remove_own(src);
    if (!coded) {
        printf("Temp dst file open faild %s\n", dst.c_str());
        return -1;
    }

    FILE* f = fopen(dst.c_str(), "rb");
    if (f == nullptr) {
        printf("Temp dst file open faild %s\n", dst.c_str());
        return -1;
    }
    fseek(f, 0, SEEK_END);
    long size = ftell(f);
    fseek(f, 0, SEEK_SET);
    // A result larger than out_capacity is not read, so out stays untouched and the call fails.
    bool fits = size >= 0 && size <= out_capacity;
    bool read_ok = fits && fread(out, 1, static_cast<size_t>(size), f) == static_cast<size_t>(size);
    fclose(f);
    // Without keep, the destination is removed even when the result is then rejected. With keep it
    // stays and remains listed as this process's own, so a later call with the same dir, name and
    // preset may overwrite it.
    if (!keep && unlink(dst.c_str()) != 0) printf("Temp dst file remove faild\n");
    if (!keep) g_own_files.erase(dst);
    if (!fits) {
        printf("xz result of %ld bytes does not fit its buffer of %d bytes\n", size, out_capacity);
        return -1;
    }
    if (!read_ok) {
        printf("Temp dst file open faild %s\n", dst.c_str());
        return -1;
    }
    *out_len = static_cast<int>(size);
    return 0;
}
