// Opens arbitrary bytes as a sorted-string table and reads it every way the engine does:
// full and bounded range streams, limits, key lookups and ordinals. Damaged tables must be
// refused or end their streams with an error, never read outside the bytes. A second mode
// writes keys taken from the input and reads them back.

#include <algorithm>
#include <cstring>
#include <set>
#include <string>

#include "obrinda/common/fuzz/fuzz_support.hpp"
#include "obrinda/sstable/dictionary.hpp"
#include "obrinda/sstable/sstable_writer.hpp"
#include "obrinda/sstable/internal/varint.hpp"

using namespace obrinda;
using namespace obrinda::sstable;
using obrinda::fuzz::FuzzInput;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Cap on the keys read by one drain, so that a small input that unpacks into very many keys still
// ends soon.
constexpr int kMaxKeys = 20000;

// kind modulo 3 picks the bound: 0 sets none, 1 includes the key, 2 excludes it.
void set_bound(SstableStreamerBuilder& builder, std::uint8_t kind, const Bytes& key, bool lower) {
  const bool included = kind % 3 == 1;
  if (kind % 3 == 0) return;
  if (lower && included) builder.key_range_set_lower_inclusive(key);
  if (lower && !included) builder.key_range_set_lower_exclusive(key);
  if (!lower && included) builder.key_range_set_upper_inclusive(key);
  if (!lower && !included) builder.key_range_set_upper_exclusive(key);
}

// Streams the builder's range; gives the keys read (the stream checks its own bounds).
std::vector<Bytes> drain(const SstableStreamerBuilder& builder, bool ranges) {
  std::vector<Bytes> keys;
  auto stream = builder.sstable_dictionary_open_range_stream();
  // A table may open and still refuse a stream; that counts as an empty result here.
  if (!stream) return keys;
  std::optional<std::uint64_t> previous;
  for (int i = 0; i < kMaxKeys; ++i) {
    auto more = stream->sstable_streamer_advance();
    if (!more || !*more) {
      // After an end or an error alike, one more call must succeed with false.
      auto again = stream->sstable_streamer_advance();
      FUZZ_CHECK(again && !*again);
      break;
    }
    // Ordinals must rise from key to key, but need not start at 0, since a lower bound can skip
    // keys.
    if (previous) FUZZ_CHECK(stream->key_ordinal() > *previous);
    previous = stream->key_ordinal();
    if (ranges) (void)stream->range_value();
    keys.emplace_back(stream->key().begin(), stream->key().end());
  }
  return keys;
}

void read_table(FuzzInput& in) {
  // The fields are taken in the order in which FuzzSeeds writes them: flags, both bounds with
  // their lengths, the limit, then the table as the rest. The modulo keeps a requested bound
  // length between 0 and 16.
  const std::uint8_t flags = in.byte();
  const bool ranges = flags & 1;
  const Bytes lower = in.take(in.byte() % 17);
  const Bytes upper = in.take(in.byte() % 17);
  const std::uint8_t limit = in.byte();
  const Bytes table(in.data(), in.data() + in.remaining());

  auto dict = SstableDictionary::open_sstable_dictionary_from_bytes(
      common::OwnedBytes::copy_of(table),
      ranges ? SstableValueKind::kRange : SstableValueKind::kVoid);
  if (!dict) {
    // A refusal is a valid outcome as long as it carries a message.
    FUZZ_CHECK(!dict.error().message.empty());
    return;
  }
  const std::vector<Bytes> all = drain(dict->range(), ranges);

  SstableStreamerBuilder bounded = dict->range();
  // The two kinds share bits of flags. Flags of 21 give 10 for the lower bound, which is 1 modulo
  // 3 and so inclusive, and 2 for the upper one, which is exclusive.
  set_bound(bounded, flags >> 1, lower, true);
  set_bound(bounded, flags >> 3, upper, false);
  // 255 stands for no limit, so limits of 0 to 254 can be tried.
  if (limit != 0xFF) bounded.key_range_set_limit(limit);
  (void)drain(bounded, ranges);

  Bytes key;
  // Results are ignored, since a damaged table may contradict itself; the lookups just have to
  // return. The last one below uses the key count from the footer, which may be far larger than
  // the real number of keys.
  for (std::size_t i = 0; i < all.size() && i < 64; ++i) {
    auto ord = dict->term_ord(all[i]);
    if (ord && *ord) (void)dict->ord_to_term(**ord, key);
    (void)dict->ord_to_term(i, key);
  }
  (void)dict->term_ord(lower);
  (void)dict->ord_to_term(dict->num_terms() == 0 ? 0 : dict->num_terms() - 1, key);
}

// Keys cut from the input at 0xFF bytes, written as a table of ranges and read back.
void write_and_read(FuzzInput& in) {
  // The set gives the writer distinct keys in ascending byte order, whatever order the input had.
  // Bytes after the last 0xFF do not form a key and are dropped.
  std::set<Bytes> keys;
  Bytes current;
  while (!in.empty() && keys.size() < 3000) {
    const std::uint8_t b = in.byte();
    if (b == 0xFF) {
      keys.insert(current);
      current.clear();
    } else {
      current.push_back(b);
      // Long keys repeat the input to pass the block and compression thresholds.
      if (b == 0xFE && current.size() < 10000) {
        // The byte b is already in the key, so b followed by 0xFE grows to 2 + 3000 = 3002 bytes.
        // The filler is the number of keys so far, modulo 256.
        current.insert(current.end(), 3000, static_cast<std::uint8_t>(keys.size()));
      }
    }
  }
  common::VecWriter out;
  auto writer = SstableWriter::sstable_writer_new(out);
  std::uint64_t boundary = 0;
  for (const Bytes& key : keys) {
    // Ranges touch: each starts where the one before ended and is as long as its key. The keys ab
    // and abc get 0..2 and 2..5, and an empty key gets an empty range.
    FUZZ_CHECK(writer.sstable_insert_key_with_range_value(key, boundary, boundary + key.size()));
    boundary += key.size();
  }
  FUZZ_CHECK(writer.sstable_writer_finish());

  auto dict = SstableDictionary::open_sstable_dictionary_from_bytes(common::OwnedBytes(out.take()),
                                                                    SstableValueKind::kRange);
  FUZZ_CHECK(dict.has_value());
  FUZZ_CHECK(dict->num_terms() == keys.size());
  auto stream = dict->range().sstable_dictionary_open_range_stream();
  FUZZ_CHECK(stream.has_value());
  std::uint64_t ordinal = 0;
  // The second pass rebuilds the same boundaries from the key lengths, so the expected ranges need
  // not be stored.
  boundary = 0;
  for (const Bytes& key : keys) {
    FUZZ_CHECK(*stream->sstable_streamer_advance());
    FUZZ_CHECK(std::equal(key.begin(), key.end(), stream->key().begin(), stream->key().end()));
    FUZZ_CHECK(stream->key_ordinal() == ordinal);
    FUZZ_CHECK(stream->range_value() == (ByteRange{boundary, boundary + key.size()}));
    // Spaces the lookups out to at most 32 in a table: 3000 keys give a step of 1 + 93 = 94, and
    // fewer than 32 keys are all looked up. A lookup opens its own reader and leaves the stream
    // where it is.
    if (ordinal % (1 + keys.size() / 32) == 0) {
      auto ord = dict->term_ord(key);
      FUZZ_CHECK(ord && *ord == ordinal);
    }
    boundary += key.size();
    ++ordinal;
  }
  FUZZ_CHECK(*stream->sstable_streamer_advance() == false);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  // The first byte picks the mode and is used up before either one starts: a remainder of 3 writes
  // a table, the other three read one.
  if (in.byte() % 4 == 3) {
    write_and_read(in);
  } else {
    read_table(in);
  }
  return 0;
}

std::vector<std::vector<std::uint8_t>> FuzzSeeds() {
  auto seed = [](std::uint8_t flags, const std::string& lower, const std::string& upper,
                 const Bytes& table) {
    // The leading 0 selects reading. Bounds must stay at 16 bytes or less, or read_table would
    // reduce their length and take the rest for the next fields.
    Bytes s = {0, flags, static_cast<std::uint8_t>(lower.size())};
    s.insert(s.end(), lower.begin(), lower.end());
    s.push_back(static_cast<std::uint8_t>(upper.size()));
    s.insert(s.end(), upper.begin(), upper.end());
    s.push_back(3);  // limit
    s.insert(s.end(), table.begin(), table.end());
    return s;
  };
  auto void_table = [](int n, int width) {
    common::VecWriter out;
    auto writer = SstableWriter::sstable_writer_new_void(out);
    for (int i = 0; i < n; ++i) {
      // The numbers keep seven digits for the counts used below, so the keys ascend as the writer
      // gets them. Padding makes 1000007b of the second key at width 8, which the bound 1000007
      // sorts just before.
      std::string key = std::to_string(1000000 + i * 7);
      key.resize(static_cast<std::size_t>(width), static_cast<char>('a' + i % 26));
      (void)writer.sstable_insert_key_void_value(key);
    }
    (void)writer.sstable_writer_finish();
    return out.take();
  };
  common::VecWriter ranges;
  {
    auto writer = SstableWriter::sstable_writer_new(ranges);
    (void)writer.sstable_insert_key_with_range_value("a", 0, 10);
    (void)writer.sstable_insert_key_with_range_value("abc", 10, 25);
    (void)writer.sstable_insert_key_with_range_value("b", 25, 300);
    (void)writer.sstable_writer_finish();
  }
  Bytes write_mode = {3};
  for (const char* k : {"x", "ab", "abc", "b\xFE", "", "zz"}) {
    write_mode.insert(write_mode.end(), k, k + std::strlen(k));
    // Each key is closed by 0xFF, so the empty string in the list adds this byte alone and becomes
    // an empty key.
    write_mode.push_back(0xFF);
  }
  // Flags choose the bounds: 2 includes the lower key, 4 excludes it, and 2 | 8 excludes the lower
  // one and includes the upper one.
  return {
      seed(0, "", "", void_table(0, 8)),
      seed(2, "1000007", "", void_table(3, 8)),
      seed(1 | 4 | 16, "ab", "b", ranges.take()),
      seed(2 | 8, "1000700", "1001400", void_table(900, 12)),  // several blocks
      seed(4, "1000350", "", void_table(300, 40)),             // compressed blocks
      write_mode,
  };
}
