// The tar reader over arbitrary bytes: every entry's data is read to its end; the reader never
// gives more data than the entry's size, and stops with an entry, the end or an error.

#include <string>
#include <string_view>
#include <vector>

#include "obrinda/common/fuzz/fuzz_support.hpp"
#include "src/extensions/tar_fixture.hpp"
#include "src/extensions/internal/tar_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace nolvo::extensions;
  MemoryTarSource source(std::string_view(reinterpret_cast<const char*>(data), size));
  TarReader reader(source);
  std::vector<char> buffer(4096);
  for (int i = 0; i < 100000; ++i) {
    auto entry = reader.next();
    if (!entry || !*entry) break;
    uint64_t total = 0;
    for (;;) {
      auto n = reader.read_data(buffer);
      if (!n || *n == 0) break;
      total += *n;
      FUZZ_CHECK(total <= (*entry)->size);
    }
  }
  return 0;
}

std::vector<std::vector<uint8_t>> FuzzSeeds() {
  using namespace nolvo::extensions::testing;
  auto bytes = [](const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); };
  return {bytes(make_tar({{.name = "a/b", .data = "data"}, {.name = "d/", .type = '5'}})),
          bytes(make_tar({{.name = "long/" + std::string(120, 'n'), .data = "L", .long_name = true}})),
          bytes(make_tar({{.name = "p\xC3\xA4x", .data = "P", .pax_path = true}, {.name = "l", .data = "t", .type = '2'}}))};
}
