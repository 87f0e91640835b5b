/*
 * Creates .gdbinit from one prompted answer when no -x file was given and none exists:
 * ask_debug_server reads a line, checks its length and characters, and gdbinit_line turns it into
 * a single target command written into a newly created file.
 */
#include "flash/gdbinit_prompt.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/console.h"
#include "app/terminal_text.h"

namespace {

constexpr size_t kAnswerRoom = 1024;
// An answer of this many characters or fewer (its line feed counted) names no server.
constexpr size_t kShortestAnswer = 7;

bool starts_with(const std::string& text, const char* prefix)
{
    return text.compare(0, strlen(prefix), prefix) == 0;
}

bool exists(const char* path)
{
    struct stat st;
    return lstat(path, &st) == 0;
}

}  // namespace

std::string gdbinit_line(const std::string& answer)
{
    if (starts_with(answer, "jtag://")) return "target jtag " + answer + "\n";
    if (starts_with(answer, "target")) return answer + "\n";
    return "target remote " + answer + "\n";
}

bool ask_debug_server(const std::string& init_file, FILE* in)
{
    // lstat counts a .gdbinit that is a dangling link as present, so such a path is never
    // replaced.
    if (!init_file.empty() || exists(kGdbInitFile)) return true;
    printf("Input gdb Nexprobe IP:PORT : ");
    fflush(stdout);
    char buf[kAnswerRoom];
    // End of input or a read error writes nothing and is not a failure.
    if (!fgets(buf, sizeof buf, in)) return true;
    std::string answer(buf);
    const bool whole_line = !answer.empty() && answer.back() == '\n';
    // No line feed before end of input means the line did not fit: fgets keeps at most 1022
    // characters plus the line feed.
    if (!whole_line && !feof(in)) {
        MSG_ERROR("The debug server answer is longer than %u characters.", static_cast<unsigned>(kAnswerRoom - 2));
        return false;
    }
    // The line feed counts, so "1:22\n" (5 characters) writes nothing.
    if (answer.size() <= kShortestAnswer) return true;
    while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r')) answer.pop_back();
    if (has_ascii_control_characters(answer)) {
        MSG_ERROR("The debug server answer holds control characters; it is not written to %s.", kGdbInitFile);
        return false;
    }
    const std::string line = gdbinit_line(answer);
    // O_EXCL makes creation fail if anything appeared at the path since the check, so no existing
    // file is overwritten.
    int fd = open(kGdbInitFile, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    bool written = fd >= 0 && write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    // Saved before close, which may change errno.
    const int error = errno;
    if (fd >= 0 && close(fd) != 0) written = false;
    if (!written) {
        MSG_ERROR("Cannot write %s: %s", kGdbInitFile, strerror(error));
        // Removes the partial file only when this call created it.
        if (fd >= 0) unlink(kGdbInitFile);
    }
    return true;
}
