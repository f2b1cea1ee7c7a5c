/*
 * Stores 128-bit values as bit-packed codes of at most 32 bits and reads them back. Serializing
 * walks the source twice, once to collect the distinct values from which the code space is built
 * and once to replace each value by its code, so both walks must yield the same values. Opening
 * starts from the footer length in the last four bytes, parses the footer and rebuilds the space
 * from its ranges. The resulting decoder serves two readers: one maps codes back to addresses, the
 * other returns the codes themselves.
 */
#include "obrinda/columnar/compact_space/internal/u128_column_values.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

#include "obrinda/bitpacker/bit_packer.hpp"
#include "obrinda/columnar/column_values/internal/codec_errors.hpp"
#include "obrinda/columnar/column_values/internal/packed_run.hpp"
#include "obrinda/columnar/column_values/internal/trailing_len.hpp"
#include "obrinda/common/vint.hpp"

namespace obrinda::columnar {
namespace {

constexpr std::uint8_t kCompactSpaceCode = 1;

std::unexpected<common::IoError> corrupted_compact_space(std::string_view detail) {
  return common::invalid_data("Corrupted compact space: " + std::string(detail));
}

// The unread part of the span is the whole state, so no position is kept. The values stay where
// they are and must outlive the walk.
class SpanU128Cursor final : public U128ValueSource::Cursor {
 public:
  explicit SpanU128Cursor(std::span<const u128> rest) : rest_(rest) {}
  std::size_t read(std::span<u128> out) override {
    // Once rest_ is empty n is 0, which ends the callers' read loops: 300 values with a buffer of
    // 256 give 256, 44, then 0. An empty `out` also gives 0 and would look like the end.
    const std::size_t n = std::min(out.size(), rest_.size());
    std::copy_n(rest_.begin(), n, out.begin());
    rest_ = rest_.subspan(n);
    return n;
  }

 private:
  std::span<const u128> rest_;
};

class IpAddrReader final : public ColumnValueReaderImpl<IpAddrReader, Ipv6Addr> {
 public:
  explicit IpAddrReader(CompactSpaceDecoder decoder) : decoder_(std::move(decoder)) {}

  Ipv6Addr get(std::uint32_t row) const {
    return ip_from_u128(decoder_.space().code_to_value(decoder_.code(row)));
  }
  void values_in_range(std::uint32_t first, std::span<Ipv6Addr> out) const override {
    // Codes are unpacked in blocks on the stack, so no allocation depends on the size of `out`;
    // 300 rows take blocks of 128, 128 and 44.
    std::uint64_t codes[128];
    for (std::size_t done = 0; done < out.size();) {
      const std::size_t n = std::min(out.size() - done, std::size(codes));
      decoder_.codes(static_cast<std::uint32_t>(first + done), std::span(codes, n));
      for (std::size_t i = 0; i < n; ++i) {
        // Narrowing loses nothing, because opening rejects code widths above 32.
        out[done + i] = ip_from_u128(decoder_.space().code_to_value(static_cast<std::uint32_t>(codes[i])));
      }
      done += n;
    }
  }
  // The address range becomes a code range once; the scan runs on the packed codes.
  void rows_for_value_range(Ipv6Addr low, Ipv6Addr high, std::uint32_t first, std::uint32_t end,
                            std::vector<std::uint32_t>& positions) const override {
    const auto codes = decoder_.space().code_range(ip_to_u128(low), ip_to_u128(high));
    if (!codes) return;
    decoder_.rows_for_codes(codes->first, codes->second, first, end, positions);
  }
  Ipv6Addr min_value() const override { return ip_from_u128(decoder_.min_value()); }
  Ipv6Addr max_value() const override { return ip_from_u128(decoder_.max_value()); }
  std::uint32_t num_values() const override { return decoder_.num_vals(); }

 private:
  CompactSpaceDecoder decoder_;
};

// Codes in use are exactly the codes of stored values, so code bounds need no mapping.
class CompactCodeReader final : public ColumnValueReaderImpl<CompactCodeReader, std::uint64_t> {
 public:
  explicit CompactCodeReader(CompactSpaceDecoder decoder) : decoder_(std::move(decoder)) {}

  std::uint64_t get(std::uint32_t row) const { return decoder_.code(row); }
  void values_in_range(std::uint32_t first, std::span<std::uint64_t> out) const override {
    decoder_.codes(first, out);
  }
  void rows_for_value_range(std::uint64_t low, std::uint64_t high, std::uint32_t first,
                            std::uint32_t end, std::vector<std::uint32_t>& positions) const override {
    if (low > high) return;
    decoder_.rows_for_codes(low, high, first, end, positions);
  }
  std::uint64_t min_value() const override { return code_of(decoder_.min_value()); }
  std::uint64_t max_value() const override { return code_of(decoder_.max_value()); }
  std::uint32_t num_values() const override { return decoder_.num_vals(); }

 private:
  // A value outside the ranges yields 0, which no range uses since a decoder's codes start at 1.
  std::uint64_t code_of(u128 value) const { return decoder_.space().find_range(value).code.value_or(0); }

  CompactSpaceDecoder decoder_;
};

common::IoResult<CompactSpaceDecoder> open_after_header(const common::OwnedBytes& bytes) {
  common::ByteCursor cursor = bytes.span();
  // The count is read only to step over it; the decoder takes its own count from the footer.
  if (auto count = common::read_vint(cursor); !count) return std::unexpected(count.error());
  if (cursor.empty()) return failed_to_fill_whole_buffer();
  const std::uint8_t code = cursor[0];
  if (code != kCompactSpaceCode) return common::invalid_data("Unknown code `" + std::to_string(code) + ".`");
  // The size difference is the length of the VInt, and the 1 skips the codec byte. With 100 bytes
  // and a 2-byte VInt, the cursor has 98 left and the payload starts at offset 3.
  auto payload = bytes.slice(bytes.size() - cursor.size() + 1, bytes.size());
  if (!payload) return std::unexpected(payload.error());
  return CompactSpaceDecoder::open(*payload);
}

}  // namespace

std::unique_ptr<U128ValueSource::Cursor> SpanU128Source::walk() const {
  return std::make_unique<SpanU128Cursor>(values_);
}

// Holds every value in memory before duplicates are dropped, 16 bytes per row, so memory follows
// the row count and not the distinct count.
common::IoResult<void> u128_column_values_serialize(const U128ValueSource& values, common::Writer& out) {
  // Every value first; sorted and cut down to the distinct ones below.
  std::vector<u128> distinct;
  u128 buffer[256];
  {
    auto cursor = values.walk();
    while (const std::size_t n = cursor->read(buffer)) distinct.insert(distinct.end(), buffer, buffer + n);
  }
  // Tested before the narrowing below, which would otherwise cut the count silently. A count of
  // exactly 2^32 - 1 passes.
  if (distinct.size() > std::numeric_limits<std::uint32_t>::max()) {
    return common::io_fail(common::IoErrorKind::kInvalidInput, "Too many values in one column");
  }
  // Taken before duplicates go, because it counts rows: {7, 7, 9} has 3 values but only 2 distinct
  // ones.
  const auto num_values = static_cast<std::uint32_t>(distinct.size());
  // std::unique drops only adjacent duplicates, so the sort has to come first. It also puts the
  // minimum in front and the maximum at the back.
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  distinct.shrink_to_fit();
  const u128 min = distinct.empty() ? 0 : distinct.front();
  const u128 max = distinct.empty() ? 0 : distinct.back();
  auto space = build_compact_space(distinct, num_values);
  if (!space) return std::unexpected(space.error());
  distinct = {};
  // The packing width comes from the amplitude, so the largest value must map to exactly that
  // code. A missing code compares unequal and ends here too.
  if (space->find_range(max).code != space->amplitude()) {
    common::fatal("could not convert max value to compact space");
  }
  return compact_space_write_values(*space, values, min, max, num_values, out);
}

// An error part way through returns with the earlier pieces already passed to `out`.
common::IoResult<void> compact_space_write_values(const CompactSpace& space, const U128ValueSource& values,
                                                  u128 min, u128 max, std::uint32_t num_values,
                                                  common::Writer& out) {
  const auto width = static_cast<std::uint8_t>(significant_bits(space.amplitude()));
  if (auto written = common::write_vint(num_values, out); !written) return written;
  if (auto written = out.write_byte(kCompactSpaceCode); !written) return written;
  u128 buffer[256];
  std::uint64_t run[kMaxRun];
  // Declared outside the read loop because a run may span several reads of the 256-value buffer.
  std::size_t pending = 0;
  auto cursor = values.walk();
  while (const std::size_t n = cursor->read(buffer)) {
    for (std::size_t i = 0; i < n; ++i) {
      const std::optional<std::uint32_t> code = space.find_range(buffer[i]).code;
      if (!code) return common::invalid_data("Could not convert value to compact_space. This is a bug.");
      run[pending++] = *code;
      // Runs of kMaxRun values keep every run but the last a multiple of 8.
      if (pending == kMaxRun) {
        // Eight codes of any width fill whole bytes (8 codes of 5 bits are 5 bytes), so the runs
        // join without padding and can be read as one packed sequence.
        if (auto written = write_packed_run(run, width, out); !written) return written;
        pending = 0;
      }
    }
  }
  // Writes what is left over, an empty run if the count is a multiple of kMaxRun.
  if (auto written = write_packed_run({run, pending}, width, out); !written) return written;

  // Wrapping `out` only now makes written_bytes() the footer length alone, without the codes.
  common::CountingWriter footer(out);
  const std::uint8_t flags[8] = {};
  if (auto written = footer.write_all(flags); !written) return written;
  // `open` reads these three in the same order. The explicit u128 gives the list a single element
  // type.
  for (const u128 v : {min, max, u128{num_values}}) {
    if (auto written = common::write_u128_vint(v, footer); !written) return written;
  }
  if (auto written = footer.write_byte(width); !written) return written;
  if (auto written = compact_space_serialize_ranges(space, footer); !written) return written;
  // Goes to `out` and not through `footer`, so the length does not count its own 4 bytes; `open`
  // subtracts those separately.
  return write_trailing_len(static_cast<std::uint32_t>(footer.written_bytes()), out);
}

common::IoResult<CompactSpaceDecoder> CompactSpaceDecoder::open(const common::OwnedBytes& payload) {
  if (payload.size() < 4) return corrupted_compact_space("shorter than its footer length");
  std::uint32_t footer_len;
  // Copied bytewise because the length may sit at an unaligned address.
  std::memcpy(&footer_len, payload.data() + payload.size() - 4, 4);
  if (footer_len < 8) return failed_to_fill_whole_buffer();
  // Together with the test for 8 above, this keeps the subtractions below from wrapping.
  if (footer_len > payload.size() - 4) return corrupted_compact_space("footer length beyond the bytes");
  // With a 50-byte payload and a footer length of 20, the codes take 26 bytes and the cursor
  // starts at offset 34 with 12 bytes, past the 8 zero bytes.
  const std::size_t codes_len = payload.size() - 4 - footer_len;
  common::ByteCursor cursor(payload.data() + codes_len + 8, footer_len - 8);

  auto min = common::read_vint_u128(cursor);
  if (!min) return std::unexpected(min.error());
  auto max = common::read_vint_u128(cursor);
  if (!max) return std::unexpected(max.error());
  auto num_vals = common::read_vint_u128(cursor);
  if (!num_vals) return std::unexpected(num_vals.error());
  if (*num_vals > std::numeric_limits<std::uint32_t>::max()) return corrupted_compact_space("value count above 2^32 - 1");
  if (cursor.empty()) return failed_to_fill_whole_buffer();
  const std::uint8_t width = cursor[0];
  cursor = cursor.subspan(1);
  if (width > 32) return corrupted_compact_space("code width above 32");
  auto range_count = common::read_vint(cursor);
  if (!range_count) return std::unexpected(range_count.error());
  // Every range takes at least two bytes.
  if (*range_count == 0 || *range_count > cursor.size() / 2) return corrupted_compact_space("bad range count");

  std::vector<CompactRange> ranges;
  // The range count was bounded by the bytes left, so a damaged count cannot cause a huge
  // allocation.
  ranges.reserve(*range_count);
  u128 previous_end = 0;
  // Codes are not stored per range but counted up from 1. Gap and length pairs (10, 5) and (4, 0)
  // give 10..15 with codes 1..6, then 19..19 with code 7.
  std::uint64_t compact_start = 1;
  for (std::uint64_t i = 0; i < *range_count; ++i) {
    auto gap = common::read_vint_u128(cursor);
    if (!gap) return std::unexpected(gap.error());
    auto len = common::read_vint_u128(cursor);
    if (!len) return std::unexpected(len.error());
    const u128 start = previous_end + *gap;
    const u128 end = start + *len;
    // Unsigned sums wrap, so a result below its operand shows the overflow.
    if (start < previous_end || end < start) return corrupted_compact_space("ranges overflow 128 bits");
    constexpr std::uint64_t kMaxCode = std::numeric_limits<std::uint32_t>::max();
    // The first test keeps the subtraction in the second from wrapping. Passing both means the
    // range's last code fits 32 bits, so the casts below are exact.
    if (compact_start > kMaxCode || *len > kMaxCode - compact_start) {
      return corrupted_compact_space("codes above 2^32 - 1");
    }
    ranges.push_back({start, end, static_cast<std::uint32_t>(compact_start)});
    compact_start += static_cast<std::uint64_t>(*len) + 1;
    previous_end = end;
  }
  const auto n = static_cast<std::uint32_t>(*num_vals);
  // Guards later unpacking from running past the codes: 10 values of 5 bits need 7 bytes. Extra
  // bytes are accepted.
  if (codes_len < bitpacker::packed_len(n, width)) return corrupted_compact_space("codes shorter than their values");
  return CompactSpaceDecoder(payload, width, *min, *max, n, CompactSpace(std::move(ranges)));
}

void CompactSpaceDecoder::rows_for_codes(std::uint64_t low, std::uint64_t high, std::uint32_t first,
                                         std::uint32_t end, std::vector<std::uint32_t>& rows) const {
  // Clamping keeps the scan from reading footer bytes as codes. With 100 values, rows 90 to 200
  // become 90 to 100, and a start of 100 or more leaves `rows` empty.
  const std::uint32_t stop = std::min(end, num_vals_);
  if (first >= stop) {
    rows.clear();
    return;
  }
  unpacker_.rows_in_value_range(low, high, first, stop, payload_.span(), rows);
}

common::IoResult<ColumnValues<Ipv6Addr>> u128_column_values_open_ip_addr(const common::OwnedBytes& bytes) {
  auto decoder = open_after_header(bytes);
  if (!decoder) return std::unexpected(decoder.error());
  return std::make_shared<const IpAddrReader>(std::move(*decoder));
}

common::IoResult<ColumnValues<std::uint64_t>> u128_column_values_open_codes(const common::OwnedBytes& bytes) {
  auto decoder = open_after_header(bytes);
  if (!decoder) return std::unexpected(decoder.error());
  return std::make_shared<const CompactCodeReader>(std::move(*decoder));
}

}  // namespace obrinda::columnar
