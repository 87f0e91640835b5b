// Runs a harness once over each input, as libFuzzer does with -runs=0, for builds
// without libFuzzer: the sanitizer build of `make test` replays the committed corpora
// with it, so that replaying them costs no build of its own. The arguments are
// files, or directories whose files are taken in name order; none means the empty
// input alone.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

// libFuzzer never hands a harness a null pointer, not even for the empty input.
const uint8_t kNoByte = 0;

void replay(const std::vector<uint8_t>& data)
{
    LLVMFuzzerTestOneInput(data.empty() ? &kNoByte : data.data(), data.size());
}

std::vector<std::string> inputs_of(const std::string& arg)
{
    if (!std::filesystem::is_directory(arg)) return {arg};
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(arg))
        if (entry.is_regular_file()) files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> inputs;
    for (int i = 1; i < argc; ++i) {
        std::vector<std::string> more = inputs_of(argv[i]);
        inputs.insert(inputs.end(), more.begin(), more.end());
    }
    if (inputs.empty()) {
        replay({});
        std::printf("replayed the empty input\n");
        return 0;
    }
    for (const std::string& name : inputs) {
        std::ifstream f(name, std::ios::binary);
        if (!f) {
            std::fprintf(stderr, "cannot read %s\n", name.c_str());
            return 1;
        }
        std::vector<uint8_t> data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        replay(data);
    }
    std::printf("replayed %zu inputs\n", inputs.size());
    return 0;
}
