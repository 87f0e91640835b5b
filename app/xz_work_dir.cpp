/*
 * Gives the .xz codec a private directory, made on the first request and reused after that.
 * compress sends the caller's bytes through xz_code_buffer into a buffer sized by liblzma's bound.
 * The destructor keeps the directory and names it when the log level is raised, and otherwise
 * removes it.
 */
#include "app/xz_work_dir.h"

#include <lzma.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "app/console.h"
#include "app/temp_files.h"
#include "app/xz_codec.h"

XzWorkDir::~XzWorkDir()
{
    if (dir_.empty()) return;
    if (keep())
        MSG_OK("The .xz working files are kept in %s.", dir_.c_str());
    else
        rmdir(dir_.c_str());
}

bool XzWorkDir::keep()
{
    return g_log_level != 0;
}

const char* XzWorkDir::get()
{
    if (dir_.empty()) {
        std::string templ = temp_dir() + "/" + prefix_ + "XXXXXX";
        // mkdtemp replaces the XXXXXX inside the buffer it is given, so the string's own storage
        // is passed. On failure dir_ stays empty, and the next call tries again with a new name.
        if (mkdtemp(&templ[0]) == nullptr) {
            MSG_ERROR("Can't make a working directory for the .xz codec from %s.", templ.c_str());
            return nullptr;
        }
        dir_ = templ;
    }
    return dir_.c_str();
}

bool XzWorkDir::compress(int preset, const std::string& name, const uint8_t* in, size_t len,
                         std::vector<uint8_t>& out)
{
    const char* dir = get();
    if (dir == nullptr || len > static_cast<size_t>(INT_MAX)) return false;
    out.resize(lzma_stream_buffer_bound(len));
    int out_len = 0;
    if (xz_code_buffer(preset, dir, name.c_str(), in, static_cast<int>(len), out.data(),
                       static_cast<int>(std::min<size_t>(out.size(), INT_MAX)), &out_len, keep(), 0) != 0)
        return false;
    out.resize(static_cast<size_t>(out_len));
    return true;
}
