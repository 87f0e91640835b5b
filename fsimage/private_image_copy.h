// e2fsck writes the journal it replays into the image it is given, and a listing must
// leave its image as it was: the replay goes into a private copy instead. The copy is
// an unnamed file in $TMPDIR (or /tmp), gone when its last descriptor closes, so that
// no run leaves one behind; while this process holds it, other programs open it by its
// name under /proc.
#pragma once

#include <string>

#include "app/status.h"

class PrivateImageCopy {
public:
    PrivateImageCopy() = default;
    ~PrivateImageCopy();
    PrivateImageCopy(const PrivateImageCopy&) = delete;
    PrivateImageCopy& operator=(const PrivateImageCopy&) = delete;

    // Copies the image file (or block device) at `image`; its holes stay holes.
    Status make(const std::string& image);
    // The name the copy opens under while this object lives. A file system opened by it
    // keeps the copy after this object is gone.
    std::string path() const;

private:
    int m_fd = -1;
};
