/*
 * Turns number texts into flash addresses and checks that a range fits the driver's 32-bit
 * addresses. Each failure comes back as a Status with its own code and a readable reason.
 */
#include "flash/flash_range.h"

#include <cstdio>

#include "app/common.h"

namespace {

constexpr uint64_t kFourGiB = 0x100000000ull;

std::string hex(uint64_t value)
{
    char text[32];
    snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

}  // namespace

Status parse_flash_number(const std::string& what, const std::string& text, uint64_t* value)
{
    if (!ParseNumber(text, value))
        return Status::failure(kRangeNotNumber, "The " + what + " `" + text + "` is not a number.");
    return Status::success();
}

Status check_flash_range(uint64_t address, uint64_t length)
{
    // The subtraction form keeps address + length from overflowing: 0xFFFFF000 with length 0x1000
    // passes, ending exactly at 4 GiB, while 0x1001 fails.
    if (address >= kFourGiB || length >= kFourGiB || length > kFourGiB - address)
        return Status::failure(kRangeTooHigh, "The range " + hex(address) + " + " + hex(length) +
                                                  " reaches beyond 4 GiB, which the flash driver cannot address.");
    return Status::success();
}

Status parse_erase_range(const std::string& start, const std::string& end, uint64_t* address, uint64_t* length)
{
    uint64_t first = 0, last = 0;
    Status parsed = parse_flash_number("range start", start, &first);
    if (parsed) parsed = parse_flash_number("range end", end, &last);
    if (!parsed) return parsed;
    // An equal start and end is refused as empty, and so is a start above the end.
    if (first >= last) return Status::failure(kRangeEmpty, "range address error.");
    *address = first;
    *length = last - first;
    // The outputs are written before the check, so the caller receives them even when
    // kRangeTooHigh comes back.
    return check_flash_range(first, last - first);
}
