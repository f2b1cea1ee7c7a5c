/*
 * Maps rows to the positions of their values, and positions back to rows, through a list of start
 * offsets in which span i runs from offset i to offset i + 1. In version 2 only rows with values
 * own a span, so a row first becomes a rank in the optional index, and span numbers go back
 * through its select. In version 1 the span number is the row itself. Opening checks that both
 * parts agree in size, and the lookups rely on that.
 */
#include "obrinda/columnar/column_index/internal/multivalued_index.hpp"

#include <algorithm>

#include "obrinda/columnar/column_values/internal/codec_choice.hpp"
#include "obrinda/columnar/column_values/internal/column_values_open.hpp"
#include "obrinda/columnar/column_values/internal/trailing_len.hpp"

namespace obrinda::columnar {
namespace {

std::unexpected<common::IoError> corrupted_multivalued(std::string_view detail) {
  return common::invalid_data("Corrupted multivalued index: " + std::string(detail));
}

// Replaces ascending value positions by the distinct spans (0 .. last - 1) that hold them,
// walking from span `first`. The list is rewritten from its front and shortened.
template <class StartFn>
void spans_of_values(std::uint32_t first, std::uint32_t last, StartFn start,
                     std::vector<std::uint32_t>& value_ids) {
  std::uint32_t span = first;
  std::size_t written = 0;
  // Positions and spans both ascend, so one forward pass is enough. With offsets 0, 2, 2, 3 and
  // positions 0, 1, 2, the span stays 0 twice, then steps over empty span 1 because start(2) is
  // also 2, giving 0, 2.
  for (const std::uint32_t v : value_ids) {
    while (span + 1 < last && v >= start(span + 1)) ++span;
    // At most one entry is written per entry read, so the list can be overwritten while it is
    // being walked.
    if (written == 0 || value_ids[written - 1] != span) value_ids[written++] = span;
  }
  value_ids.resize(written);
}

}  // namespace

common::IoResult<MultivaluedIndex> MultivaluedIndex::open(const common::OwnedBytes& bytes,
                                                          std::uint32_t version) {
  std::optional<OptionalIndex> rows;
  common::OwnedBytes offsets = bytes;
  if (version != 1) {
    auto parts = split_at_trailing_len(bytes);
    if (!parts) return corrupted_multivalued("optional index length beyond the bytes");
    auto index = OptionalIndex::open(parts->first);
    if (!index) return std::unexpected(index.error());
    rows = std::move(*index);
    offsets = std::move(parts->second);
  }
  auto starts = column_values_open_row_offsets(offsets);
  if (!starts) return std::unexpected(starts.error());
  const std::uint32_t count = (*starts)->num_values();
  // The constructor reads the offset at count - 1, which would wrap for zero.
  if (count == 0) return corrupted_multivalued("no start offset");
  // This equality lets a rank k serve as a span number, since start(k + 1) then exists. Two rows
  // with values need three offsets.
  if (rows && count - 1 != rows->num_non_nulls()) {
    return corrupted_multivalued("start offsets do not match the rows with values");
  }
  return MultivaluedIndex(std::move(rows), std::move(*starts));
}

bool MultivaluedIndex::has_value(std::uint32_t row) const {
  const ValueRange r = value_range_for_row(row);
  return r.start < r.end;
}

ValueRange MultivaluedIndex::value_range_for_row(std::uint32_t row) const {
  if (rows_) {
    const std::optional<std::uint32_t> k = rows_->rank_if_exists(row);
    return k ? span(*k) : ValueRange{};
  }
  return row < last_ ? span(row) : ValueRange{};
}

ValueRange MultivaluedIndex::value_range_for_rows(std::uint32_t first_row, std::uint32_t end_row) const {
  std::uint32_t a;
  std::uint32_t b;
  if (rows_) {
    // An edge on an empty row moves to the next row with values. With values in rows 0 and 2 and
    // offsets 0, 2, 3, rows 1 to 3 become ranks 1 and 2, hence positions 2 to 3.
    a = rows_->rank(first_row);
    b = rows_->rank(end_row);
  } else {
    a = std::min(first_row, last_);
    b = std::min(end_row, last_);
  }
  const std::uint32_t s = start(a);
  return {s, std::max(s, start(b))};
}

void MultivaluedIndex::select_batch_in_place(std::uint32_t docid_start,
                                             std::vector<std::uint32_t>& value_ids) const {
  if (value_ids.empty()) return;
  auto start_of = [this](std::uint32_t i) { return start(i); };
  if (!rows_) {
    const std::uint32_t row = std::min(docid_start, last_);
    if (start(row) > value_ids[0]) {
      common::fatal("assertion failed: self.start_index_column.get_val(docid_start) <= ranks[0]");
    }
    spans_of_values(row, last_, start_of, value_ids);
    return;
  }
  const std::uint32_t pos = rows_->rank(docid_start);
  if (start(pos) > value_ids[0]) common::fatal("assertion failed: cur_pos_in_idx <= ranks[0]");
  spans_of_values(pos, last_, start_of, value_ids);
  // The list holds ranks at this point, ascending and distinct, which is the order select
  // requires.
  rows_->select_batch(value_ids);
  // Damaged block data can map distinct ranks to rows out of order; keep the promise of
  // strictly ascending rows (a no-op on sound data).
  std::size_t kept = 0;
  for (const std::uint32_t row : value_ids) {
    if (kept == 0 || value_ids[kept - 1] < row) value_ids[kept++] = row;
  }
  value_ids.resize(kept);
}

common::IoResult<void> multivalued_index_serialize(const RowIdSource& rows, std::uint32_t num_rows,
                                                   const U64ValueSource& start_offsets,
                                                   common::Writer& out) {
  common::CountingWriter counted(out);
  if (auto written = optional_index_serialize(rows, num_rows, counted); !written) return written;
  // Taken before the offsets are written, and those bypass the counter, so the length covers the
  // optional index alone.
  const auto index_len = static_cast<std::uint32_t>(counted.written_bytes());
  if (auto written = column_values_choose_codec(start_offsets, kRowOffsetCodecs, out); !written) {
    return written;
  }
  return write_trailing_len(index_len, out);
}

}  // namespace obrinda::columnar
