#pragma once
// Key-range streams over an opened table: keys in increasing order between a lower and an
// upper bound, each with its value and ordinal. Only the blocks that the bounds and the limit
// can touch are read.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "obrinda/common/io_error.hpp"
#include "obrinda/sstable/internal/block_reader.hpp"
#include "obrinda/sstable/internal/value.hpp"

namespace obrinda::sstable {

class SstableDictionary;

struct KeyBound {
  enum class Kind : std::uint8_t { kUnbounded, kIncluded, kExcluded };

  Kind kind = Kind::kUnbounded;
  std::vector<std::uint8_t> key;

  bool is_unbounded() const { return kind == Kind::kUnbounded; }
};

class SstableStreamer;

class SstableStreamerBuilder {
 public:
  // Requires: `dictionary` outlives the builder (a stream opened from it does not need it).
  explicit SstableStreamerBuilder(const SstableDictionary& dictionary) : dictionary_(&dictionary) {}

  SstableStreamerBuilder& key_range_set_lower_inclusive(std::span<const std::uint8_t> key);
  SstableStreamerBuilder& key_range_set_lower_exclusive(std::span<const std::uint8_t> key);
  SstableStreamerBuilder& key_range_set_upper_inclusive(std::span<const std::uint8_t> key);
  SstableStreamerBuilder& key_range_set_upper_exclusive(std::span<const std::uint8_t> key);
  SstableStreamerBuilder& key_range_set_lower_inclusive(std::string_view key) {
    return key_range_set_lower_inclusive(bytes(key));
  }
  SstableStreamerBuilder& key_range_set_lower_exclusive(std::string_view key) {
    return key_range_set_lower_exclusive(bytes(key));
  }
  SstableStreamerBuilder& key_range_set_upper_inclusive(std::string_view key) {
    return key_range_set_upper_inclusive(bytes(key));
  }
  SstableStreamerBuilder& key_range_set_upper_exclusive(std::string_view key) {
    return key_range_set_upper_exclusive(bytes(key));
  }
  // Reads no block beyond the one holding ordinal (first ordinal of the block after the lower
  // bound's block, or 0 without a lower bound) + limit. The stream then gives at least `limit`
  // keys of the range when the range holds them, and possibly more.
  SstableStreamerBuilder& key_range_set_limit(std::uint64_t limit) {
    limit_ = limit;
    return *this;
  }

  // Errors of reading the table's bytes and damaged index data come back here.
  common::IoResult<SstableStreamer> sstable_dictionary_open_range_stream() const;

 private:
  static std::span<const std::uint8_t> bytes(std::string_view key) {
    return {reinterpret_cast<const std::uint8_t*>(key.data()), key.size()};
  }

  const SstableDictionary* dictionary_;
  std::optional<std::uint64_t> limit_;
  KeyBound lower_;
  KeyBound upper_;
};

class SstableStreamer {
 public:
  // True when on the next key of the range, false at its end. A block that cannot be read or a
  // damaged key delta ends the stream with the error. After false or an error the stream stays at
  // its end.
  common::IoResult<bool> sstable_streamer_advance();

  std::span<const std::uint8_t> key() const { return key_; }
  // Requires a successful sstable_streamer_advance().
  std::uint64_t key_ordinal() const { return *ordinal_; }
  // The current key's byte range; requires a table of byte ranges.
  const ByteRange& range_value() const { return reader_->range_value(); }

 private:
  friend class SstableStreamerBuilder;
  SstableStreamer(std::optional<SstableDeltaReader> reader, std::optional<std::uint64_t> ordinal,
                  KeyBound lower, KeyBound upper)
      : reader_(std::move(reader)),
        ordinal_(ordinal),
        lower_(std::move(lower)),
        upper_(std::move(upper)) {}

  bool passes_lower() const;
  bool within_upper() const;

  std::optional<SstableDeltaReader> reader_;  // absent: the range touches no block
  std::optional<std::uint64_t> ordinal_;      // of the current key
  KeyBound lower_;                            // made unbounded once a key has passed it
  KeyBound upper_;
  std::vector<std::uint8_t> key_;
  bool done_ = false;
};

}  // namespace obrinda::sstable
