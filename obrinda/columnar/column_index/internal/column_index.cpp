/*
 * Answers which rows have values, where those values lie and which rows given positions belong to,
 * by visiting the variant and running the branch for the kind it holds. Full and empty are
 * answered by arithmetic alone, while optional and multivalued hand the work to their own index
 * types. Opening reads the kind byte first and gives the rest of the bytes to the chosen kind;
 * serializing writes the same layout in the same order.
 */
#include "obrinda/columnar/column_index/internal/column_index.hpp"

#include <type_traits>

namespace obrinda::columnar {
namespace {

// Merges the call operators of several lambdas, so that std::visit picks one by the alternative's
// type. An alternative without a matching lambda fails to compile.
template <class... Fns>
struct Overload : Fns... {
  using Fns::operator()...;
};
// Clang 16 does not deduce aggregate template arguments by itself.
template <class... Fns>
Overload(Fns...) -> Overload<Fns...>;

}  // namespace

bool ColumnIndex::has_value(std::uint32_t row) const {
  return std::visit(Overload{[](const EmptyIndex&) { return false; },
                             [](const FullIndex&) { return true; },
                             [row](const OptionalIndex& i) { return i.contains(row); },
                             [row](const MultivaluedIndex& i) { return i.has_value(row); }},
                    index_);
}

ValueRange ColumnIndex::value_range_for_row(std::uint32_t row) const {
  return std::visit(Overload{[](const EmptyIndex&) { return ValueRange{}; },
                             [row](const FullIndex&) { return ValueRange{row, row + 1}; },
                             [row](const OptionalIndex& i) {
                               // The rank is the number of earlier rows with values, which is the
                               // row's value position. With values in rows 0 and 2, row 2 gives
                               // [1, 2) and row 1 gives an empty range.
                               const std::optional<std::uint32_t> k = i.rank_if_exists(row);
                               return k ? ValueRange{*k, *k + 1} : ValueRange{};
                             },
                             [row](const MultivaluedIndex& i) { return i.value_range_for_row(row); }},
                    index_);
}

ValueRange ColumnIndex::value_range_for_rows(std::uint32_t first_row, std::uint32_t end_row) const {
  return std::visit(
      Overload{[](const EmptyIndex&) { return ValueRange{}; },
               [&](const FullIndex&) { return ValueRange{first_row, end_row}; },
               [&](const OptionalIndex& i) { return ValueRange{i.rank(first_row), i.rank(end_row)}; },
               [&](const MultivaluedIndex& i) { return i.value_range_for_rows(first_row, end_row); }},
      index_);
}

void ColumnIndex::rows_for_value_ids(std::uint32_t docid_start,
                                     std::vector<std::uint32_t>& value_ids) const {
  // Under a full index positions already equal rows, so the list stays as it is; an empty index
  // has no positions to map.
  std::visit(Overload{[&](const EmptyIndex&) { value_ids.clear(); },
                      [](const FullIndex&) {},
                      [&](const OptionalIndex& i) { i.select_batch(value_ids); },
                      [&](const MultivaluedIndex& i) { i.select_batch_in_place(docid_start, value_ids); }},
             index_);
}

common::IoResult<ColumnIndex> column_index_open(const common::OwnedBytes& bytes, std::uint32_t version) {
  if (bytes.empty()) {
    return common::io_fail(common::IoErrorKind::kUnexpectedEof,
                           "Failed to deserialize column index. Empty buffer.");
  }
  const std::uint8_t kind = bytes[0];
  // Rejecting larger kinds here lets the code after the optional branch treat what remains as
  // multivalued.
  if (kind > static_cast<std::uint8_t>(ColumnIndexKind::kMultivalued)) {
    return common::invalid_data("Invalid data");
  }
  // A full index has no body, so bytes after the kind byte are not looked at.
  if (kind == static_cast<std::uint8_t>(ColumnIndexKind::kFull)) return ColumnIndex(FullIndex{});
  auto body = bytes.slice(1, bytes.size());
  if (!body) return std::unexpected(body.error());
  if (kind == static_cast<std::uint8_t>(ColumnIndexKind::kOptional)) {
    auto index = OptionalIndex::open(*body);
    if (!index) return std::unexpected(index.error());
    return ColumnIndex(std::move(*index));
  }
  auto index = MultivaluedIndex::open(*body, version);
  if (!index) return std::unexpected(index.error());
  return ColumnIndex(std::move(*index));
}

common::IoResult<std::uint32_t> serialize_column_index(const WritableColumnIndex& index,
                                                       common::Writer& out) {
  common::CountingWriter counted(out);
  // The position in the variant is the stored byte, so reordering the alternatives would change
  // the format.
  const auto kind = static_cast<std::uint8_t>(index.index());
  if (auto written = counted.write_byte(kind); !written) return std::unexpected(written.error());
  auto body = std::visit(
      Overload{[](const WritableFull&) -> common::IoResult<void> { return {}; },
               [&](const WritableOptional& i) {
                 return optional_index_serialize(i.non_null_rows, i.num_rows, counted);
               },
               [&](const WritableMultivalued& i) {
                 return multivalued_index_serialize(i.non_null_rows, i.num_rows, i.start_offsets, counted);
               }},
      index);
  if (!body) return std::unexpected(body.error());
  return static_cast<std::uint32_t>(counted.written_bytes());
}

}  // namespace obrinda::columnar
