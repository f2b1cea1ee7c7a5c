// Opens arbitrary bytes as a term dictionary section: an error, or a dictionary whose keys
// stream and look up without a crash (a damaged FST may stream keys out of order).

#include "obrinda/common/fuzz/fuzz_support.hpp"
#include "obrinda/termdict/term_dictionary.hpp"

using namespace obrinda;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto dictionary = termdict::TermDictionary::open(
      common::file_slice_from_bytes(common::OwnedBytes::copy_of({data, size})));
  if (!dictionary) return 0;
  auto stream = dictionary->stream();
  if (!stream) return 0;
  for (int i = 0; i < 1000; ++i) {
    auto more = stream->advance();
    if (!more || !*more) break;
    std::vector<std::uint8_t> key(stream->key().begin(), stream->key().end());
    auto ordinal = dictionary->term_ord(key);
    if (ordinal && *ordinal) {
      auto info = dictionary->term_info_from_ord(**ordinal);
      if (info) (void)dictionary->get(key);
    }
  }
  return 0;
}

std::vector<std::vector<std::uint8_t>> FuzzSeeds() {
  std::vector<std::vector<std::uint8_t>> seeds;
  for (int n : {0, 2, 5}) {
    common::VecWriter out;
    termdict::TermInfoStoreWriter store;
    auto builder = fst::TermDictionaryBuilder::create(out, store);
    FUZZ_CHECK(builder.has_value());
    for (int i = 0; i < n; ++i) {
      std::string key = "key" + std::to_string(i);
      FUZZ_CHECK(builder->insert_term(key));
      FUZZ_CHECK(store.write_term_info({1, std::uint64_t(i), std::uint64_t(i + 1), 0, 0}));
    }
    FUZZ_CHECK(builder->finish());
    out.bytes().insert(out.bytes().end(), {1, 0, 0, 0});
    seeds.push_back(out.take());
  }
  return seeds;
}
