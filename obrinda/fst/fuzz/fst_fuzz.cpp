// Opens arbitrary bytes as an FST and reads them every way the engine does: lookups, forward
// and backward streams with bounds, an automaton stream and a union. Nothing may read outside
// the bytes; corrupt nodes must come back as errors.

#include <algorithm>
#include <memory>
#include <string>

#include "obrinda/common/fuzz/fuzz_support.hpp"
#include "obrinda/fst/automaton.hpp"
#include "obrinda/fst/builder.hpp"
#include "obrinda/fst/fst_map.hpp"
#include "obrinda/fst/stream.hpp"
#include "obrinda/fst/internal/union.hpp"

using namespace obrinda;
using namespace obrinda::fst;

namespace {

constexpr int kMaxEntries = 200;

// Keys of one or two bytes: prunes every path after two bytes, so work stays small.
std::shared_ptr<const FstAutomaton> short_keys() {
  static const auto automaton = [] {
    std::vector<std::uint32_t> table(4 * 256, 0);
    for (int b = 0; b < 256; ++b) {
      table[1 * 256 + b] = 2;
      table[2 * 256 + b] = 3;
    }
    return std::make_shared<const LevenshteinDfaAutomaton>(
        *LevenshteinDfaAutomaton::create(1, std::move(table), {false, false, true, true}));
  }();
  return automaton;
}

void drain(const FstMap& map, StreamOptions options) {
  auto stream = FstStream::open(map, std::move(options));
  if (!stream) {
    FUZZ_CHECK(stream.error().kind == common::IoErrorKind::kInvalidData);
    return;
  }
  for (int i = 0; i < kMaxEntries; ++i) {
    auto entry = stream->next();
    if (!entry) {
      FUZZ_CHECK(entry.error().kind == common::IoErrorKind::kInvalidData);
      return;
    }
    if (!*entry) return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto map = FstMap::open(common::OwnedBytes::copy_of({data, size}));
  if (!map) {
    FUZZ_CHECK(!map.error().is_io());
    if (size < 32) FUZZ_CHECK(map.error().kind().code == FstErrorCode::kNotAnFst);
    return 0;
  }

  // Keys to look up and to bound streams with: short slices of the input itself.
  std::vector<std::string> keys = {"", "a", "ab", "b", "\xFF"};
  for (std::size_t at = 16; at + 1 < size && keys.size() < 12; at += 7) {
    std::size_t length = std::min<std::size_t>(1 + data[at - 1] % 4, size - at);
    keys.emplace_back(reinterpret_cast<const char*>(data + at), length);
  }
  for (const std::string& key : keys) {
    auto found = map->get(key);
    if (!found) FUZZ_CHECK(found.error().kind == common::IoErrorKind::kInvalidData);
  }

  for (const bool backward : {false, true}) {
    StreamOptions all;
    all.backward = backward;
    drain(*map, all);
    for (std::size_t i = 0; i + 1 < keys.size(); i += 2) {
      StreamOptions bounded;
      bounded.backward = backward;
      bounded.lower = i % 4 == 0 ? StreamBound::included(keys[i]) : StreamBound::excluded(keys[i]);
      bounded.upper =
          i % 4 == 0 ? StreamBound::excluded(keys[i + 1]) : StreamBound::included(keys[i + 1]);
      drain(*map, bounded);
    }
    StreamOptions fuzzy;
    fuzzy.backward = backward;
    fuzzy.automaton = short_keys();
    drain(*map, fuzzy);
  }

  std::vector<FstStream> streams;
  for (int i = 0; i < 2; ++i) {
    auto stream = FstStream::open(*map, StreamOptions{}.ge(keys[5 % keys.size()]));
    if (!stream) return 0;
    streams.push_back(std::move(*stream));
  }
  auto merged = FstUnion::create(std::move(streams));
  if (!merged) return 0;
  for (int i = 0; i < kMaxEntries; ++i) {
    auto entry = merged->next();
    if (!entry || !*entry) break;
    // Corrupt nodes may repeat keys, so only the shape is certain.
    FUZZ_CHECK(!(*entry)->outputs.empty());
  }
  return 0;
}

std::vector<std::vector<std::uint8_t>> FuzzSeeds() {
  const std::vector<std::vector<std::pair<std::string, std::uint64_t>>> sets = {
      {},
      {{"", 5}},
      {{"a", 0}},
      {{"ab", 0}, {"ac", 1}},
      {{"a", 5}, {"ab", 7}},
      {{"ab", 0}, {"cb", 0}},
      {{"", 1}, {"a", 2}, {"abc", 300}, {"abd", 70000}, {"b", 1ULL << 40}, {"zz", 0}},
  };
  std::vector<std::vector<std::uint8_t>> seeds;
  for (const auto& set : sets) {
    FstBuilder builder = FstBuilder::in_memory();
    for (const auto& [key, value] : set) (void)builder.insert(key, value);
    seeds.push_back(builder.finish_to_vec());
  }
  FstBuilder wide = FstBuilder::in_memory();  // a root with the 256-byte index table
  for (int i = 0; i < 40; ++i) (void)wide.insert(std::string(1, char('0' + i)) + "x", i);
  seeds.push_back(wide.finish_to_vec());
  return seeds;
}
