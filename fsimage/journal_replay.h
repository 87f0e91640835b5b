// libext2fs writes file systems but does not replay a journal; e2fsck does.
// It runs as a child process with its own argument vector (no shell).
#pragma once

#include <string>

#include "app/status.h"

// Exit statuses of e2fsck that mean the journal is now replayed: nothing to do,
// or file-system errors corrected.
constexpr int kFsckClean = 0;
constexpr int kFsckCorrected = 1;
// The child could not be started (no e2fsck found, fork or pipe failure).
constexpr int kFsckNotRun = -1;

// Runs "e2fsck -E journal_only -y <image>"; `output` receives what it printed.
// The status code is e2fsck's exit status on failure, or kFsckNotRun.
Status replay_journal(const std::string& image_path, std::string& output);
