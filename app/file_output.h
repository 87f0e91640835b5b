// Output files appear whole or not at all: the bytes go to a temporary file beside
// the destination, which is renamed over it once fully written. Every output of the
// tool is written here, so the rules for replacing a file hold for all of them:
//   - a symbolic link is written through: the file it leads to is replaced and the link
//     stays (or, for outputs named after input data, the link itself is replaced, so
//     that no name from an input leads a write out of the chosen directory);
//   - a directory, a file that is not a regular one and a read-only file (no write
//     permission for the user, or none at all) are not replaced;
//   - Ctrl-C, SIGTERM or SIGHUP during the write removes the temporary file;
//   - a file this process holds locked (FileLock) stays locked through the rename.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/interrupt_cleanup.h"
#include "app/status.h"

constexpr int kWriteCannotCreate = -1;
constexpr int kWriteFailed = -2;
constexpr int kWriteCheckFailed = -3;

// How much of an output is started on its way to the disk at a time: enough for the
// disk to work on while the next piece is made.
constexpr off_t kWriteBehindPiece = 32 << 20;

enum class OutputLinks {
    follow,   // an output the user named: a link is written through
    replace,  // a file named after input data inside a chosen directory: a link is replaced
};

// An output written piece by piece: a private temporary file beside the file it
// replaces until commit() renames it into place. Destroyed uncommitted, it removes the
// temporary file.
class AtomicFile {
public:
    explicit AtomicFile(const std::string& path, OutputLinks links = OutputLinks::follow);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Failed (kWriteCannotCreate, with the reason) when the output can't be made there.
    const Status& status() const { return m_status; }
    bool ok() const { return m_status.ok(); }
    // Appends `len` bytes; false on a write error (the file is then never committed).
    bool write(const void* data, size_t len);
    // Everything written so far, read back from the file: a writer checks its output
    // here before commit() lets it take its place. False when it can't be read whole.
    bool readBack(std::vector<uint8_t>& out) const;
    // Why the first failed write failed, in the system's words; empty when none did.
    std::string writeFailure() const;
    // Starts writing what the file holds so far to the disk, without waiting, once it
    // holds kWriteBehindPiece more than was started; cheap to call after every piece. A
    // large output then reaches the disk while the next pieces are still being made,
    // and replacing the old file does not wait for all of it at once.
    void writeBehind();
    // Gives the file the permissions of the file it replaces (or the usual ones for a
    // new file) and renames it into place. On failure (kWriteFailed and the reason,
    // unless the file could not be made at all) nothing is changed and the temporary
    // file is gone.
    Status commit();

private:
    void discard();

    Status m_status;
    std::string m_target;  // the file replaced: the path, or the end of its links
    std::string m_tmp;
    bool m_exists = false;
    mode_t m_mode = 0;
    int m_fd = -1;
    int m_errno = 0;  // of the first failed write
    off_t m_started = 0;  // how far writing to the disk has been started
    std::optional<RemoveOnInterrupt> m_working;
};

// Replaces `path` with `len` bytes of `data`, keeping the permissions of a file it
// replaces. On failure the code is kWriteCannotCreate (nothing could be created) or
// kWriteFailed, the reason says why in a few words ("it is read-only", "No space left
// on device"), nothing is changed and no temporary file is left behind.
Status write_output_file(const std::string& path, const uint8_t* data, size_t len,
                         OutputLinks links = OutputLinks::follow);

// Like write_output_file, but the file takes its place only once `check`, given its bytes
// as read back from the new file, accepts them; else the code is kWriteCheckFailed and
// nothing is changed (`check` says why).
Status write_checked_output_file(const std::string& path, const uint8_t* data, size_t len,
                                 const std::function<bool(const std::vector<uint8_t>&)>& check);

// write_output_file's code alone: 0, kWriteCannotCreate or kWriteFailed.
int write_file_atomic(const std::string& path, const uint8_t* data, size_t len);

// A write past the file-size limit (ulimit -f) fails with EFBIG, as a full disk fails
// with ENOSPC, instead of ending the run by SIGXFSZ: the writer then removes its
// temporary file and says why. Called once, before any command runs.
void fail_writes_past_file_size_limit();
