// Differential patch benchmark: for each image pair, our engine (with the budgets a
// device of that image size would have), bsdiff and xdelta3 -9 side by side, each
// in a child process of its own so that its peak memory is its own, and the size
// of xz -9e of the new image for scale.
//
// usage: diff_bench PAIRS_FILE WORK_DIR   (PAIRS_FILE: "label old new" per line)
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "diffengine/engine_state.h"
#include "ota/diff_config.h"

namespace {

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

// Runs `child` in a forked process; its exit status 0 means success.
template <typename Child>
run_t measure(Child child)
{
    run_t r;
    fflush(stdout);
    const double start = now();
    pid_t pid = fork();
    if (pid == 0) _exit(child());
    int status = 0;
    struct rusage ru;
    if (pid < 0 || wait4(pid, &status, 0, &ru) != pid) return r;
    r.seconds = now() - start;
    r.peak_mib = static_cast<double>(ru.ru_maxrss) / 1024.0;
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return r;
}

int run_program(const std::vector<std::string>& argv, const std::string& out_file)
{
    if (!out_file.empty()) {
        FILE* f = freopen(out_file.c_str(), "wb", stdout);
        if (!f) return 127;
    }
    if (freopen("/dev/null", "w", stderr) == nullptr) return 127;
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    return 127;
}

run_t run_tool(const std::vector<std::string>& argv, const std::string& result, bool to_stdout)
{
    run_t r = measure([&] { return run_program(argv, to_stdout ? result : ""); });
    r.size = file_size(result);
    r.ok = r.ok && r.size >= 0;
    return r;
}

// The budgets of a device for an image of n bytes: about 64 pieces, a few per entry.
diff_param_t budgets(long long n)
{
    diff_param_t p;
    int flash_kb = 4;
    while (static_cast<long long>(flash_kb) * 1024 * 100 < n) flash_kb *= 2;
    p.flash_buf = flash_kb;
    p.ram_buf = 8 * flash_kb + 16;
    p.flash_sector = 4096;
    p.diff_mode = "010";
    p.double_control = 1;
    return p;
}

run_t run_ours(const std::string& old_path, const std::string& new_path, const std::string& out, const diff_param_t& p)
{
    run_t r = measure([&] {
        if (!freopen("/dev/null", "w", stdout)) return 127;
        DiffConfig cfg;
        cfg.initFromPackage(p);
        std::string out_path = out;
        return cfg.diffFiles(old_path, new_path, out_path).ok() ? 0 : 1;
    });
    r.size = file_size(out);
    r.ok = r.ok && r.size >= 0;
    return r;
}

std::string cell(const run_t& r)
{
    char buf[64];
    if (!r.ok) return "   failed                 ";
    snprintf(buf, sizeof(buf), "%9lld %7.2fs %6.1fM", r.size, r.seconds, r.peak_mib);
    return buf;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: %s PAIRS_FILE WORK_DIR\n", argv[0]);
        return 2;
    }
    std::ifstream pairs(argv[1]);
    const std::string work = argv[2];
    printf("%-15s %9s %9s | %-26s | %-26s | %-26s | %9s\n", "pair", "old", "new", "ours: patch time peak",
           "bsdiff: patch time peak", "xdelta3 -9: patch time peak", "xz -9e");
    std::string line;
    while (std::getline(pairs, line)) {
        std::istringstream in(line);
        std::string label, old_path, new_path;
        if (!(in >> label >> old_path >> new_path)) continue;
        const long long old_len = file_size(old_path), new_len = file_size(new_path);
        const std::string base = work + "/" + label;
        const diff_param_t p = budgets(std::max(old_len, new_len));
        run_t ours = run_ours(old_path, new_path, base + ".zvdiff", p);
        run_t bs = run_tool({"bsdiff", old_path, new_path, base + ".bsdiff"}, base + ".bsdiff", false);
        run_t xd = run_tool({"xdelta3", "-9", "-f", "-e", "-s", old_path, new_path, base + ".xd3"}, base + ".xd3", false);
        run_t xz = run_tool({"xz", "-9e", "-c", new_path}, base + ".xz", true);
        printf("%-15s %9lld %9lld | %s | %s | %s | %9lld\n", label.c_str(), old_len, new_len, cell(ours).c_str(),
               cell(bs).c_str(), cell(xd).c_str(), xz.ok ? xz.size : -1LL);
        fflush(stdout);
    }
    printf("ours: flash_buf 4 KB doubling until the image has at most 100 pieces, ram_buf 8 x flash_buf + 16 KB, "
           "sector 4096, diff_mode 010 (the patch is verified), double_control 1\n");
    return 0;
}
