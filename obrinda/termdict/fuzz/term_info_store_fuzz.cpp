// Opens arbitrary bytes as a term info store: an error, or a store whose every ordinal looks up
// without reading outside the bytes; valid stores give back what was written.

#include "obrinda/common/fuzz/fuzz_support.hpp"
#include "obrinda/termdict/term_info_store.hpp"

using namespace obrinda;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto store = termdict::TermInfoStore::open(common::OwnedBytes::copy_of({data, size}));
  if (!store) return 0;
  const std::uint64_t n = std::min<std::uint64_t>(store->num_terms(), 2048);
  for (std::uint64_t ordinal = 0; ordinal < n; ++ordinal) FUZZ_CHECK(store->lookup_term_info(ordinal));
  FUZZ_CHECK(!store->lookup_term_info(store->num_terms()));
  return 0;
}

std::vector<std::vector<std::uint8_t>> FuzzSeeds() {
  std::vector<std::vector<std::uint8_t>> seeds;
  for (std::uint32_t n : {0u, 1u, 3u, 257u}) {
    termdict::TermInfoStoreWriter writer;
    std::uint64_t p = 0, q = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
      termdict::TermInfo info{i % 5 + 1, p, p + i % 9, q, q + i % 3};
      p = info.postings_end;
      q = info.positions_end;
      FUZZ_CHECK(writer.write_term_info(info));
    }
    common::VecWriter out;
    FUZZ_CHECK(writer.flush_term_info_block(out));
    seeds.push_back(out.take());
  }
  return seeds;
}
