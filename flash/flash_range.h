// Flash addresses as the commands take them: number texts, and ranges that the
// driver's 32-bit request variables can carry.
#pragma once

#include <cstdint>
#include <string>

#include "app/status.h"

constexpr int kRangeNotNumber = -1;
constexpr int kRangeTooHigh = -2;
constexpr int kRangeEmpty = -3;

// "0x..." or decimal; the reason names `what` and the text.
Status parse_flash_number(const std::string& what, const std::string& text, uint64_t* value);
// Ok when [address, address + length) lies below 4 GiB.
Status check_flash_range(uint64_t address, uint64_t length);
// The exclusive range START to END, both numbers, START below END, below 4 GiB.
Status parse_erase_range(const std::string& start, const std::string& end, uint64_t* address, uint64_t* length);
