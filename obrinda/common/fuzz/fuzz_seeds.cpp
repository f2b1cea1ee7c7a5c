// Linked into every libFuzzer binary: with NOLVO_FUZZ_WRITE_SEEDS=<folder> the binary writes
// its FuzzSeeds() there as corpus files (named by a hash of their bytes) and exits, so libFuzzer
// runs start from the inputs the replay tests use.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "obrinda/common/fuzz/fuzz_support.hpp"

// The default when the fuzz file has no seeds of its own.
__attribute__((weak)) std::vector<std::vector<std::uint8_t>> FuzzSeeds() { return {}; }

namespace {

std::string seed_name(const std::vector<std::uint8_t>& bytes) {
  std::uint64_t h = 0xcbf29ce484222325ull;  // FNV-1a
  for (std::uint8_t b : bytes) h = (h ^ b) * 0x100000001b3ull;
  char name[32];
  std::snprintf(name, sizeof name, "seed-%016llx", static_cast<unsigned long long>(h));
  return name;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* dir = std::getenv("NOLVO_FUZZ_WRITE_SEEDS");
  if (dir == nullptr) return 0;
  int written = 0;
  for (const auto& seed : FuzzSeeds()) {
    std::string path = std::string(dir) + "/" + seed_name(seed);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr || std::fwrite(seed.data(), 1, seed.size(), f) != seed.size() || std::fclose(f) != 0) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      std::exit(1);
    }
    ++written;
  }
  std::fprintf(stderr, "%d seeds written to %s\n", written, dir);
  std::exit(0);
}
