// Who holds a serial port: the processes of this user that have the device open,
// found through /proc, and the consented stop of one of them.
#pragma once

#include <sys/types.h>

#include <string>

// True when a process of this user other than this one has `device` open (the
// device's real path is compared, so links such as /dev/serial/by-id/... match);
// then pid and the program path it was started as are filled.
bool findPortOwner(const std::string& device, pid_t& pid, std::string& owner);

// Asks SIGTERM, then SIGKILL when the process still holds the device after a short
// wait. False, with the reason printed, when the signal cannot be sent.
bool stopPortOwner(pid_t pid, const std::string& device);
