/*
 * Finds an e2fsck executable, runs it as a forked child for journal-only recovery, and gathers its
 * stdout and stderr through one pipe. The parent reads the pipe to its end before waiting, so the
 * child cannot block on a full pipe. Only exit statuses 0 and 1 count as success.
 */
#include "fsimage/journal_replay.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

bool is_executable(const std::string& path)
{
    return access(path.c_str(), X_OK) == 0;
}

// Stops at end of file or at any error other than EINTR; an interrupted read is retried.
std::string read_all(int fd)
{
    std::string text;
    char buf[4096];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof(buf));
        if (n > 0) {
            text.append(buf, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            return text;
        }
    }
}

// Child side: never returns.
[[noreturn]] void exec_fsck(const std::string& fsck, const std::string& image, int out_fd)
{
    // Standard input comes from /dev/null, so e2fsck cannot wait on a terminal. Failure in the
    // child exits with 127, which the parent reports as that exit status.
    int null_fd = open("/dev/null", O_RDONLY);
    if (null_fd < 0 || dup2(null_fd, STDIN_FILENO) < 0 || dup2(out_fd, STDOUT_FILENO) < 0 ||
        dup2(out_fd, STDERR_FILENO) < 0) {
        _exit(127);
    }
    // A name beginning with "-" would be read as an option.
    std::string target = image[0] == '-' ? "./" + image : image;
    const char* argv[] = {fsck.c_str(), "-E", "journal_only", "-y", target.c_str(), nullptr};
    execv(fsck.c_str(), const_cast<char* const*>(argv));
    // Standard error already goes to the pipe, so this message ends up in output.
    fprintf(stderr, "execv %s: %s\n", fsck.c_str(), strerror(errno));
    _exit(127);
}

// e2fsck from the search path, else from the system directories; empty if none.
std::string find_e2fsck()
{
    std::vector<std::string> dirs;
    const char* path = getenv("PATH");
    std::string list = path != nullptr ? path : "";
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(':', start);
        if (end == std::string::npos) end = list.size();
        // Empty PATH entries such as the one in "a::b" are skipped rather than taken as the
        // current directory.
        if (end > start) dirs.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    dirs.push_back("/usr/sbin");
    dirs.push_back("/sbin");
    for (const std::string& dir : dirs) {
        std::string candidate = dir + "/e2fsck";
        if (is_executable(candidate)) return candidate;
    }
    return "";
}

}  // namespace

Status replay_journal(const std::string& image_path, std::string& output)
{
    output.clear();
    std::string fsck = find_e2fsck();
    if (fsck.empty()) return Status::failure(kFsckNotRun, "e2fsck not found; it replays the journal");

    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return Status::failure(kFsckNotRun, std::string("pipe: ") + strerror(errno));
    fflush(stdout);
    pid_t pid = fork();
    if (pid < 0) {
        int err = errno;
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        return Status::failure(kFsckNotRun, std::string("fork: ") + strerror(err));
    }
    if (pid == 0) {
        close(pipe_fds[0]);
        exec_fsck(fsck, image_path, pipe_fds[1]);
    }
    // The parent closes its write end so that read_all sees end of file once the child exits.
    close(pipe_fds[1]);
    output = read_all(pipe_fds[0]);
    close(pipe_fds[0]);

    int wait_status = 0;
    while (waitpid(pid, &wait_status, 0) < 0) {
        if (errno != EINTR) return Status::failure(kFsckNotRun, std::string("waitpid: ") + strerror(errno));
    }
    // A child killed by a signal counts as not run, whatever it printed.
    if (!WIFEXITED(wait_status)) {
        return Status::failure(kFsckNotRun, fsck + " ended by signal " + std::to_string(WTERMSIG(wait_status)));
    }
    int code = WEXITSTATUS(wait_status);
    if (code == kFsckClean || code == kFsckCorrected) return Status::success();
    return Status::failure(code, fsck + " -E journal_only -y " + image_path + " exited with " +
                                     std::to_string(code));
}
