// The littlefs image tool behind the lfs command: packs a host directory into a
// littlefs image file, lists an image, or unpacks it into a host directory. Files and
// directories carry their host modification time as the attributes 't' and 'c'
// (4 bytes); the root carries the image's creation time (8 bytes).
//
// Each entry point takes the image file name and the option texts of the command:
// block size (-b, decimal, default 4096), page, read, file-system size (-s, decimal
// or 0x hexadecimal), cache, block cycles and lookahead. Only the block size and the
// file-system size shape the image; the other texts are accepted and not used.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Checks and stores the image file name, block size and file-system size; 0, or -1
// after a line on standard error saying what is wrong.
int setLfsImageParams(const std::string& image, const std::string& block, const std::string& page,
                      const std::string& read, const std::string& size, const std::string& cache,
                      const std::string& cycles, const std::string& lookahead);

// True when the image file was written; on any failure it is left as it was.
bool CreateLfsImage(const std::string& image, const std::string& dir, const std::string& block,
                    const std::string& page, const std::string& read, const std::string& size,
                    const std::string& cache, const std::string& cycles, const std::string& lookahead);
bool UnpackLfsImage(const std::string& image, const std::string& dir, const std::string& block,
                    const std::string& page, const std::string& read, const std::string& size,
                    const std::string& cache, const std::string& cycles, const std::string& lookahead);
bool ListLfsImage(const std::string& image, const std::string& block, const std::string& page,
                  const std::string& read, const std::string& size, const std::string& cache,
                  const std::string& cycles, const std::string& lookahead);

// The same listing and unpacking over image bytes already in memory (as many whole
// blocks of `block_size` as they hold).
bool ListLfsImageBytes(const std::vector<uint8_t>& image, uint32_t block_size);
bool UnpackLfsImageBytes(const std::vector<uint8_t>& image, uint32_t block_size, const std::string& dir);
