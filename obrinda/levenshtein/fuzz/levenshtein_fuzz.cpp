// Builds a Levenshtein automaton for a random query and checks its answer for a random key
// against the edit-distance computation over code points.

#include <string>

#include "obrinda/common/fuzz/fuzz_support.hpp"
#include "obrinda/levenshtein/levenshtein_dfa.hpp"

using namespace obrinda;

namespace {

// A key that does not decode must be rejected, even in prefix form when its valid beginning would
// match, since the automaton dies on the bad byte or ends inside a cut sequence.
bool expected_match(std::string_view query, std::string_view key, std::uint8_t distance, bool transposition,
                    bool prefix) {
  const auto q = levenshtein::decode_utf8(query);
  const auto k = levenshtein::decode_utf8(key);
  if (!q || !k) return false;
  if (!prefix) return levenshtein::edit_distance(*q, *k, transposition) <= distance;
  // Length 0 counts: the empty prefix is as far away as the query is long, so a two-character
  // query at distance 2 matches every valid key.
  for (std::size_t len = 0; len <= k->size(); ++len) {
    if (levenshtein::edit_distance(*q, std::u32string_view(*k).substr(0, len), transposition) <= distance) return true;
  }
  return false;
}

}  // namespace

// The length byte counts bytes, not characters: "日本語" stores 9. Flags 0x0E decode to distance 2
// with transposition and prefix both on.
std::vector<std::vector<std::uint8_t>> FuzzSeeds() {
  auto seed = [](std::uint8_t flags, std::string query, std::string key) {
    std::vector<std::uint8_t> out{flags, static_cast<std::uint8_t>(query.size())};
    out.insert(out.end(), query.begin(), query.end());
    out.insert(out.end(), key.begin(), key.end());
    return out;
  };
  return {seed(0x05, "form", "from"), seed(0x0E, "docu", "dacuments"), seed(0x02, "日本語", "日本"),
          seed(0x06, "naïve", "naive")};
}

// Input: flags (distance = bits 0-1 mod 3, bit 2 transposition, bit 3 prefix), query length,
// query bytes, then the key.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput in(data, size);
  const std::uint8_t flags = in.byte();
  // The value 3 wraps to 0, which keeps the distance within the limit the builder asserts.
  const auto distance = static_cast<std::uint8_t>((flags & 3) % 3);
  const bool transposition = (flags & 4) != 0;
  const bool prefix = (flags & 8) != 0;
  // At most 23 bytes, far below kMaxQueryChars, so invalid UTF-8 is the one reason left for a
  // refused query. The has_value comparison below depends on that.
  const std::size_t query_len = in.byte() % 24;
  const auto query_bytes = in.take(query_len);
  const auto key_bytes = in.take(48);
  const std::string query(query_bytes.begin(), query_bytes.end());
  const std::string key(key_bytes.begin(), key_bytes.end());

  const levenshtein::LevenshteinAutomatonBuilder builder(distance, transposition);
  const auto dfa = prefix ? builder.build_prefix_dfa(query) : builder.build_dfa(query);
  FUZZ_CHECK(dfa.has_value() == levenshtein::decode_utf8(query).has_value());
  if (!dfa) return 0;
  // One full row per state keeps every lookup by state * 256 + byte inside the table.
  FUZZ_CHECK(dfa->transitions.size() == std::size_t{dfa->state_count()} * 256);
  FUZZ_CHECK(dfa->accepts(key) == expected_match(query, key, distance, transposition, prefix));
  return 0;
}
