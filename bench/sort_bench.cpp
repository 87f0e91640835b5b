// Suffix sorting benchmark: our suffix sorter (which sorts its seed groups on the
// engine's threads) beside libdivsufsort (on one thread) on every image of the patch
// benchmark, the shortest of a few runs each, and a check that both give the same
// array.
//
// usage: sort_bench PAIRS_FILE   (PAIRS_FILE as for diff_bench)
#include <divsufsort.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "diffengine/suffix_array.h"

namespace {

// Rounds per image. Only each sorter's shortest time counts, so delays from the machine's other
// work drop out.
constexpr int kRounds = 5;

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s PAIRS_FILE\n", argv[0]);
        return 2;
    }
    std::ifstream pairs(argv[1]);
    // The set drops paths that appear in more than one pair, such as an old image shared by
    // several pairs. order keeps the sequence in which each path was first seen, which sets the
    // order of the table.
    std::set<std::string> images;
    std::vector<std::string> order;
    std::string line;
    while (std::getline(pairs, line)) {
        std::istringstream in(line);
        std::string label, old_path, new_path;
        // Lines with fewer than three fields are skipped. The budget fields after the paths are
        // not used here.
        if (!(in >> label >> old_path >> new_path)) continue;
        for (const std::string& p : {old_path, new_path})
            if (images.insert(p).second) order.push_back(p);
    }
    printf("%-44s %9s | %9s %9s | %5s | %s\n", "image", "bytes", "ours", "divsufsort", "ratio", "array");
    double log_ratio = 0;
    int counted = 0, differing = 0;
    for (const std::string& path : order) {
        std::ifstream in(path, std::ios::binary);
        const std::vector<uint8_t> text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const int32_t n = static_cast<int32_t>(text.size());
        // A path that can't be opened reads as empty, so unreadable and empty images are both
        // skipped. They never reach the ratio or the geometric mean.
        if (n == 0) continue;
        std::vector<int32_t> ours(static_cast<size_t>(n)), peer(static_cast<size_t>(n));
        // 1e9 seconds is above any real run, so the first round always replaces it.
        double best_ours = 1e9, best_peer = 1e9;
        // The two sorters take turns within each round, so both run under much the same
        // conditions.
        for (int round = 0; round < kRounds; ++round) {
            auto start = std::chrono::steady_clock::now();
            suffix_array_build(text.data(), ours.data(), n);
            best_ours = std::min(best_ours, seconds_since(start));
            start = std::chrono::steady_clock::now();
            divsufsort(text.data(), peer.data(), n);
            best_peer = std::min(best_peer, seconds_since(start));
        }
        // Only the arrays from the last round are compared. Any difference makes the exit status
        // 1.
        const bool same = ours == peer;
        differing += !same;
        const double ratio = best_ours / best_peer;
        // The logs are summed so that the summary is a geometric mean: ratios of 0.5 and 2.0 give
        // exp((ln 0.5 + ln 2) / 2) = 1.00.
        log_ratio += std::log(ratio);
        ++counted;
        printf("%-44s %9d | %8.2fms %8.2fms | %5.2f | %s\n", path.c_str(), n, best_ours * 1e3, best_peer * 1e3, ratio,
               same ? "same" : "DIFFERENT");
    }
    if (counted > 0)
        printf("geometric mean of ours / libdivsufsort over %d images: %.2f\n", counted, std::exp(log_ratio / counted));
    return differing == 0 ? 0 : 1;
}
