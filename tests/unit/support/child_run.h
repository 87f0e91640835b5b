// Work done in a child process, for what only a separate process shows: a signal that
// ends a run halfway, or a lock another run holds.
#pragma once

#include <functional>

// Forks; the child runs `work` and exits with its result (0 to 255). Returns the
// child's process id, or -1.
int start_child(const std::function<int()>& work);

// Forks a child that runs `body`. Once set up, `body` calls the `hold` it is given,
// which tells the parent and then waits for a signal, the child's objects still alive.
// Returns when the child is held: its process id, or -1 when it ended before.
int start_held_child(const std::function<void(const std::function<void()>& hold)>& body);

// Waits for the child; its wait status (as waitpid gives it), or -1.
int wait_child(int pid);

// Polls `ready` every millisecond for at most `timeout_ms`; once it holds, sends
// `signal` to the child. True when the signal was sent.
bool signal_child_when(int pid, const std::function<bool()>& ready, int signal, int timeout_ms);
