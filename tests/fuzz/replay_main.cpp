// Runs saved fuzz inputs through the harness without the fuzzing engine.
// Arguments: input files, or directories whose files are all replayed.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "test_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

int main(int argc, char **argv)
{
    namespace fs = std::filesystem;
    std::vector<fs::path> inputs;
    for (int i = 1; i < argc; ++i) {
        if (fs::is_regular_file(argv[i])) {
            inputs.emplace_back(argv[i]);
            continue;
        }
        if (!fs::is_directory(argv[i])) {
            std::fprintf(stderr, "%s: no such file or directory\n", argv[i]);
            return 2;
        }
        std::vector<fs::path> entries;
        for (const auto &entry : fs::directory_iterator(argv[i]))
            if (entry.is_regular_file())
                entries.push_back(entry.path());
        std::sort(entries.begin(), entries.end());
        inputs.insert(inputs.end(), entries.begin(), entries.end());
    }
    for (const auto &input : inputs) {
        // The name goes out first, so that a failing input is known.
        std::printf("%s\n", input.c_str());
        std::fflush(stdout);
        const std::vector<uint8_t> bytes = readFile(input.string());
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    }
    std::printf("%zu inputs replayed\n", inputs.size());
    return inputs.empty() ? 1 : 0;
}
