/*
 * Opens a columnar file from its end and turns dictionary entries into column handles.
 * columnar_open reads the fixed footer, cuts the dictionary off the bytes before it and keeps the
 * rest as column data. Both lookups then run a dictionary stream through read_column_entries,
 * which validates each key and byte range before handing on a slice of the column data; they
 * differ only in the key range they ask for and whether they keep the name.
 */
#include "obrinda/columnar/columnar/reader.hpp"

#include <cstring>
#include <optional>

namespace obrinda::columnar {
namespace {

std::unexpected<common::IoError> corrupted(std::string_view detail) {
  return common::invalid_data("Corrupted columnar file: " + std::string(detail));
}

// The smallest key above every key that starts with `prefix`; nothing when it is all 0xFF.
std::optional<std::vector<std::uint8_t>> prefix_upper_bound(std::vector<std::uint8_t> prefix) {
  while (!prefix.empty() && prefix.back() == 0xFF) prefix.pop_back();
  // Trailing 0xFF bytes were dropped because they cannot be raised: {61, FF} becomes {62} in hex.
  // Nothing left means no upper bound exists.
  if (prefix.empty()) return std::nullopt;
  ++prefix.back();
  return prefix;
}

// Calls fn(key, handle) for each entry of `builder`'s stream.
template <class Fn>
common::IoResult<void> read_column_entries(const sstable::SstableStreamerBuilder& builder,
                                           const ColumnarFileReader& reader, Fn&& fn) {
  auto stream = builder.sstable_dictionary_open_range_stream();
  if (!stream) return std::unexpected(stream.error());
  const std::uint64_t data_len = common::file_slice_len(reader.column_data);
  while (true) {
    auto more = stream->sstable_streamer_advance();
    if (!more) return std::unexpected(more.error());
    if (!*more) return {};
    const std::span<const std::uint8_t> key = stream->key();
    // An empty key has no last byte to take the type code from.
    if (key.empty()) return common::invalid_data("Empty column name.");
    const std::uint8_t code = key.back();
    // Checked before the cast, so that a handle carries only a declared enum value.
    if (code > kMaxColumnTypeCode) return common::invalid_data("Unknown column code `" + std::to_string(code) + "`");
    const sstable::ByteRange& range = stream->range_value();
    // Offsets count from the start of column_data; the end is exclusive and may equal its length.
    if (range.start > range.end || range.end > data_len) return corrupted("column range outside the column data");
    auto bytes = reader.column_data.cut(range.start, range.end);
    if (!bytes) return std::unexpected(bytes.error());
    // Only the type code is cut off, so fn sees the name with its 0x00 still attached. Earlier
    // entries have already reached fn when a later one fails.
    fn(key.first(key.size() - 1), ColumnHandle{std::move(*bytes), static_cast<ColumnTypeCode>(code), reader.format_version, reader.num_rows});
  }
}

}  // namespace

std::string_view column_type_name(ColumnTypeCode type) {
  // Indexed by the enum's value, so the order must follow ColumnTypeCode.
  static constexpr std::string_view kNames[] = {"I64", "U64", "F64", "Bytes", "Str", "Bool", "IpAddr", "DateTime"};
  return kNames[static_cast<std::uint8_t>(type)];
}

void column_key_into(std::span<const std::uint8_t> name, ColumnTypeCode type, std::vector<std::uint8_t>& key) {
  key.assign(name.begin(), name.end());
  key.push_back(0x00);
  key.push_back(static_cast<std::uint8_t>(type));
}

common::IoResult<ColumnarFileReader> columnar_open(const common::FileSlice& file) {
  if (common::file_slice_len(file) < kColumnarFooterLen) return corrupted("shorter than its footer");
  auto parts = common::split_file_slice_from_end(file, kColumnarFooterLen);
  if (!parts) return std::unexpected(parts.error());
  auto footer = common::read_file_slice_bytes(parts->second);
  if (!footer) return std::unexpected(footer.error());
  // The copies below read 20 bytes at fixed offsets, so a shorter result must stop here.
  if (footer->size() != kColumnarFooterLen) return corrupted("shorter than its footer");
  std::uint64_t dictionary_len;
  std::uint32_t num_rows;
  std::uint32_t version;
  std::memcpy(&dictionary_len, footer->data(), 8);
  std::memcpy(&num_rows, footer->data() + 8, 4);
  std::memcpy(&version, footer->data() + 12, 4);
  if (std::memcmp(footer->data() + 16, kColumnarMagic, 4) != 0 || (version != 1 && version != 2)) {
    return common::invalid_data("Invalid data");
  }
  const common::FileSlice& body = parts->first;
  if (dictionary_len > common::file_slice_len(body)) return corrupted("dictionary longer than the file");
  // A 100-byte file with a 30-byte dictionary splits into 50 bytes of column data, 30 of
  // dictionary and 20 of footer.
  auto split = common::split_file_slice_from_end(body, dictionary_len);
  if (!split) return std::unexpected(split.error());
  auto dictionary = sstable::SstableDictionary::sstable_dictionary_open(split->second, sstable::SstableValueKind::kRange);
  if (!dictionary) return std::unexpected(dictionary.error());
  return ColumnarFileReader{std::make_shared<const sstable::SstableDictionary>(std::move(*dictionary)),
                            std::move(split->first), version, num_rows};
}

common::IoResult<std::vector<ColumnHandle>> columnar_find_columns_by_name(const ColumnarFileReader& reader,
                                                                          std::string_view name) {
  std::vector<std::uint8_t> lower(name.begin(), name.end());
  lower.push_back(0x00);
  sstable::SstableStreamerBuilder builder = reader.dictionary->range();
  builder.key_range_set_lower_inclusive(lower);
  // For the name `a` the range runs from a 00 up to, not including, a 01: the key a 00 04 lies
  // inside, any key of the name `ab` outside. The bound exists because the prefix ends in 0x00.
  if (auto upper = prefix_upper_bound(lower)) builder.key_range_set_upper_exclusive(*upper);
  std::vector<ColumnHandle> handles;
  auto read = read_column_entries(builder, reader, [&](std::span<const std::uint8_t>, ColumnHandle handle) {
    handles.push_back(std::move(handle));
  });
  if (!read) return std::unexpected(read.error());
  return handles;
}

common::IoResult<std::vector<NamedColumnHandle>> columnar_list_columns(const ColumnarFileReader& reader) {
  std::vector<NamedColumnHandle> columns;
  auto read = read_column_entries(reader.dictionary->range(), reader,
                                  [&](std::span<const std::uint8_t> key, ColumnHandle handle) {
                                    // The name is the key before its 0x00 and type code.
                                    const std::size_t len = key.empty() ? 0 : key.size() - 1;
                                    columns.push_back({std::string(key.begin(), key.begin() + len), std::move(handle)});
                                  });
  if (!read) return std::unexpected(read.error());
  return columns;
}

}  // namespace obrinda::columnar
