// `DRIVER DIR` writes the target's seeds into DIR; `DRIVER` alone (built with the target, outside
// the fuzz build) runs the target over each seed and fails on the first that traps or throws.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "fuzz/seed_driver.h"

#ifdef OX2_FUZZ_RUN_SEEDS
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
#endif

namespace {

int write_seeds(const std::string& dir) {
    mkdir(dir.c_str(), 0755);
    for (const auto& seed : ox2_fuzz::fuzz_seeds()) {
        FILE* f = std::fopen((dir + "/" + seed.name).c_str(), "wb");
        if (!f || std::fwrite(seed.bytes.data(), 1, seed.bytes.size(), f) != seed.bytes.size()) {
            std::fprintf(stderr, "cannot write %s/%s\n", dir.c_str(), seed.name.c_str());
            return 1;
        }
        std::fclose(f);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2) return write_seeds(argv[1]);
#ifdef OX2_FUZZ_RUN_SEEDS
    if (argc == 1) {
        for (const auto& seed : ox2_fuzz::fuzz_seeds()) {
            std::printf("%s\n", seed.name.c_str());
            LLVMFuzzerTestOneInput(seed.bytes.data(), seed.bytes.size());
        }
        return 0;
    }
#endif
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
}
