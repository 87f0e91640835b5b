// Small stateless helpers shared by several subsystems.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

uint32_t calc_crc32(const uint8_t* data, uint64_t len);
int64_t get_time_ms();
void sleep_ms(int ms);

// Unsigned conversion with the system error number telling how it went:
// 0 = whole text used, EINVAL = stopped at a separator, ERANGE = no number or overflow.
int parse_int(const char* text, char** end, int base);
// Target of a symbolic link in a malloc'ed buffer (caller frees), or null.
char* read_link(const char* path);
// The absolute path of an existing file with every link resolved, or "" (errno set).
std::string canonical_path(const std::string& path);

// "0x"/"0X" + hex digits, else decimal; nothing else may follow, no sign, no overflow.
bool ParseNumber(const std::string& text, uint64_t* out);
