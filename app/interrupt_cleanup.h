// Working files of a run (the temporary file of an output being written, the codec's
// files, the flash programmer's working directory) must not outlive it when Ctrl-C
// (SIGINT), SIGTERM or a hang-up (SIGHUP) ends it. A guard names such a file or
// directory for as long as it is the run's own; the signal handler removes every file
// named then, then every directory named (empty by then), and ends the process by
// the same signal.
#pragma once

#include <signal.h>

#include <string>

// A file mapped into memory that another program shortens meanwhile raises SIGBUS at
// the next read of the pages it lost. A run that reads through such a mapping calls
// this first: the signal then removes the run's working files as an interrupt does,
// says why in one line and ends the run as a failure, with kShortenedMappingStatus.
constexpr int kShortenedMappingStatus = 255;
void stop_cleanly_on_shortened_mapping();

// The three signals wait while one of these lives: a file is created and named by a
// guard in one step, so that no signal falls between the two.
class InterruptsHeld {
public:
    InterruptsHeld();
    ~InterruptsHeld();
    InterruptsHeld(const InterruptsHeld&) = delete;
    InterruptsHeld& operator=(const InterruptsHeld&) = delete;

private:
    sigset_t m_old;
};

class RemoveOnInterrupt {
public:
    enum Kind { kFile, kDirectory };

    // Names `path` (as given, relative to the working directory) for removal.
    explicit RemoveOnInterrupt(const std::string& path, Kind kind = kFile);
    ~RemoveOnInterrupt() { release(); }
    RemoveOnInterrupt(const RemoveOnInterrupt&) = delete;
    RemoveOnInterrupt& operator=(const RemoveOnInterrupt&) = delete;

    // The file is no longer a working file (renamed into place, or removed already).
    void release();

private:
    int m_slot;
};
