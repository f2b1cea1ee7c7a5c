/*
 * Builds tables in memory and reads them back as plain vectors that a test can compare. Keys go
 * through void_table into bytes, open_table turns these into a dictionary, and stream_keys opens a
 * stream from the dictionary's range builder and drains it. The helpers record errors as test
 * failures themselves, so callers just compare the result.
 */
#pragma once
// Helpers of the sorted-string table tests: tables written into memory.

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "obrinda/common/writer.hpp"
#include "obrinda/sstable/dictionary.hpp"
#include "obrinda/sstable/sstable_writer.hpp"

namespace obrinda::sstable::testing {

using Bytes = std::vector<std::uint8_t>;

inline Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }
inline std::string text_of(std::span<const std::uint8_t> b) {
  return std::string(b.begin(), b.end());
}

// A table of keys without values.
inline Bytes void_table(const std::vector<std::string>& keys) {
  common::VecWriter out;
  auto writer = SstableWriter::sstable_writer_new_void(out);
  for (const auto& key : keys) EXPECT_TRUE(writer.sstable_insert_key_void_value(key));
  EXPECT_TRUE(writer.sstable_writer_finish());
  return out.take();
}

// `kind` has to match how the table was written: the default fits void_table, range values need
// kRange.
inline SstableDictionary open_table(const Bytes& bytes,
                                    SstableValueKind kind = SstableValueKind::kVoid) {
  auto dict = SstableDictionary::open_sstable_dictionary_from_bytes(
      common::OwnedBytes::copy_of(bytes), kind);
  if (!dict) ADD_FAILURE() << dict.error().message;
  return std::move(*dict);
}

// Equality covers the ordinal too, so the right key at a wrong position fails a comparison.
struct StreamedKey {
  std::string key;
  std::uint64_t ordinal;
  friend bool operator==(const StreamedKey&, const StreamedKey&) = default;
};

// Advances before reading the first key. An error is recorded and ends the loop, and the keys read
// until then are returned.
inline std::vector<StreamedKey> drain(SstableStreamer& stream) {
  std::vector<StreamedKey> keys;
  while (true) {
    auto more = stream.sstable_streamer_advance();
    EXPECT_TRUE(more.has_value()) << (more ? "" : more.error().message);
    if (!more || !*more) break;
    keys.push_back({text_of(stream.key()), stream.key_ordinal()});
  }
  return keys;
}

inline std::vector<StreamedKey> stream_keys(const SstableStreamerBuilder& builder) {
  auto stream = builder.sstable_dictionary_open_range_stream();
  EXPECT_TRUE(stream.has_value()) << (stream ? "" : stream.error().message);
  // The failure is already recorded, so a test that expects no keys still fails.
  if (!stream) return {};
  return drain(*stream);
}

// Low byte first: 0x01020304 appends 04 03 02 01.
inline void put_u32(Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
inline void put_u64(Bytes& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace obrinda::sstable::testing
