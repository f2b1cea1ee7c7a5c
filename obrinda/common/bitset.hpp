#pragma once
// Sets of small unsigned integers 0 .. max_value - 1: a mutable BitSet in memory and a
// ReadOnlyBitSet opened in place over OwnedBytes (a segment's alive documents on disk).
// Value v lives in 64-bit word v / 64, bit v % 64 from the least significant bit.
//
// File format: max_value as u32 little-endian, then the words as u64 little-endian.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "obrinda/common/io_error.hpp"
#include "obrinda/common/owned_bytes.hpp"
#include "obrinda/common/writer.hpp"

namespace obrinda::common {

class ReadOnlyBitSet;

class BitSet {
 public:
  // All values absent; ceil(max_value / 64) words.
  static BitSet with_max_value(std::uint32_t max_value);
  // Every value below max_value present.
  static BitSet full(std::uint32_t max_value);

  // Sets the bit of `value`; answers whether it was clear. A value at or above max_value is
  // refused as invalid data (it can only come from corrupted data) and nothing changes.
  IoResult<bool> insert(std::uint32_t value);
  // Clears the bit of `value`; answers whether it was set. Same refusal as insert.
  IoResult<bool> remove(std::uint32_t value);
  // False for values at or above max_value.
  bool contains(std::uint32_t value) const;

  std::uint64_t len() const { return len_; }
  std::uint32_t max_value() const { return max_value_; }
  std::span<const std::uint64_t> words() const { return words_; }

  // The index of the first non-zero word at or after word `index`; absent when there is none
  // (also when `index` is past the last word).
  std::optional<std::uint32_t> first_non_empty_word(std::uint32_t index) const;

  // Keeps only values also in `other` (word by word over the words both have), then recounts.
  // Requires: both cover the same max_value.
  void intersect_update(const ReadOnlyBitSet& other);

  // Writes the file format, then flushes `out`.
  IoResult<void> serialize(Writer& out) const;

 private:
  BitSet(std::uint32_t max_value, std::vector<std::uint64_t> words, std::uint64_t len)
      : words_(std::move(words)), len_(len), max_value_(max_value) {}

  std::vector<std::uint64_t> words_;
  std::uint64_t len_;  // number of values present, kept exact
  std::uint32_t max_value_;
};

class ReadOnlyBitSet {
 public:
  // Opens the file format without copying. Fewer than 4 bytes: "mid > len"; a words area
  // whose length is not a multiple of 8 is refused too (both invalid data).
  static IoResult<ReadOnlyBitSet> open(OwnedBytes bytes);

  std::uint32_t max_value() const { return max_value_; }
  std::size_t num_words() const { return data_.size() / 8; }
  // Word i (little-endian); 0 past the last word.
  std::uint64_t word(std::size_t i) const;
  // False for values at or above max_value or past the data.
  bool contains(std::uint32_t value) const;
  // Number of values present below max_value, counted once at open.
  std::uint64_t len() const { return len_; }
  // The words, 8 bytes each, without the header.
  const OwnedBytes& data() const { return data_; }

  // The values present, ascending, stopping below max_value.
  class Iterator {
   public:
    using value_type = std::uint32_t;
    using difference_type = std::ptrdiff_t;

    std::uint32_t operator*() const { return current_; }
    Iterator& operator++() {
      advance();
      return *this;
    }
    void operator++(int) { advance(); }
    bool operator==(std::default_sentinel_t) const { return done_; }

   private:
    friend class ReadOnlyBitSet;
    explicit Iterator(const ReadOnlyBitSet* set);
    void advance();

    const ReadOnlyBitSet* set_;
    std::size_t word_index_ = 0;
    std::uint64_t word_ = 0;  // bits of the current word not yet yielded
    std::uint32_t current_ = 0;
    bool done_ = false;
  };
  Iterator begin() const { return Iterator(this); }
  std::default_sentinel_t end() const { return {}; }

 private:
  friend IoResult<ReadOnlyBitSet> bitset_intersect_equal_size(const ReadOnlyBitSet&,
                                                              const ReadOnlyBitSet&);
  ReadOnlyBitSet(OwnedBytes data, std::uint32_t max_value);

  OwnedBytes data_;
  std::uint32_t max_value_;
  std::uint64_t len_;
};

// The names the rest of the engine knows these operations by.
inline BitSet bitset_with_max_value(std::uint32_t max_value) {
  return BitSet::with_max_value(max_value);
}
inline BitSet new_full_bitset(std::uint32_t max_value) { return BitSet::full(max_value); }
inline std::optional<std::uint32_t> bitset_next_nonzero_word(const BitSet& set,
                                                             std::uint32_t index) {
  return set.first_non_empty_word(index);
}
inline IoResult<ReadOnlyBitSet> readonly_bitset_open(OwnedBytes bytes) {
  return ReadOnlyBitSet::open(std::move(bytes));
}

// A new set whose words are the AND of the two, over fresh storage. Sets of different
// max_value or byte length are refused (invalid input).
IoResult<ReadOnlyBitSet> bitset_intersect_equal_size(const ReadOnlyBitSet& a,
                                                     const ReadOnlyBitSet& b);

}  // namespace obrinda::common
