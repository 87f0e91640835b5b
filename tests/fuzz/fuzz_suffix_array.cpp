// The suffix sorter on outside bytes (it sorts the old image of every diff): the
// input is the text. The array must be a permutation in which each suffix sorts
// before the next, which makes it the one suffix array.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "diffengine/suffix_array.h"

namespace {

// Longer texts would spend the time on the check: all-equal bytes cost it n * n / 2.
constexpr size_t kLongest = 8192;

bool sorts_before(const uint8_t* t, size_t n, size_t a, size_t b)
{
    const size_t common = n - (a > b ? a : b);
    const int c = memcmp(t + a, t + b, common);
    return c != 0 ? c < 0 : a > b;   // the shorter suffix first
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const size_t n = size < kLongest ? size : kLongest;
    std::vector<int32_t> sa(n);
    if (suffix_array_build(data, sa.data(), static_cast<int32_t>(n)) != 0) abort();
    std::vector<bool> seen(n);
    for (size_t i = 0; i < n; ++i) {
        const int32_t p = sa[i];
        if (p < 0 || static_cast<size_t>(p) >= n || seen[static_cast<size_t>(p)]) abort();
        seen[static_cast<size_t>(p)] = true;
        if (i > 0 && !sorts_before(data, n, static_cast<size_t>(sa[i - 1]), static_cast<size_t>(p))) abort();
    }
    return 0;
}
