#include "flash/subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/common.h"

namespace {

constexpr size_t kErrorTailBytes = 2048;
constexpr int kExecFailedStatus = 127;

void close_fd(int& fd)
{
    if (fd >= 0) close(fd);
    fd = -1;
}

// In the child: reports a failed system call on its standard error and, by its error
// number, to the parent; then ends at once, without running anything of the parent.
[[noreturn]] void child_fail(const char* what, int report)
{
    const int error = errno;
    dprintf(2, "%s: %s\n", what, strerror(error));
    ssize_t ignored = write(report, &error, sizeof error);
    (void)ignored;
    _exit(kExecFailedStatus);
}

}  // namespace

Subprocess::~Subprocess()
{
    finish(0);
}

bool Subprocess::run(const std::string& program, const std::vector<std::string>& args)
{
    if (pid_ > 0) return false;
    // The child's standard input, output and error, and the pipe on which it reports a
    // failed exec; close-on-exec closes that one unwritten when the program starts.
    enum { kIn, kOut, kErr, kReport, kPipes };
    int fds[kPipes][2];
    int made = 0;
    while (made < kPipes && pipe2(fds[made], O_CLOEXEC) == 0) ++made;
    if (made < kPipes) {
        const int error = errno;
        for (int i = 0; i < made; ++i) {
            close(fds[i][0]);
            close(fds[i][1]);
        }
        errno = error;
        return false;
    }
    std::vector<std::string> argv_texts;
    argv_texts.push_back(program);
    argv_texts.insert(argv_texts.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& text : argv_texts) argv.push_back(&text[0]);
    argv.push_back(nullptr);

    fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        // dup2 clears close-on-exec on the copies; the originals close at exec.
        if (dup2(fds[kIn][0], 0) < 0 || dup2(fds[kOut][1], 1) < 0 || dup2(fds[kErr][1], 2) < 0)
            child_fail("subprocess: dup2() failed", fds[kReport][1]);
        signal(SIGPIPE, SIG_DFL);
        execvp(argv[0], argv.data());
        child_fail("subprocess: execvp() failed", fds[kReport][1]);
    }
    const int fork_error = errno;
    close(fds[kIn][0]);
    close(fds[kOut][1]);
    close(fds[kErr][1]);
    close(fds[kReport][1]);
    in_ = fds[kIn][1];
    out_ = fds[kOut][0];
    err_ = fds[kErr][0];
    // Reads follow poll and never wait on their own.
    fcntl(out_, F_SETFL, O_NONBLOCK);
    fcntl(err_, F_SETFL, O_NONBLOCK);
    if (pid < 0) {
        close(fds[kReport][0]);
        closeAll();
        errno = fork_error;
        return false;
    }
    pid_ = pid;
    // Until the program starts or the child gives up: no more than a moment.
    int error = 0;
    ssize_t n;
    while ((n = read(fds[kReport][0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    if (n == static_cast<ssize_t>(sizeof error)) execError_ = error;
    close(fds[kReport][0]);
    return true;
}

bool Subprocess::write(const std::string& text)
{
    if (in_ < 0) return false;
    // A child that has gone makes the write fail with EPIPE; the signal it raises is
    // blocked for the write and taken back afterwards, so it never ends the tool.
    sigset_t pipe_set, old_set;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
    bool ok = true;
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(in_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (!ok && errno == EPIPE && !sigismember(&old_set, SIGPIPE)) {
        const struct timespec no_wait = {0, 0};
        while (sigtimedwait(&pipe_set, nullptr, &no_wait) > 0) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
    return ok;
}

void Subprocess::discardOutput()
{
    if (err_ >= 0) drainErrors();
    char buf[512];
    while (out_ >= 0) {
        ssize_t n = read(out_, buf, sizeof buf);
        if (n > 0) continue;
        if (n == 0 || errno != EINTR) {
            if (n == 0 || errno != EAGAIN) close_fd(out_);
            return;
        }
    }
}

bool Subprocess::drainErrors()
{
    char buf[512];
    ssize_t n = read(err_, buf, sizeof buf);
    if (n <= 0) {
        if (n == 0 || (errno != EINTR && errno != EAGAIN)) close_fd(err_);
        return false;
    }
    errorTail_.append(buf, static_cast<size_t>(n));
    if (errorTail_.size() > kErrorTailBytes) errorTail_.erase(0, errorTail_.size() - kErrorTailBytes);
    return true;
}

// Reads what the child has written so far into pending_; false at the deadline or
// at the end of its output.
bool Subprocess::fill(int64_t deadline_ms)
{
    while (out_ >= 0) {
        int64_t left = deadline_ms - get_time_ms();
        if (left <= 0) return false;
        struct pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
        int count = err_ >= 0 ? 2 : 1;
        int r = poll(fds, static_cast<nfds_t>(count), static_cast<int>(left > 1000 ? 1000 : left));
        if (r < 0 && errno != EINTR) return false;
        if (r <= 0) continue;
        if (count == 2 && fds[1].revents) drainErrors();
        if (!fds[0].revents) continue;
        uint8_t buf[4096];
        ssize_t n = read(out_, buf, sizeof buf);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) {
            close_fd(out_);
            return false;
        }
        pending_.assign(buf, buf + n);
        taken_ = 0;
        return true;
    }
    return false;
}

int Subprocess::readByte(int64_t deadline_ms)
{
    if (taken_ >= pending_.size() && !fill(deadline_ms)) return out_ < 0 ? kEnded : kTimedOut;
    return pending_[taken_++];
}

std::string Subprocess::lastErrorLine()
{
    while (err_ >= 0 && drainErrors()) {
    }
    std::string tail = errorTail_;
    while (!tail.empty() && (tail.back() == '\n' || tail.back() == '\r')) tail.pop_back();
    size_t start = tail.find_last_of("\r\n");
    return start == std::string::npos ? tail : tail.substr(start + 1);
}

void Subprocess::finish(int grace_ms)
{
    close_fd(in_);  // end of input asks most programs to end as well
    if (pid_ > 0) {
        int64_t deadline = get_time_ms() + grace_ms;
        int status = 0;
        pid_t done = 0;
        while ((done = waitpid(pid_, &status, WNOHANG)) == 0 && get_time_ms() < deadline) {
            discardOutput();  // a child blocked on a full pipe cannot end
            sleep_ms(10);
        }
        if (done == 0) {
            kill(pid_, SIGKILL);
            while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
        }
        pid_ = -1;
    }
    closeAll();
}

void Subprocess::closeAll()
{
    close_fd(in_);
    close_fd(out_);
    close_fd(err_);
}
