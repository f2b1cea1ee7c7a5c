/*
 * Builds field entries and answers what an entry's options mean for the index. The new_* builders
 * go through checked_entry, which tests the name, and then through the constructor, which tests
 * that the options record fits the type. The field_entry_* questions look at the record the
 * variant holds and not at the type, so u64, i64, f64 and bool share one rule. Both checks end in
 * common::fatal instead of returning an error.
 */
#include "obrinda/schema/field_entry.hpp"

#include "obrinda/common/io_error.hpp"

namespace obrinda::schema {
namespace {

// Merges several lambdas into one callable for std::visit. A lambda for an exact record type beats
// the const auto& one, so the generic lambda catches just the records that have none of their own.
template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

FieldEntry checked_entry(std::string name, FieldType type, FieldOptions options) {
  if (!is_valid_field_name(name)) common::fatal("assertion failed: is_valid_field_name(&field_name)");
  return FieldEntry(std::move(name), type, std::move(options));
}

}  // namespace

// A null flag means that the variant holds the tokenizer form, which counts as fast whatever the
// tokenizer's name is.
bool is_fast_text(const FastFieldTextOptions& fast) {
  const bool* flag = std::get_if<bool>(&fast);
  return flag == nullptr || *flag;
}

FastFieldTextOptions merge_fast_text_options(const FastFieldTextOptions& left,
                                             const FastFieldTextOptions& right) {
  if (std::holds_alternative<EnabledWithTokenizer>(left)) return left;
  if (std::holds_alternative<EnabledWithTokenizer>(right)) return right;
  // Both sides hold a bool by now, so std::get cannot throw.
  return std::get<bool>(left) || std::get<bool>(right);
}

bool options_fit(FieldType type, const FieldOptions& options) {
  switch (type) {
    case FieldType::kText: return std::holds_alternative<TextOptions>(options);
    case FieldType::kU64:
    case FieldType::kI64:
    case FieldType::kF64:
    case FieldType::kBool: return std::holds_alternative<NumericOptions>(options);
    case FieldType::kDate: return std::holds_alternative<DateOptions>(options);
    case FieldType::kFacet: return std::holds_alternative<FacetOptions>(options);
    case FieldType::kBytes: return std::holds_alternative<BytesOptions>(options);
    case FieldType::kJsonObject: return std::holds_alternative<JsonObjectOptions>(options);
    case FieldType::kIpAddr: return std::holds_alternative<IpAddrOptions>(options);
  }
  // A number outside the enum, such as a cast 10, lands here and fits no record, so the
  // constructor stops on it.
  return false;
}

bool is_valid_field_name(std::string_view name) { return !name.empty() && name.front() != '-'; }

FieldEntry::FieldEntry(std::string name, FieldType type, FieldOptions options)
    : name_(std::move(name)), type_(type), options_(std::move(options)) {
  // Reads the members, since the parameter options has been moved from.
  if (!options_fit(type_, options_)) {
    common::fatal("assertion failed: the options record does not fit the field type");
  }
}

FieldEntry new_text_field_entry(std::string name, TextOptions options) {
  return checked_entry(std::move(name), FieldType::kText, std::move(options));
}

FieldEntry new_u64_field_entry(std::string name, NumericOptions options) {
  return checked_entry(std::move(name), FieldType::kU64, options);
}

TextOptions options_with_stored(TextOptions options) {
  options.stored = true;
  // Merging with false changes nothing: false or-ed with the flag gives the flag, and a tokenizer
  // form on the right is returned as it is.
  options.fast = merge_fast_text_options(false, options.fast);
  return options;
}

bool field_entry_is_indexed(const FieldEntry& entry) {
  return std::visit(Overloaded{
                        [](const TextOptions& o) { return o.indexing.has_value(); },
                        [](const JsonObjectOptions& o) { return o.indexing.has_value(); },
                        [](const FacetOptions&) { return true; },
                        [](const auto& o) { return o.indexed; },
                    },
                    entry.options());
}

std::optional<IndexRecordOption> field_entry_record_option(const FieldEntry& entry) {
  if (!field_entry_is_indexed(entry)) return std::nullopt;
  // The early return above guarantees that indexing is present for these two records, so the
  // dereference is valid.
  if (const auto* text = entry.options_as<TextOptions>()) return text->indexing->record;
  if (const auto* json = entry.options_as<JsonObjectOptions>()) return json->indexing->record;
  return IndexRecordOption::kBasic;
}

// The rule differs by record: numeric and date norms count only together with indexed, while bytes
// and ip_addr report their flag alone, so BytesOptions{false, true, false, false} has norms
// without being indexed. A json_object has none even if its indexing asks for them.
bool field_entry_has_fieldnorms(const FieldEntry& entry) {
  return std::visit(Overloaded{
                        [](const TextOptions& o) { return o.indexing && o.indexing->fieldnorms; },
                        [](const NumericOptions& o) { return o.fieldnorms && o.indexed; },
                        [](const DateOptions& o) { return o.fieldnorms && o.indexed; },
                        [](const BytesOptions& o) { return o.fieldnorms; },
                        [](const IpAddrOptions& o) { return o.fieldnorms; },
                        [](const FacetOptions&) { return false; },
                        [](const JsonObjectOptions&) { return false; },
                    },
                    entry.options());
}

bool field_entry_is_fast(const FieldEntry& entry) {
  return std::visit(Overloaded{
                        [](const TextOptions& o) { return is_fast_text(o.fast); },
                        [](const JsonObjectOptions& o) { return is_fast_text(o.fast); },
                        [](const FacetOptions&) { return true; },
                        [](const auto& o) { return o.fast; },
                    },
                    entry.options());
}

bool field_entry_is_stored(const FieldEntry& entry) {
  return std::visit([](const auto& o) { return o.stored; }, entry.options());
}

}  // namespace obrinda::schema
