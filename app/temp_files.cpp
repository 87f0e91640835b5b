/*
 * Picks the temporary directory and opens files there that are unlinked from the start. It prefers
 * O_TMPFILE and falls back to a named file.
 */
#include "app/temp_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "app/interrupt_cleanup.h"

std::string temp_dir()
{
    const char* tmp = getenv("TMPDIR");
    return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

int open_unnamed_file(const std::string& dir, const char* name_prefix)
{
    int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    // Only these errors, which mean O_TMPFILE is unsupported, lead to the fallback; any other
    // failure returns -1.
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        std::string name = dir + "/" + name_prefix + "XXXXXX";
        // No signal may fall between making the name and removing it.
        InterruptsHeld held;
        fd = mkostemp(&name[0], O_CLOEXEC);
        if (fd >= 0) unlink(name.c_str());
    }
    return fd;
}
