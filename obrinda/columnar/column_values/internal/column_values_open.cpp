/*
 * Turns stored bytes into a typed, shared reader by looking at the first byte and handing the rest
 * to the codec it names. The public openers differ only in the value type they pass on, and that
 * type is not compared with anything in the bytes. Errors travel back as values through both
 * templates.
 */
#include "obrinda/columnar/column_values/internal/column_values_open.hpp"

#include <memory>

#include "obrinda/columnar/column_values/internal/bitpacked_codec.hpp"
#include "obrinda/columnar/column_values/internal/blockwise_linear_codec.hpp"
#include "obrinda/columnar/column_values/internal/codec_errors.hpp"
#include "obrinda/columnar/column_values/internal/codec_reader.hpp"
#include "obrinda/columnar/column_values/internal/linear_codec.hpp"

namespace obrinda::columnar {
namespace {

template <class T, class Codec>
common::IoResult<ColumnValues<T>> open_with(const common::OwnedBytes& body) {
  auto codec = Codec::open(body);
  if (!codec) return std::unexpected(codec.error());
  // The reader takes over the opened codec, and with it the slices of the body that the codec
  // holds.
  return std::make_shared<const CodecReader<T, Codec>>(std::move(*codec));
}

template <class T>
common::IoResult<ColumnValues<T>> open_typed(const common::OwnedBytes& bytes) {
  // Must come before bytes[0] is read and before the slice from 1, which both need at least one
  // byte.
  if (bytes.empty()) return failed_to_read_codec_type();
  auto body = bytes.slice(1, bytes.size());
  if (!body) return std::unexpected(body.error());
  // The byte is compared as a raw integer, because stored data need not hold a declared
  // enumerator.
  switch (bytes[0]) {
    case static_cast<std::uint8_t>(U64CodecKind::kBitpacked):
      return open_with<T, BitpackedCodec>(*body);
    case static_cast<std::uint8_t>(U64CodecKind::kLinear):
      return open_with<T, LinearCodec>(*body);
    case static_cast<std::uint8_t>(U64CodecKind::kBlockwiseLinear):
      return open_with<T, BlockwiseLinearCodec>(*body);
    default:
      return failed_to_read_codec_type();
  }
}

}  // namespace

common::IoResult<ColumnValues<std::uint64_t>> column_values_open_u64(const common::OwnedBytes& bytes) {
  return open_typed<std::uint64_t>(bytes);
}
common::IoResult<ColumnValues<std::int64_t>> column_values_open_i64(const common::OwnedBytes& bytes) {
  return open_typed<std::int64_t>(bytes);
}
common::IoResult<ColumnValues<double>> column_values_open_f64(const common::OwnedBytes& bytes) {
  return open_typed<double>(bytes);
}
common::IoResult<ColumnValues<bool>> column_values_open_bool(const common::OwnedBytes& bytes) {
  return open_typed<bool>(bytes);
}
common::IoResult<ColumnValues<DateTime>> column_values_open_datetime(const common::OwnedBytes& bytes) {
  return open_typed<DateTime>(bytes);
}
common::IoResult<ColumnValues<std::uint32_t>> column_values_open_row_offsets(
    const common::OwnedBytes& bytes) {
  return open_typed<std::uint32_t>(bytes);
}

}  // namespace obrinda::columnar
