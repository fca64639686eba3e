// Replay program of a fuzz harness outside libFuzzer: runs LLVMFuzzerTestOneInput once on every
// file named on the command line or found (not recursively) in a named folder, in name order.
// A harness's checks abort on a fault, so a regressed input fails the run; a missing or empty
// folder fails it too, so that a moved corpus cannot pass by replaying nothing.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" [[gnu::weak]] int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

std::vector<std::filesystem::path> inputsOf(const std::filesystem::path& arg) {
    std::vector<std::filesystem::path> files;
    if (std::filesystem::is_directory(arg)) {
        for (const auto& entry : std::filesystem::directory_iterator(arg)) {
            if (entry.is_regular_file()) {
                files.push_back(entry.path());
            }
        }
        std::sort(files.begin(), files.end());
    } else if (std::filesystem::is_regular_file(arg)) {
        files.push_back(arg);
    }
    return files;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <input file or folder>...\n", argv[0]);
        return 2;
    }
    // A harness may re-point the standard streams at its start (to silence the code under test);
    // this program's own lines go to the error descriptor as it was.
    std::FILE* log = fdopen(dup(2), "w");
    if (log == nullptr) {
        log = stderr;
    }
    if (LLVMFuzzerInitialize != nullptr) {
        LLVMFuzzerInitialize(&argc, &argv);
    }
    size_t replayed = 0;
    for (int i = 1; i < argc; ++i) {
        const std::vector<std::filesystem::path> files = inputsOf(argv[i]);
        if (files.empty()) {
            std::fprintf(log, "%s: no inputs in %s\n", argv[0], argv[i]);
            return 1;
        }
        for (const auto& file : files) {
            std::ifstream in(file, std::ios::binary);
            const std::vector<uint8_t> data{std::istreambuf_iterator<char>(in),
                                            std::istreambuf_iterator<char>()};
            if (!in.eof() && in.fail()) {
                std::fprintf(log, "%s: cannot read %s\n", argv[0], file.c_str());
                return 1;
            }
            // Announced first, so that the input of a failing run is the last name printed.
            std::fprintf(log, "replaying %s (%zu bytes)\n", file.c_str(), data.size());
            std::fflush(log);
            LLVMFuzzerTestOneInput(data.data(), data.size());
            ++replayed;
        }
    }
    std::fprintf(log, "%zu inputs replayed\n", replayed);
    return 0;
}
