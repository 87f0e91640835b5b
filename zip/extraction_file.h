// Where the members of an archive that can't be read in place (compressed or
// encrypted ones) go as they are extracted: an unlinked temporary file, so that they
// are then read in place as stored members are, and a step costs memory only for what
// it changes, however large the package.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/status.h"
#include "zip/member_bytes.h"

class ExtractionFile {
public:
    ExtractionFile() = default;
    ~ExtractionFile();
    ExtractionFile(const ExtractionFile&) = delete;
    ExtractionFile& operator=(const ExtractionFile&) = delete;

    // Makes the file in $TMPDIR (or /tmp), with no name, so that it goes with the run.
    Status open();
    // Appends bytes; a failure (a full disk) says why.
    Status append(const uint8_t* data, size_t len);
    // Bytes appended so far: where the next member starts.
    uint64_t size() const { return m_size; }
    // The file, to be read only from now on; its members are ranges of it. Null with
    // `error` set when it can't be handed over.
    std::shared_ptr<const SourceFile> finish(std::string& error);

private:
    int m_fd = -1;
    uint64_t m_size = 0;
    std::string m_dir;
};
