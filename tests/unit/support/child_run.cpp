/*
 * Runs test work in forked children and then waits for them or signals them. In start_held_child,
 * a one-byte pipe tells the parent that the child has reached its hold point.
 */
#include "unit/support/child_run.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

int start_child(const std::function<int()>& work)
{
    // Flushes first, or text still buffered in the parent would also be written by the child's
    // copy of the buffer.
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    // Uses _exit, so the child runs no exit handlers or static destructors that belong to the
    // parent. Only the low 8 bits fit in an exit status.
    if (pid == 0) _exit(work() & 0xFF);
    return pid;
}

int start_held_child(const std::function<void(const std::function<void()>& hold)>& body)
{
    int fds[2];
    if (pipe(fds) != 0) return -1;
    // If body returns without calling hold, no byte is written and the child exits with 1.
    int pid = start_child([&] {
        close(fds[0]);
        body([&] {
            char c = 'h';
            if (write(fds[1], &c, 1) == 1) {
                for (;;) pause();
            }
        });
        return 1;
    });
    // The parent must close its own write end. Otherwise read would never see end-of-file when the
    // child ends without holding.
    close(fds[1]);
    char c;
    ssize_t n = pid > 0 ? read(fds[0], &c, 1) : 0;
    close(fds[0]);
    if (n == 1) return pid;
    if (pid > 0) wait_child(pid);
    return -1;
}

int wait_child(int pid)
{
    int status = 0;
    // Retries a wait that a signal interrupted, and fails on any other error.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return status;
}

bool signal_child_when(int pid, const std::function<bool()>& ready, int signal, int timeout_ms)
{
    for (int waited = 0; waited < timeout_ms; ++waited) {
        if (ready()) return kill(pid, signal) == 0;
        int status = 0;
        // A child that has already ended is reaped here and no signal is sent.
        if (waitpid(pid, &status, WNOHANG) == pid) return false;  // it ended before the moment came
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}
