/*
 * Stateless helpers: a CRC-32 over zlib, millisecond clock and sleep, two number parsers of
 * different strictness, and path and link resolution.
 */
#include "common.h"

#include <zlib.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/time.h>
#include <unistd.h>

uint32_t calc_crc32(const uint8_t* data, uint64_t len)
{
    // zlib's table-driven CRC-32 is the same polynomial, preset and final xor.
    uLong crc = crc32(0L, Z_NULL, 0);
    while (len > 0) {
        // zlib takes a uInt length, so a longer buffer is fed in pieces of at most UINT_MAX bytes;
        // the running CRC carries over between pieces.
        uInt chunk = len > UINT_MAX ? UINT_MAX : static_cast<uInt>(len);
        crc = crc32(crc, data, chunk);
        data += chunk;
        len -= chunk;
    }
    return static_cast<uint32_t>(crc);
}

int64_t get_time_ms()
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return static_cast<int64_t>(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
}

void sleep_ms(int ms)
{
    usleep(static_cast<useconds_t>(static_cast<uint32_t>(ms) * 1000u));
}

int parse_int(const char* text, char** end, int base)
{
    char* local_end;
    char** endp = end ? end : &local_end;
    *endp = const_cast<char*>(text);
    // Rejects an empty text and a leading sign or space before strtoull, which would otherwise
    // accept them: "" and "-5" both give -1 with ERANGE.
    if (!isalnum(static_cast<unsigned char>(text[0]))) {
        errno = ERANGE;
        return -1;
    }
    errno = 0;
    unsigned long long value = strtoull(text, endp, base);
    // This also catches strtoull's own overflow, which returns ULLONG_MAX.
    if (value > 0xFFFFFFFFull) {
        errno = ERANGE;
        return -1;
    }
    // The stop character decides the outcome: "12" gives 12 with errno 0, "12,3" gives 12 with
    // EINVAL and end at the comma, and "12x" gives -1 with ERANGE.
    char stop = **endp;
    if (stop == '\0' && errno == 0) return static_cast<int>(value);
    if (isalnum(static_cast<unsigned char>(stop)) || errno != 0) {
        errno = ERANGE;
        return -1;
    }
    errno = EINVAL;
    return static_cast<int>(value);
}

std::string canonical_path(const std::string& path)
{
    char* real = realpath(path.c_str(), nullptr);
    if (real == nullptr) return "";
    std::string out(real);
    free(real);
    return out;
}

char* read_link(const char* path)
{
    size_t cap = 80;
    for (;;) {
        char* buf = static_cast<char*>(malloc(cap));
        if (!buf) return nullptr;
        ssize_t n = readlink(path, buf, cap);
        if (n < 0) {
            free(buf);
            return nullptr;
        }
        // readlink neither adds a NUL nor reports truncation, so a result that fills the whole
        // buffer may be cut short. The buffer grows by 80 and the link is read again until the
        // result fits with room for the NUL.
        if (static_cast<size_t>(n) < cap) {
            buf[n] = '\0';
            return buf;
        }
        free(buf);
        cap += 80;
    }
}

bool ParseNumber(const std::string& text, uint64_t* out)
{
    if (text.empty() || out == nullptr) return false;
    int base = 10;
    size_t pos = 0;
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        pos = 2;
    }
    if (pos == text.size()) return false;
    uint64_t value = 0;
    for (; pos < text.size(); ++pos) {
        int c = static_cast<unsigned char>(text[pos]);
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return false;
        // Tests before multiplying that value * base + digit fits in 64 bits. In decimal, a value
        // of 1844674407370955161 takes a digit of at most 5.
        if (value > (UINT64_MAX - static_cast<uint64_t>(digit)) / static_cast<uint64_t>(base)) return false;
        value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
    }
    *out = value;
    return true;
}
