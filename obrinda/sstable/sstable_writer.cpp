/*
 * Turns a sorted run of keys and values into the bytes of a table. Each insert checks the order,
 * writes the key delta, records the value if there is one, then counts the key and closes the
 * block if it is full. A closed block goes to the index builder under its last key and first
 * ordinal. Finishing closes the open block and writes all that follows the blocks.
 */
#include "obrinda/sstable/sstable_writer.hpp"

#include <algorithm>
#include <cstdio>
#include <string>

#include "obrinda/common/utf8.hpp"
#include "obrinda/common/vint.hpp"

namespace obrinda::sstable {
namespace {

// A key as a quoted, escaped text; bytes that are not UTF-8 show as U+FFFD.
std::string quoted_key(std::span<const std::uint8_t> key) {
  std::string out = "\"";
  std::size_t i = 0;
  while (i < key.size()) {
    // Longest valid UTF-8 sequence at i (1 to 4 bytes).
    std::size_t len = 0;
    // Stops at the shortest valid length, which is one character, so the switch below sees ASCII
    // one byte at a time.
    for (std::size_t n = 1; n <= 4 && i + n <= key.size(); ++n) {
      if (common::is_valid_utf8(key.subspan(i, n))) {
        len = n;
        break;
      }
    }
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    if (len > 1) {
      out.append(reinterpret_cast<const char*>(key.data() + i), len);
      i += len;
      continue;
    }
    const char c = static_cast<char>(key[i++]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned char>(c));
          out += buf;
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

// Lowest byte first: 0x0102 with width 4 becomes 02 01 00 00.
void put_le(std::uint8_t* out, std::uint64_t v, int width) {
  for (int i = 0; i < width; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

// `delta_` is declared after both value writers, so the one it refers to is already built here.
SstableWriter::SstableWriter(common::Writer& output, SstableValueKind kind)
    : kind_(kind),
      delta_(output, kind == SstableValueKind::kRange
                         ? static_cast<SstableValueWriter&>(range_values_)
                         : static_cast<SstableValueWriter&>(void_values_)) {
  previous_key_.reserve(50);
}

void SstableWriter::insert_key(std::span<const std::uint8_t> key) {
  if (finished_) common::fatal("sstable writer used after finish");
  const bool block_is_empty = first_ordinal_of_block_ == key_count_;
  // Done at the first key of a block rather than at the flush, because only now is the key that
  // follows the closed block known.
  if (block_is_empty) index_.sstable_separator_shorten(key);

  // `previous_key_` is empty at the start of a block, so `keep` is 0 and the block's first key is
  // stored whole; the block can be decoded without the one before it.
  const std::size_t keep = static_cast<std::size_t>(
      std::mismatch(previous_key_.begin(), previous_key_.end(), key.begin(), key.end()).first -
      previous_key_.begin());
  // Checked against every earlier key of the block, the empty key too: the first key of a
  // block is checked by the separator above.
  if (!block_is_empty) {
    // A key is greater if the previous one is its proper prefix ("a", then "ab") or has the lower
    // byte at the first difference. An equal key meets neither condition.
    const bool proper_prefix = keep == previous_key_.size() && keep < key.size();
    const bool smaller =
        keep < previous_key_.size() && keep < key.size() && previous_key_[keep] < key[keep];
    if (!proper_prefix && !smaller) {
      common::fatal("Keys should be increasing. (" + quoted_key(previous_key_) + " > " +
                    quoted_key(key) + ")");
    }
  }
  previous_key_.assign(key.begin(), key.end());
  delta_.sstable_write_key_delta(keep, key.subspan(keep));
}

common::IoResult<void> SstableWriter::after_value() {
  // Counted before the block may close, because close_block() takes the count as the first ordinal
  // of the next block.
  ++key_count_;
  if (delta_.block_is_full()) return close_block();
  return {};
}

common::IoResult<void> SstableWriter::close_block() {
  auto range = delta_.sstable_flush_block();
  if (!range) return std::unexpected(range.error());
  // Without a range no block was written, as when finishing an empty table, and no index entry is
  // made. The entry needs the old last key and first ordinal, so both are reset after it: a first
  // block of 3 keys is added with ordinal 0, and the next starts at 3.
  if (*range) {
    index_.sstable_index_add_block(previous_key_, (*range)->start, (*range)->end,
                                   first_ordinal_of_block_);
    first_ordinal_of_block_ = key_count_;
    previous_key_.clear();
  }
  return {};
}

common::IoResult<void> SstableWriter::sstable_insert_key_void_value(
    std::span<const std::uint8_t> key) {
  if (kind_ != SstableValueKind::kVoid) common::fatal("sstable writer: value kind mismatch");
  insert_key(key);
  return after_value();
}

common::IoResult<void> SstableWriter::sstable_insert_key_with_range_value(
    std::span<const std::uint8_t> key, std::uint64_t start, std::uint64_t end) {
  if (kind_ != SstableValueKind::kRange) common::fatal("sstable writer: value kind mismatch");
  insert_key(key);
  // Must come before after_value(), which may flush the block that this value belongs to.
  range_values_.sstable_record_range_value(start, end);
  return after_value();
}

common::IoResult<void> SstableWriter::sstable_writer_finish() {
  if (finished_) common::fatal("sstable writer finished twice");
  // Set before the first write, so a finish that failed cannot be repeated either.
  finished_ = true;
  if (auto closed = close_block(); !closed) return closed;
  common::CountingWriter& out = delta_.output();
  const std::uint8_t marker[4] = {0, 0, 0, 0};
  if (auto written = out.write_all(marker); !written) return written;
  // Taken behind the marker: 4 for an empty table.
  const std::uint64_t index_offset = out.written_bytes();
  auto fst_len = index_.sstable_index_v3_serialize(out);
  if (!fst_len) return std::unexpected(fst_len.error());
  std::uint8_t tail[8 + kSstableFooterLen];
  put_le(tail, *fst_len, 8);
  put_le(tail + 8, index_offset, 8);
  put_le(tail + 16, key_count_, 8);
  put_le(tail + 24, kSstableVersion, 4);
  if (auto written = out.write_all(std::span<const std::uint8_t>(tail)); !written) {
    return written;
  }
  return out.flush();
}

}  // namespace obrinda::sstable
