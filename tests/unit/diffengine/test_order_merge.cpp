// The in-place rebuild of an order against a plain rebuild into a second array, for
// inserts and holes spread out, bunched at either end, and in the same places.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "diffengine/order_merge.h"

namespace {

std::vector<int32_t> rebuilt_plainly(const std::vector<int32_t>& a, const std::vector<int32_t>& holes,
                                     const std::vector<order_insert_t>& inserts)
{
    std::vector<int32_t> out;
    size_t h = 0, i = 0;
    for (int32_t r = 0; r <= static_cast<int32_t>(a.size()); ++r) {
        for (; i < inserts.size() && inserts[i].gap == r; ++i) out.push_back(inserts[i].value);
        if (r == static_cast<int32_t>(a.size())) break;
        if (h < holes.size() && holes[h] == r) {
            ++h;
            continue;
        }
        out.push_back(a[static_cast<size_t>(r)]);
    }
    return out;
}

struct merge_case_t {
    const char* name;
    size_t len, moved;
    // Picks a hole index and an insert gap from the generator.
    int32_t (*hole)(std::mt19937&, size_t len);
    int32_t (*gap)(std::mt19937&, size_t len);
};

int32_t anywhere(std::mt19937& r, size_t len) { return static_cast<int32_t>(r() % len); }
int32_t anywhere_or_end(std::mt19937& r, size_t len) { return static_cast<int32_t>(r() % (len + 1)); }
int32_t near_start(std::mt19937& r, size_t len) { return static_cast<int32_t>(r() % std::max<size_t>(1, len / 50)); }
int32_t near_end(std::mt19937& r, size_t len) { return static_cast<int32_t>(len - 1 - r() % std::max<size_t>(1, len / 50)); }
int32_t at_end(std::mt19937&, size_t len) { return static_cast<int32_t>(len); }

const merge_case_t kCases[] = {
    {"spread", 200000, 3000, anywhere, anywhere_or_end},
    {"inserts first, holes last", 200000, 3000, near_end, near_start},
    {"holes first, inserts last", 200000, 3000, near_start, near_end},
    // Fewer: the parts meet where one's output covers much of the other's input.
    {"some inserts first, holes last", 200000, 1000, near_end, near_start},
    {"some holes first, inserts last", 200000, 1000, near_start, near_end},
    {"inserts after the end", 50000, 2000, anywhere, at_end},
    {"many", 100000, 40000, anywhere, anywhere_or_end},
    // Long enough to be rebuilt in parts side by side.
    {"long", 1500000, 20000, anywhere, anywhere_or_end},
    {"tiny", 10, 3, anywhere, anywhere_or_end},
};

TEST(OrderMerge, InPlaceEqualsAPlainRebuild)
{
    std::mt19937 rng(5);
    for (const merge_case_t& c : kCases) {
        std::vector<int32_t> a(c.len);
        for (size_t k = 0; k < a.size(); ++k) a[k] = static_cast<int32_t>(k);
        std::set<int32_t> hole_set;
        while (hole_set.size() < c.moved) hole_set.insert(c.hole(rng, c.len));
        const std::vector<int32_t> holes(hole_set.begin(), hole_set.end());
        std::vector<order_insert_t> inserts;
        for (size_t k = 0; k < c.moved; ++k)
            inserts.push_back(order_insert_t{c.gap(rng, c.len), -1 - static_cast<int32_t>(k)});
        std::stable_sort(inserts.begin(), inserts.end(),
                         [](const order_insert_t& x, const order_insert_t& y) { return x.gap < y.gap; });
        const std::vector<int32_t> expected = rebuilt_plainly(a, holes, inserts);
        ASSERT_TRUE(merge_in_place(a.data(), static_cast<int64_t>(a.size()), holes, inserts)) << c.name;
        EXPECT_EQ(a, expected) << c.name;
    }
}

}  // namespace
