#pragma once
// A schema's field entry: a name, one of ten field kinds and the options record of that kind,
// plus the questions the indexer asks of an entry (indexed, field norms, fast, stored).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "obrinda/schema/field.hpp"

namespace obrinda::schema {

// The resolution kept for date values; the numbers are stored.
enum class DatePrecision : std::uint8_t {
  kSeconds = 0,
  kMilliseconds = 1,
  kMicroseconds = 2,
  kNanoseconds = 3,
};

// How the text of a text or json_object field becomes terms.
struct TextFieldIndexing {
  IndexRecordOption record = IndexRecordOption::kBasic;
  bool fieldnorms = true;
  std::string tokenizer = "default";  // an analyzer name of the index's tokenizer registry

  friend bool operator==(const TextFieldIndexing&, const TextFieldIndexing&) = default;
};

// The text goes to the column store after the named analyzer.
struct EnabledWithTokenizer {
  std::string with_tokenizer;

  friend bool operator==(const EnabledWithTokenizer&, const EnabledWithTokenizer&) = default;
};

// The fast option of text and json_object fields: the IsEnabled flag (the text as it is), or
// EnabledWithTokenizer.
using FastFieldTextOptions = std::variant<bool, EnabledWithTokenizer>;

// True for EnabledWithTokenizer and for IsEnabled(true).
bool is_fast_text(const FastFieldTextOptions& fast);

// A tokenizer form wins (the left one first); otherwise the flags are or-ed.
FastFieldTextOptions merge_fast_text_options(const FastFieldTextOptions& left,
                                             const FastFieldTextOptions& right);

struct TextOptions {
  std::optional<TextFieldIndexing> indexing;  // absent: not indexed
  bool stored = false;
  FastFieldTextOptions fast = false;
  bool coerce = false;

  friend bool operator==(const TextOptions&, const TextOptions&) = default;
};

// Options of u64, i64, f64 and bool fields.
struct NumericOptions {
  bool indexed = false;
  bool fieldnorms = false;
  bool fast = false;
  bool stored = false;
  bool coerce = false;

  friend bool operator==(const NumericOptions&, const NumericOptions&) = default;
};

struct DateOptions {
  bool indexed = false;
  bool fieldnorms = false;
  bool fast = false;
  bool stored = false;
  DatePrecision precision = DatePrecision::kSeconds;

  friend bool operator==(const DateOptions&, const DateOptions&) = default;
};

// A facet field is always indexed and never has field norms.
struct FacetOptions {
  bool stored = false;

  friend bool operator==(const FacetOptions&, const FacetOptions&) = default;
};

struct BytesOptions {
  bool indexed = false;
  bool fieldnorms = false;
  bool fast = false;
  bool stored = false;

  friend bool operator==(const BytesOptions&, const BytesOptions&) = default;
};

struct JsonObjectOptions {
  bool stored = false;
  std::optional<TextFieldIndexing> indexing;  // applied to the text values inside the object
  FastFieldTextOptions fast = false;
  bool expand_dots_enabled = false;  // "a.b" as a key counts as the path a, b

  friend bool operator==(const JsonObjectOptions&, const JsonObjectOptions&) = default;
};

// Members in this order, unlike the other kinds.
struct IpAddrOptions {
  bool fast = false;
  bool stored = false;
  bool indexed = false;
  bool fieldnorms = false;

  friend bool operator==(const IpAddrOptions&, const IpAddrOptions&) = default;
};

using FieldOptions = std::variant<TextOptions, NumericOptions, DateOptions, FacetOptions,
                                  BytesOptions, JsonObjectOptions, IpAddrOptions>;

// Whether `options` is the record that `type` carries (u64, i64, f64 and bool share
// NumericOptions).
bool options_fit(FieldType type, const FieldOptions& options);

// The JSON spellings of the kinds, in kind order.
inline constexpr std::array<std::string_view, 10> kFieldTypeNames = {
    "text", "u64", "i64", "f64", "bool", "date", "facet", "bytes", "json_object", "ip_addr"};

inline std::string_view field_type_name(FieldType type) {
  return kFieldTypeNames[static_cast<std::size_t>(type)];
}

// Not empty, and the first byte is not '-'. Nothing else is checked.
bool is_valid_field_name(std::string_view name);

class FieldEntry {
 public:
  // Requires: `options` is the record of `type` (a mismatch stops the process). The name is
  // not checked: names read from a file are taken as they are.
  FieldEntry(std::string name, FieldType type, FieldOptions options);

  const std::string& name() const { return name_; }
  FieldType type() const { return type_; }
  const FieldOptions& options() const { return options_; }
  // The options when they are of record `Options`, else null.
  template <class Options>
  const Options* options_as() const { return std::get_if<Options>(&options_); }

  friend bool operator==(const FieldEntry&, const FieldEntry&) = default;

 private:
  std::string name_;
  FieldType type_;
  FieldOptions options_;
};

// Require a valid name; an invalid one stops the process
// ("assertion failed: is_valid_field_name(&field_name)").
FieldEntry new_text_field_entry(std::string name, TextOptions options);
FieldEntry new_u64_field_entry(std::string name, NumericOptions options);

// `options` with stored set; indexing, fast and coerce unchanged.
TextOptions options_with_stored(TextOptions options);

bool field_entry_is_indexed(const FieldEntry& entry);
bool field_entry_has_fieldnorms(const FieldEntry& entry);
bool field_entry_is_fast(const FieldEntry& entry);
bool field_entry_is_stored(const FieldEntry& entry);
// What an indexed field's postings keep: text and JSON fields their indexing's option, the
// other indexed kinds Basic; nothing for a field that is not indexed.
std::optional<IndexRecordOption> field_entry_record_option(const FieldEntry& entry);

}  // namespace obrinda::schema
