// Differential patch benchmark: for each image pair, our generation (the engine alone
// in a process of its own, diff_engine_run, with the budgets a device of that image
// size would have) beside bsdiff, each started as a program of its own so that its
// time and peak memory are its own; the sizes of xdelta3 -9 and xz -9e for scale.
// Each program runs several times, in turns, and its shortest time counts: what the
// machine's other work adds falls away, and both see the same conditions. Our patch
// is checked against the reference set made by the engine before it was sped up.
//
// usage: diff_bench PAIRS_FILE REFERENCE_FILE ENGINE_RUNNER WORK_DIR
//   PAIRS_FILE: "label old new flash_buf_kb ram_buf_kb" per line
//   REFERENCE_FILE: "label old_sha256 new_sha256 flash_kb ram_kb patch_sha256" per line
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "security/crypto_types.h"
#include "security/digest.h"

namespace {

constexpr int kRounds = 3;

struct run_t {
    bool ok = false;
    long long size = 0;   // patch or compressed size in bytes
    double seconds = 0;
    double peak_mib = 0;
};

double now()
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
}

long long file_size(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

std::string sha256_of(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return "";
    DigestStream digest(DIGEST_SHA256);
    std::vector<char> buf(1 << 16);
    while (in) {
        in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        digest.update(reinterpret_cast<const uint8_t*>(buf.data()), static_cast<size_t>(in.gcount()));
    }
    uint8_t md[MAX_DIGEST_SIZE];
    unsigned int len = digest.finish(md);
    std::string hex;
    char two[3];
    for (unsigned int i = 0; i < len; ++i) {
        snprintf(two, sizeof(two), "%02x", md[i]);
        hex += two;
    }
    return hex;
}

// Runs a program with its standard output to out_file (or /dev/null); its time and
// peak memory, and whether it ended with status 0.
run_t run_program(const std::vector<std::string>& argv, const std::string& out_file)
{
    run_t r;
    fflush(stdout);
    const double start = now();
    pid_t pid = fork();
    if (pid == 0) {
        if (!freopen(out_file.empty() ? "/dev/null" : out_file.c_str(), "wb", stdout)) _exit(127);
        if (!freopen("/dev/null", "w", stderr)) _exit(127);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    struct rusage ru;
    if (pid < 0 || wait4(pid, &status, 0, &ru) != pid) return r;
    r.seconds = now() - start;
    r.peak_mib = static_cast<double>(ru.ru_maxrss) / 1024.0;
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return r;
}

// The best of several runs: the shortest time, the largest peak.
void keep_best(run_t* best, const run_t& r, const std::string& result)
{
    run_t here = r;
    here.size = file_size(result);
    here.ok = here.ok && here.size >= 0;
    if (!here.ok) {
        *best = here;
        return;
    }
    if (!best->ok) {
        *best = here;
        return;
    }
    best->seconds = std::min(best->seconds, here.seconds);
    best->peak_mib = std::max(best->peak_mib, here.peak_mib);
}

std::string cell(const run_t& r)
{
    char buf[64];
    if (!r.ok) return "   failed                 ";
    snprintf(buf, sizeof(buf), "%9lld %7.3fs %6.1fM", r.size, r.seconds, r.peak_mib);
    return buf;
}

struct reference_t {
    std::string old_sha, new_sha, flash_kb, ram_kb, patch_sha;
};

std::map<std::string, reference_t> read_references(const std::string& path)
{
    std::map<std::string, reference_t> refs;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string label;
        reference_t r;
        if (fields >> label >> r.old_sha >> r.new_sha >> r.flash_kb >> r.ram_kb >> r.patch_sha) refs[label] = r;
    }
    return refs;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        fprintf(stderr, "usage: %s PAIRS_FILE REFERENCE_FILE ENGINE_RUNNER WORK_DIR\n", argv[0]);
        return 2;
    }
    std::ifstream pairs(argv[1]);
    const std::map<std::string, reference_t> refs = read_references(argv[2]);
    const std::string runner = argv[3];
    const std::string work = argv[4];
    printf("%-15s %9s | %-26s | %-26s | %5s %5s | %9s %9s | %s\n", "pair", "new", "ours: patch time peak",
           "bsdiff: patch time peak", "time", "peak", "xdelta3", "xz -9e", "patch");
    std::string line;
    double log_time = 0, log_peak = 0;
    int counted = 0, identical = 0, checked = 0;
    while (std::getline(pairs, line)) {
        std::istringstream in(line);
        std::string label, old_path, new_path, flash_kb, ram_kb;
        if (!(in >> label >> old_path >> new_path >> flash_kb >> ram_kb)) continue;
        const std::string base = work + "/" + label;
        const std::string ours_out = base + ".zvdiff", bs_out = base + ".bsdiff";
        run_t ours, bs;
        for (int round = 0; round < kRounds; ++round) {
            keep_best(&ours, run_program({runner, old_path, new_path, ours_out, flash_kb, ram_kb, "4096", "010", "1"}, ""),
                      ours_out);
            keep_best(&bs, run_program({"bsdiff", old_path, new_path, bs_out}, ""), bs_out);
        }
        run_t xd = run_program({"xdelta3", "-9", "-f", "-e", "-s", old_path, new_path, base + ".xd3"}, "");
        run_t xz = run_program({"xz", "-9e", "-c", new_path}, base + ".xz");
        xd.size = file_size(base + ".xd3");
        xz.size = file_size(base + ".xz");

        std::string identity = "no reference";
        auto ref = refs.find(label);
        if (ours.ok && ref != refs.end()) {
            const reference_t& r = ref->second;
            if (r.old_sha != sha256_of(old_path) || r.new_sha != sha256_of(new_path) || r.flash_kb != flash_kb ||
                r.ram_kb != ram_kb) {
                identity = "no reference (other inputs)";
            } else {
                ++checked;
                const bool same = r.patch_sha == sha256_of(ours_out);
                identical += same;
                identity = same ? "identical" : "DIFFERENT";
            }
        }
        char ratios[32] = "    -     -";
        if (ours.ok && bs.ok && bs.seconds > 0 && bs.peak_mib > 0) {
            const double t = ours.seconds / bs.seconds, p = ours.peak_mib / bs.peak_mib;
            snprintf(ratios, sizeof(ratios), "%5.2f %5.2f", t, p);
            log_time += std::log(t);
            log_peak += std::log(p);
            ++counted;
        }
        printf("%-15s %9lld | %s | %s | %s | %9lld %9lld | %s\n", label.c_str(), file_size(new_path),
               cell(ours).c_str(), cell(bs).c_str(), ratios, xd.ok ? xd.size : -1LL, xz.ok ? xz.size : -1LL,
               identity.c_str());
        fflush(stdout);
    }
    if (counted > 0)
        printf("geometric mean of ours / bsdiff over %d pairs: time %.2f, peak memory %.2f\n", counted,
               std::exp(log_time / counted), std::exp(log_peak / counted));
    printf("patches identical to the reference set: %d of %d checked\n", identical, checked);
    printf("ours: best of %d runs of %s (the engine alone), sector 4096, diff_mode 010 (the patch is verified), "
           "double_control 1; budgets per pair as listed in the pairs file\n",
           kRounds, runner.c_str());
    return checked == identical ? 0 : 1;
}
