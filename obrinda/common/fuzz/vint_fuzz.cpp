// Every VInt reader over arbitrary bytes: no read past the input, values re-encode to what
// they decoded from, and the cursor only moves forward.

#include "obrinda/common/fuzz/fuzz_support.hpp"
#include "obrinda/common/utf8.hpp"
#include "obrinda/common/vint.hpp"

using namespace obrinda::common;

namespace {

// The cursor must end empty, so the reader has to use every byte the writer produced for v.
std::uint64_t round_trip(std::uint64_t v) {
  std::vector<std::uint8_t> bytes;
  write_vint_bytes(v, bytes);
  ByteCursor cursor = bytes;
  auto back = read_vint(cursor);
  FUZZ_CHECK(back.has_value() && cursor.empty());
  return *back;
}

}  // namespace

// Each section starts again from the whole input, so a reader that stops early hides nothing from
// the next one.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ByteCursor input(data, size);

  // 64-bit VInts one after another until the bytes end or a read fails.
  ByteCursor cursor = input;
  while (!cursor.empty()) {
    std::size_t before = cursor.size();
    auto v = read_vint(cursor);
    // Holds for failed reads too; this strict shrinking is what ends the loop.
    FUZZ_CHECK(cursor.size() < before);
    if (!v) {
      // A 64-bit read that fails must have used up the input.
      FUZZ_CHECK(cursor.empty());
      break;
    }
    // Compares values rather than bytes, so the length of the encoding in the input does not
    // matter.
    FUZZ_CHECK(round_trip(*v) == *v);
  }

  // 32-bit reads at every offset.
  for (std::size_t at = 0; at < size; ++at) {
    auto read = vint_read_u32_front(input.subspan(at));
    // A VInt byte carries 7 bits, so 32 bits need at most 5 bytes.
    if (read) FUZZ_CHECK(read->len >= 1 && read->len <= 5 && read->len <= size - at);
    ByteCursor c32 = input.subspan(at);
    auto value = vint_read_u32_checked(c32);
    // The two 32-bit readers must agree on success, on the value and on the bytes used.
    FUZZ_CHECK(value.has_value() == read.has_value());
    if (value) FUZZ_CHECK(*value == read->value && c32.size() == size - at - read->len);
  }

  cursor = input;
  if (auto v = read_vint_u128(cursor)) {
    std::vector<std::uint8_t> bytes;
    vint_encode_u128(*v, bytes);
    ByteCursor again = bytes;
    FUZZ_CHECK(*read_vint_u128(again) == *v);
  }

  cursor = input;
  if (auto bytes = read_vint_len_prefixed_bytes(cursor)) {
    FUZZ_CHECK(bytes->size() <= size);
    // Strictly less, because the length prefix itself takes at least one byte.
    FUZZ_CHECK(cursor.size() + bytes->size() < size);
  }

  cursor = input;
  if (auto text = read_vint_len_prefixed_text(cursor)) {
    FUZZ_CHECK(is_valid_utf8({reinterpret_cast<const std::uint8_t*>(text->data()), text->size()}));
  }

  cursor = input;
  // Each item takes at least one byte, so a larger count than the input size cannot be real.
  if (auto list = read_vint_list(cursor)) FUZZ_CHECK(list->size() <= size);

  OwnedBytes owned = OwnedBytes::copy_of(input);
  while (!owned.empty()) {
    std::size_t before = owned.size();
    auto v = read_vint_from_owned_bytes(owned);
    FUZZ_CHECK(owned.size() < before);
    if (!v) break;
  }
  return 0;
}

std::vector<std::vector<std::uint8_t>> FuzzSeeds() {
  std::vector<std::vector<std::uint8_t>> seeds;
  // Edges of the encoded length: 127 is the last value in one byte, 16383 the last in two.
  const std::uint64_t values[] = {0, 1, 127, 128, 300, 16383, 16384, 0xFFFFFFFF,
                                  1ull << 35, 1ull << 63, ~0ull};
  std::vector<std::uint8_t> all;
  for (std::uint64_t v : values) {
    std::vector<std::uint8_t> one;
    write_vint_bytes(v, one);
    seeds.push_back(one);
    write_vint_bytes(v, all);
  }
  seeds.push_back(all);

  std::vector<std::uint8_t> prefixed;
  const std::uint8_t text[] = {'h', 0xC3, 0xA9, 'l', 'l', 'o'};
  // The prefix counts bytes, not characters: 6 here, as the second character takes two bytes.
  write_vint_len_prefixed_bytes(text, prefixed);
  seeds.push_back(prefixed);

  VecWriter list;
  const std::uint64_t items[] = {5, 1000, 1ull << 40};
  (void)write_vint_list(items, list);
  seeds.push_back(list.take());

  std::vector<std::uint8_t> wide;
  // The largest 128-bit value, which gives the longest encoding.
  vint_encode_u128(~u128{0}, wide);
  seeds.push_back(wide);
  return seeds;
}
