/*
 * Opens typed and dictionary columns from their bytes and writes typed ones, around an envelope
 * whose trailing u32 gives the length of the first part. Opening splits the envelope, opens the
 * index and then the values, and checks that their counts agree before a Column is handed out. A
 * dictionary column wraps a second envelope: its rest is a whole u64 column that goes through the
 * same opener. The first failure ends the work and is returned.
 */
#include "obrinda/columnar/column_index/column.hpp"

#include <string>
#include <utility>

#include "obrinda/columnar/column_values/internal/codec_choice.hpp"
#include "obrinda/columnar/column_values/internal/column_values_open.hpp"
#include "obrinda/columnar/column_values/internal/trailing_len.hpp"
#include "obrinda/columnar/compact_space/internal/u128_column_values.hpp"

namespace obrinda::columnar {
namespace {

std::unexpected<common::IoError> corrupted(std::string_view detail) {
  return common::invalid_data("Corrupted column: " + std::string(detail));
}

common::IoResult<std::pair<common::OwnedBytes, common::OwnedBytes>> split_envelope(
    const common::OwnedBytes& bytes) {
  auto parts = split_at_trailing_len(bytes);
  if (!parts) return corrupted("trailing length beyond the bytes");
  return std::move(*parts);
}

// The number of values the index implies; nothing for a full index (one per row of the file).
std::optional<std::uint32_t> implied_value_count(const ColumnIndex& index) {
  if (const OptionalIndex* optional = index.optional()) return optional->num_non_nulls();
  if (const MultivaluedIndex* multivalued = index.multivalued()) return multivalued->num_values();
  // Zero is a real expectation, so an empty index followed by any value is refused. A full index
  // does not know its row count, so nothing can be compared for it.
  if (index.is_empty()) return 0;
  return std::nullopt;
}

// One path for all value types, so the count check holds for each; only open_values differs. The
// index is opened first, so when both parts are damaged its error is the one reported.
template <class T, class OpenValues>
common::IoResult<Column<T>> open_column(const common::OwnedBytes& bytes, std::uint32_t version,
                                        OpenValues open_values) {
  auto parts = split_envelope(bytes);
  if (!parts) return std::unexpected(parts.error());
  auto index = column_index_open(parts->first, version);
  if (!index) return std::unexpected(index.error());
  auto values = open_values(parts->second);
  if (!values) return std::unexpected(values.error());
  // Positions the index hands out must stay inside the values.
  const std::optional<std::uint32_t> expected = implied_value_count(*index);
  // An optional index over rows 1 and 3 implies two values; with three stored, the column is
  // refused as "3 values where the column index has 2".
  if (expected && *expected != (*values)->num_values()) {
    return corrupted(std::to_string((*values)->num_values()) + " values where the column index has " +
                     std::to_string(*expected));
  }
  return Column<T>{std::move(*index), std::move(*values)};
}

}  // namespace

common::IoResult<Column<std::int64_t>> column_open_i64(const common::OwnedBytes& bytes, std::uint32_t version) {
  return open_column<std::int64_t>(bytes, version, column_values_open_i64);
}
common::IoResult<Column<std::uint64_t>> column_open_u64(const common::OwnedBytes& bytes, std::uint32_t version) {
  return open_column<std::uint64_t>(bytes, version, column_values_open_u64);
}
common::IoResult<Column<double>> column_open_f64(const common::OwnedBytes& bytes, std::uint32_t version) {
  return open_column<double>(bytes, version, column_values_open_f64);
}
common::IoResult<Column<bool>> column_open_bool(const common::OwnedBytes& bytes, std::uint32_t version) {
  return open_column<bool>(bytes, version, column_values_open_bool);
}
common::IoResult<Column<DateTime>> column_open_datetime(const common::OwnedBytes& bytes, std::uint32_t version) {
  return open_column<DateTime>(bytes, version, column_values_open_datetime);
}
common::IoResult<Column<Ipv6Addr>> column_open_ip_addr(const common::OwnedBytes& bytes, std::uint32_t version) {
  return open_column<Ipv6Addr>(bytes, version, u128_column_values_open_ip_addr);
}
// Takes the same bytes as column_open_ip_addr; only the values opener differs.
common::IoResult<Column<std::uint64_t>> column_open_ip_codes(const common::OwnedBytes& bytes,
                                                             std::uint32_t version) {
  return open_column<std::uint64_t>(bytes, version, u128_column_values_open_codes);
}

common::IoResult<DictionaryColumn> column_open_bytes_dictionary(const common::OwnedBytes& bytes,
                                                                std::uint32_t version) {
  auto parts = split_envelope(bytes);
  if (!parts) return std::unexpected(parts.error());
  // Only the first part is moved from; the second is still needed for the ordinals.
  auto dictionary = sstable::SstableDictionary::open_sstable_dictionary_from_bytes(
      std::move(parts->first), sstable::SstableValueKind::kVoid);
  if (!dictionary) return std::unexpected(dictionary.error());
  // The rest is a complete column with its own trailing length, so it is split a second time in
  // there.
  auto ordinals = column_open_u64(parts->second, version);
  if (!ordinals) return std::unexpected(ordinals.error());
  return DictionaryColumn{std::make_shared<const sstable::SstableDictionary>(std::move(*dictionary)),
                          std::move(*ordinals)};
}

// The caller must pass as many values as the index implies: a mismatch is written without an error
// here and refused on opening. After a failure, bytes already written stay in out.
common::IoResult<void> column_serialize(const WritableColumnIndex& index, const U64ValueSource& values,
                                        common::Writer& out) {
  auto index_len = serialize_column_index(index, out);
  if (!index_len) return std::unexpected(index_len.error());
  if (auto written = column_values_choose_codec(values, kValueCodecs, out); !written) return written;
  // Comes last because the index length is known only once the index is written, and out is only
  // appended to.
  return write_trailing_len(*index_len, out);
}

}  // namespace obrinda::columnar
