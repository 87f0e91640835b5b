/*
 * Finds the holder of a serial device by walking /proc: each numbered entry owned by the effective
 * user has its fd links compared with the device's resolved path. stopPortOwner sends SIGTERM,
 * polls those links until none points at the device, and sends SIGKILL when one still does after
 * about two seconds.
 */
#include "flash/port_owner.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/common.h"
#include "app/host_files.h"

namespace {

constexpr int kStopWaitMs = 2000;
constexpr int kStopPollMs = 50;

// Whether a /proc entry (a process or a descriptor) is named by a decimal number.
bool numbered(const char* name, int& number)
{
    // The name counts as a number only when parse_int leaves errno at 0.
    number = parse_int(name, nullptr, 10);
    return errno == 0;
}

std::string real_path(const std::string& path)
{
    char* resolved = realpath(path.c_str(), nullptr);
    // When the path cannot be resolved, it is compared as given.
    if (!resolved) return path;
    std::string text(resolved);
    free(resolved);
    return text;
}

bool owned_by_this_user(pid_t pid)
{
    struct stat st;
    std::string dir = "/proc/" + std::to_string(pid);
    // Only processes whose /proc directory belongs to the effective user are considered, so kill
    // is only aimed at the user's own processes.
    return stat(dir.c_str(), &st) == 0 && st.st_uid == geteuid();
}

// Whether process `pid` has a descriptor whose link target is `target`.
bool holds(pid_t pid, const std::string& target)
{
    std::string dir_path = "/proc/" + std::to_string(pid) + "/fd/";
    DIR* dir = opendir(dir_path.c_str());
    // A process that exited or whose fd directory cannot be read counts as not holding the device.
    if (!dir) return false;
    bool found = false;
    while (!found) {
        struct dirent* entry = readdir(dir);
        if (!entry) break;
        int fd;
        if (!numbered(entry->d_name, fd)) continue;
        char* link = read_link((dir_path + entry->d_name).c_str());
        found = link && target == link;
        free(link);
    }
    closedir(dir);
    return found;
}

// The program path the process was started as: its command line up to the first
// null byte or blank.
std::string program_of(pid_t pid)
{
    uint8_t buf[256] = {0};
    std::string path = "/proc/" + std::to_string(pid) + "/cmdline";
    size_t n = read_file_to_buf(path.c_str(), buf, sizeof buf - 1);
    std::string text(reinterpret_cast<const char*>(buf), n);
    // cmdline separates arguments with null bytes: "/usr/bin/minicom\0-D\0/dev/ttyUSB0" gives
    // "/usr/bin/minicom". At most 255 bytes are read.
    return text.substr(0, text.find_first_of(std::string(" \0", 2)));
}

bool wait_until_released(pid_t pid, const std::string& target)
{
    // Polls every 50 ms for up to 2000 ms; a process that exits also releases the device, since
    // its fd directory disappears.
    for (int waited = 0; waited < kStopWaitMs; waited += kStopPollMs) {
        if (!holds(pid, target)) return true;
        sleep_ms(kStopPollMs);
    }
    return !holds(pid, target);
}

}  // namespace

bool findPortOwner(const std::string& device, pid_t& pid, std::string& owner)
{
    DIR* proc = opendir("/proc");
    if (!proc) return false;
    const std::string target = real_path(device);
    const pid_t self = getpid();
    bool found = false;
    while (!found) {
        struct dirent* entry = readdir(proc);
        if (!entry) break;
        int candidate;
        // Skips this process and non-positive numbers; the first holder readdir yields is
        // reported.
        if (!numbered(entry->d_name, candidate) || candidate <= 0 || candidate == self ||
            !owned_by_this_user(candidate))
            continue;
        if (holds(candidate, target)) {
            pid = candidate;
            owner = program_of(candidate);
            found = true;
        }
    }
    closedir(proc);
    return found;
}

bool stopPortOwner(pid_t pid, const std::string& device)
{
    const std::string target = real_path(device);
    if (kill(pid, SIGTERM) != 0) {
        printf("cannot stop process %d: %s\n", static_cast<int>(pid), strerror(errno));
        return false;
    }
    if (wait_until_released(pid, target)) return true;
    // ESRCH means the process ended before SIGKILL, which is not a failure.
    if (kill(pid, SIGKILL) != 0 && errno != ESRCH) {
        printf("cannot stop process %d: %s\n", static_cast<int>(pid), strerror(errno));
        return false;
    }
    // The result of this wait is not checked; openPort's loop looks for a holder again before
    // opening.
    wait_until_released(pid, target);
    return true;
}
