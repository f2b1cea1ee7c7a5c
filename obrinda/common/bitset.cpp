/*
 * Keeps sets of 32-bit values below a fixed max_value as one bit per value in 64-bit words, in a
 * writable form and a read-only form over stored bytes. The writable set serializes to a four-byte
 * little-endian max_value followed by its words, and the read-only set opens that same layout.
 * Both carry a member count: the writable one adjusts it on each change, the read-only one
 * computes it once when built. Stored bits at or above max_value are masked out of that count, and
 * lookups and iteration leave them out too.
 */
#include "obrinda/common/bitset.hpp"

#include <algorithm>
#include <bit>
#include <string>

namespace obrinda::common {
namespace {

// Rounds up: 0 needs no word, 64 needs one, 65 needs two. Widening first keeps the addition from
// wrapping near the 32-bit limit.
std::size_t word_count(std::uint32_t max_value) { return (std::size_t{max_value} + 63) / 64; }

// Building the word byte by byte gives the same value on any host byte order and needs no
// alignment of p.
std::uint64_t load_u64_le(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

std::unexpected<IoError> out_of_bounds(std::uint32_t value, std::uint32_t max_value) {
  return invalid_data("index out of bounds: the len is " + std::to_string(max_value) +
                      " but the index is " + std::to_string(value));
}

// Mask of the bits below max_value within word `index`.
std::uint64_t valid_mask(std::size_t index, std::uint32_t max_value) {
  std::uint64_t first = std::uint64_t{index} * 64;
  if (first >= max_value) return 0;
  std::uint64_t bits = max_value - first;
  // For max_value 70, word 0 is fully valid, word 1 keeps six bits (0x3F) and word 2 none. A full
  // word is handled apart because shifting by 64 is undefined.
  return bits >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1;
}

}  // namespace

BitSet BitSet::with_max_value(std::uint32_t max_value) {
  return BitSet(max_value, std::vector<std::uint64_t>(word_count(max_value), 0), 0);
}

BitSet BitSet::full(std::uint32_t max_value) {
  std::vector<std::uint64_t> words(word_count(max_value), ~std::uint64_t{0});
  // Clears the bits past max_value so the words agree with the count passed below. At max_value 0
  // there is no last word, and this branch is not entered.
  if (max_value % 64 != 0) words.back() = (std::uint64_t{1} << (max_value % 64)) - 1;
  return BitSet(max_value, std::move(words), max_value);
}

IoResult<bool> BitSet::insert(std::uint32_t value) {
  if (value >= max_value_) return out_of_bounds(value, max_value_);
  std::uint64_t& word = words_[value / 64];
  std::uint64_t bit = std::uint64_t{1} << (value % 64);
  bool was_clear = (word & bit) == 0;
  word |= bit;
  // Inserting a value twice must not count it twice, so the count follows the bit's earlier state,
  // which is also the return value.
  len_ += was_clear ? 1 : 0;
  return was_clear;
}

IoResult<bool> BitSet::remove(std::uint32_t value) {
  if (value >= max_value_) return out_of_bounds(value, max_value_);
  std::uint64_t& word = words_[value / 64];
  std::uint64_t bit = std::uint64_t{1} << (value % 64);
  bool was_set = (word & bit) != 0;
  word &= ~bit;
  len_ -= was_set ? 1 : 0;
  return was_set;
}

// An out-of-range value is just absent here, while insert and remove return an error. The range
// test must come first, as it protects the word access.
bool BitSet::contains(std::uint32_t value) const {
  return value < max_value_ && ((words_[value / 64] >> (value % 64)) & 1) != 0;
}

// The index counts words, not values: to search from value 130, pass 2. A start past the last word
// finds nothing.
std::optional<std::uint32_t> BitSet::first_non_empty_word(std::uint32_t index) const {
  for (std::size_t i = index; i < words_.size(); ++i) {
    if (words_[i] != 0) return static_cast<std::uint32_t>(i);
  }
  return std::nullopt;
}

void BitSet::intersect_update(const ReadOnlyBitSet& other) {
  std::size_t common = std::min(words_.size(), other.num_words());
  // The count is rebuilt from zero, since whole words change at once and the number of cleared
  // bits is not tracked.
  std::uint64_t len = 0;
  for (std::size_t j = 0; j < common; ++j) {
    words_[j] &= other.word(j);
    len += static_cast<std::uint64_t>(std::popcount(words_[j]));
  }
  // Words the other set lacks keep their values and still count.
  for (std::size_t j = common; j < words_.size(); ++j) {
    len += static_cast<std::uint64_t>(std::popcount(words_[j]));
  }
  len_ = len;
}

IoResult<void> BitSet::serialize(Writer& out) const {
  // No word count is stored: max_value 70 gives 4 + 16 bytes, and the reader derives the words
  // from the remaining size.
  std::vector<std::uint8_t> bytes(4 + 8 * words_.size());
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(max_value_ >> (8 * i));
  for (std::size_t w = 0; w < words_.size(); ++w) {
    for (int i = 0; i < 8; ++i) {
      bytes[4 + 8 * w + i] = static_cast<std::uint8_t>(words_[w] >> (8 * i));
    }
  }
  if (auto r = out.write_all(bytes); !r) return r;
  return out.flush();
}

ReadOnlyBitSet::ReadOnlyBitSet(OwnedBytes data, std::uint32_t max_value)
    : data_(std::move(data)), max_value_(max_value), len_(0) {
  // Stray bits in the stored words would inflate the count, so each word is masked before
  // counting.
  for (std::size_t i = 0; i < num_words(); ++i) {
    len_ += static_cast<std::uint64_t>(std::popcount(word(i) & valid_mask(i, max_value_)));
  }
}

IoResult<ReadOnlyBitSet> ReadOnlyBitSet::open(OwnedBytes bytes) {
  auto parts = owned_bytes_split_at(bytes, 4);
  if (!parts) return std::unexpected(std::move(parts.error()));
  auto& [header, words] = *parts;
  if (words.size() % 8 != 0) {
    return invalid_data("bit set words area of " + std::to_string(words.size()) +
                        " bytes is not a multiple of 8");
  }
  std::uint32_t max_value = std::uint32_t{header[0]} | std::uint32_t{header[1]} << 8 |
                            std::uint32_t{header[2]} << 16 | std::uint32_t{header[3]} << 24;
  // The number of words is not compared with max_value. Words that are absent read as zero through
  // word(), and surplus ones are ignored by the mask and range tests.
  return ReadOnlyBitSet(std::move(words), max_value);
}

std::uint64_t ReadOnlyBitSet::word(std::size_t i) const {
  return i < num_words() ? load_u64_le(data_.data() + 8 * i) : 0;
}

bool ReadOnlyBitSet::contains(std::uint32_t value) const {
  return value < max_value_ && ((word(value / 64) >> (value % 64)) & 1) != 0;
}

// Keeps a pointer to the set, which must outlive the iterator. For a set without words, word(0) is
// 0 and advance ends at once.
ReadOnlyBitSet::Iterator::Iterator(const ReadOnlyBitSet* set) : set_(set) {
  word_ = set_->word(0);
  advance();
}

void ReadOnlyBitSet::Iterator::advance() {
  while (word_ == 0) {
    ++word_index_;
    if (word_index_ >= set_->num_words()) {
      done_ = true;
      return;
    }
    word_ = set_->word(word_index_);
  }
  std::uint64_t value = std::uint64_t{word_index_} * 64 +
                        static_cast<std::uint64_t>(std::countr_zero(word_));
  // Removes the lowest set bit, the one just found, so the next call finds the following one:
  // 0b1100 becomes 0b1000.
  word_ &= word_ - 1;
  // Values come in ascending order, so the first one out of range ends the walk. Comparing in 64
  // bits, before narrowing, keeps a high word from wrapping to a small value.
  if (value >= set_->max_value_) {
    done_ = true;
    return;
  }
  current_ = static_cast<std::uint32_t>(value);
}

IoResult<ReadOnlyBitSet> bitset_intersect_equal_size(const ReadOnlyBitSet& a,
                                                     const ReadOnlyBitSet& b) {
  if (a.max_value() != b.max_value() || a.data().size() != b.data().size()) {
    return io_fail(IoErrorKind::kInvalidInput,
                   "assertion failed: bit sets of equal size (max_value " +
                       std::to_string(a.max_value()) + " vs " + std::to_string(b.max_value()) +
                       ", " + std::to_string(a.data().size()) + " vs " +
                       std::to_string(b.data().size()) + " bytes)");
  }
  std::vector<std::uint8_t> words(a.data().size());
  // A bytewise AND equals a wordwise one because both sides use the same layout and size. The
  // result owns its new buffer, and its constructor counts the members afresh.
  for (std::size_t i = 0; i < words.size(); ++i) words[i] = a.data()[i] & b.data()[i];
  return ReadOnlyBitSet(OwnedBytes(std::move(words)), a.max_value());
}

}  // namespace obrinda::common
