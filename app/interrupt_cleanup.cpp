#include "app/interrupt_cleanup.h"

#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

namespace {

// The handler reads only this fixed table: no allocation and no lock in it.
constexpr int kSlots = 32;
struct Slot {
    volatile sig_atomic_t used;
    RemoveOnInterrupt::Kind kind;
    char path[PATH_MAX];
};
Slot g_slots[kSlots];
const int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

void remove_and_die(int sig)
{
    if (sig == SIGBUS) {
        static const char why[] = "A file this run reads was shortened by another program meanwhile: stopped.\n";
        ssize_t shown = write(STDOUT_FILENO, why, sizeof why - 1);
        (void)shown;  // nothing more can be done about a failed write here
    }
    // Files first: a directory goes only once the files in it are gone.
    for (Slot& slot : g_slots) {
        if (slot.used && slot.kind == RemoveOnInterrupt::kFile) unlink(slot.path);
    }
    for (Slot& slot : g_slots) {
        if (slot.used && slot.kind == RemoveOnInterrupt::kDirectory) rmdir(slot.path);
    }
    // A shortened input is a failed run, said why, not a crash: no core, and the
    // status a script tests for any other failure.
    if (sig == SIGBUS) _exit(kShortenedMappingStatus);
    // The signal is blocked while its handler runs: it ends the process on return.
    signal(sig, SIG_DFL);
    raise(sig);
}

// The handler runs with the interrupts held, so that one signal cannot cut into another.
void remove_and_die_on(int sig)
{
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = remove_and_die;
    sigemptyset(&action.sa_mask);
    for (int other : kSignals) sigaddset(&action.sa_mask, other);
    sigaction(sig, &action, nullptr);
}

// A signal the process ignores (a background job's SIGINT) stays ignored.
void install_once()
{
    static std::once_flag once;
    std::call_once(once, [] {
        for (int sig : kSignals) {
            struct sigaction old;
            if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
            remove_and_die_on(sig);
        }
    });
}

}  // namespace

void stop_cleanly_on_shortened_mapping()
{
    install_once();
    static std::once_flag once;
    std::call_once(once, [] { remove_and_die_on(SIGBUS); });
}

InterruptsHeld::InterruptsHeld()
{
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kSignals) sigaddset(&set, sig);
    pthread_sigmask(SIG_BLOCK, &set, &m_old);
}

InterruptsHeld::~InterruptsHeld()
{
    pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
}

RemoveOnInterrupt::RemoveOnInterrupt(const std::string& path, Kind kind) : m_slot(-1)
{
    if (path.empty() || path.size() >= PATH_MAX) return;
    install_once();
    InterruptsHeld held;  // the handler never sees half a path
    for (int i = 0; i < kSlots; ++i) {
        if (g_slots[i].used) continue;
        std::memcpy(g_slots[i].path, path.c_str(), path.size() + 1);
        g_slots[i].kind = kind;
        g_slots[i].used = 1;
        m_slot = i;
        return;
    }
}

void RemoveOnInterrupt::release()
{
    if (m_slot < 0) return;
    InterruptsHeld held;
    g_slots[m_slot].used = 0;
    m_slot = -1;
}
