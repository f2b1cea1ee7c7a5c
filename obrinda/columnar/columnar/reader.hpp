#pragma once
// The columnar file: every column of a segment, found by name and type.
//   [column bodies, in key order][column dictionary: a sorted-string table, D bytes, key =
//   name 0x00 type code, value = the body's byte range][u64 D][u32 rows][u32 version][02 71 77 42]
// Opening reads only the footer and the dictionary's own footer and index.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "obrinda/common/file_slice.hpp"
#include "obrinda/common/io_error.hpp"
#include "obrinda/sstable/dictionary.hpp"

namespace obrinda::columnar {

enum class ColumnTypeCode : std::uint8_t {
  kI64 = 0,
  kU64 = 1,
  kF64 = 2,
  kBytes = 3,
  kStr = 4,
  kBool = 5,
  kIpAddr = 6,
  kDateTime = 7,
};
inline constexpr std::uint8_t kMaxColumnTypeCode = 7;
// "I64", "U64", "F64", "Bytes", "Str", "Bool", "IpAddr", "DateTime".
std::string_view column_type_name(ColumnTypeCode type);

inline constexpr std::uint32_t kColumnarFormatVersion = 2;
inline constexpr std::uint8_t kColumnarMagic[4] = {0x02, 0x71, 0x77, 0x42};
inline constexpr std::size_t kColumnarFooterLen = 20;

// Key of a column in the dictionary: the name, 0x00, the type code. Clears `key` first.
void column_key_into(std::span<const std::uint8_t> name, ColumnTypeCode type, std::vector<std::uint8_t>& key);

// One stored column: its body and how to read it.
struct ColumnHandle {
  common::FileSlice bytes;
  ColumnTypeCode column_type = ColumnTypeCode::kI64;
  std::uint32_t format_version = kColumnarFormatVersion;
  std::uint32_t num_rows = 0;  // of the file: a full column has exactly one value per row
};

struct ColumnarFileReader {
  std::shared_ptr<const sstable::SstableDictionary> dictionary;
  common::FileSlice column_data;
  std::uint32_t format_version = kColumnarFormatVersion;
  std::uint32_t num_rows = 0;
};

// Opens a whole columnar file. A wrong magic or a version other than 1 and 2: "Invalid data";
// fewer than 20 bytes or a dictionary longer than the bytes before the footer: invalid data;
// dictionary errors unchanged.
common::IoResult<ColumnarFileReader> columnar_open(const common::FileSlice& file);

// Every column stored under exactly `name`, in ascending type code. An empty key: "Empty
// column name."; a type code above 7: "Unknown column code `{code}`"; a byte range outside the
// column data: invalid data. On an error no handle is returned.
common::IoResult<std::vector<ColumnHandle>> columnar_find_columns_by_name(const ColumnarFileReader& reader,
                                                                          std::string_view name);

struct NamedColumnHandle {
  std::string name;
  ColumnHandle handle;
};
// Every column of the file, in key order, with the same checks.
common::IoResult<std::vector<NamedColumnHandle>> columnar_list_columns(const ColumnarFileReader& reader);

}  // namespace obrinda::columnar
