/*
 * Turns a pair of term bounds on one field into a stream of matching documents with a constant
 * score. compile_range_query picks the route once per query: a fast field gets a column scan, and
 * other supported fields a walk over the term dictionary. Per segment, the column route converts
 * the bounds to the column's stored form, narrows them to an inclusive pair, and gives that pair
 * to a ColumnRangeDocStream, which reads matches lazily in batches. The dictionary route reads its
 * postings up front into a bit set. Conversion must come before narrowing, because inclusive_range
 * steps excluded bounds by one stored integer.
 */
#include "obrinda/query/range_query.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "obrinda/columnar/column_values/stored_value.hpp"
#include "obrinda/fastfield/fast_field_readers.hpp"
#include "obrinda/index/segment_reader.hpp"
#include "obrinda/query/internal/bitset_stream.hpp"

namespace obrinda::query {
namespace {

using columnar::ColumnTypeCode;
using schema::Term;
using schema::ValueType;

core::IndexEngineError io_failure(common::IoError error) { return core::IndexEngineError::io(std::move(error)); }

core::IndexEngineError invalid_range_argument(std::string text) {
  return core::IndexEngineError::invalid_argument(std::move(text));
}

// The value type a field's terms carry.
ValueType field_value_type(schema::FieldType type) {
  switch (type) {
    case schema::FieldType::kText: return ValueType::kStr;
    case schema::FieldType::kU64: return ValueType::kU64;
    case schema::FieldType::kI64: return ValueType::kI64;
    case schema::FieldType::kF64: return ValueType::kF64;
    case schema::FieldType::kBool: return ValueType::kBool;
    case schema::FieldType::kDate: return ValueType::kDate;
    case schema::FieldType::kFacet: return ValueType::kFacet;
    case schema::FieldType::kBytes: return ValueType::kBytes;
    case schema::FieldType::kJsonObject: return ValueType::kJson;
    case schema::FieldType::kIpAddr: return ValueType::kIpAddr;
  }
  // Reached only by a value that none of the cases names; the switch has no default, so a compiler
  // can warn when a new field type is left out.
  return ValueType::kStr;
}

std::string bound_debug(const Bound<Term>& bound) {
  switch (bound.kind) {
    case BoundKind::kIncluded: return "Included(" + schema::format_term_debug(bound.value) + ")";
    case BoundKind::kExcluded: return "Excluded(" + schema::format_term_debug(bound.value) + ")";
    case BoundKind::kUnbounded: break;
  }
  return "Unbounded";
}

// The term that speaks for the whole range when its field, type or path is needed. At least one
// side must be set: with both unbounded this would return the placeholder value of the upper
// bound, which is why compile_range_query rejects that case first.
const Term& bound_term(const Bounds<Term>& bounds) {
  return bounds.lower.is_unbounded() ? bounds.upper.value : bounds.lower.value;
}

template <class T>
core::EngineResult<Bounds<T>> map_bounds(const Bounds<Term>& bounds,
                                         const std::function<core::EngineResult<T>(const Term&)>& convert) {
  // Both sides start unbounded, so a side that is skipped below needs no assignment.
  Bounds<T> out;
  for (auto [from, to] : {std::pair{&bounds.lower, &out.lower}, std::pair{&bounds.upper, &out.upper}}) {
    // An unbounded side holds a placeholder term, so converting it could fail or yield a
    // meaningless value.
    if (from->is_unbounded()) continue;
    auto value = convert(from->value);
    if (!value) return std::unexpected(std::move(value.error()));
    *to = {from->kind, *value};
  }
  return out;
}

std::unique_ptr<ScoredDocStream> empty_stream() { return std::make_unique<EmptyDocStream>(); }

// The documents a column scan covers: the column file's rows, never past the segment's
// documents even when the file claims more.
template <class C>
std::uint32_t num_docs(const fastfield::FoundColumn<C>& column, const index::SegmentReader& segment) {
  // The two counts can differ in a damaged file; taking the smaller keeps the scan from producing
  // document ids the segment does not have.
  return std::min(column.num_rows, segment.max_doc());
}

// The included start and end of the values the bounds admit within the column's; nothing
// when they admit none. U: an unsigned integer type.
template <class U>
std::optional<std::pair<U, U>> inclusive_range(const Bounds<U>& bounds, U column_min, U column_max) {
  // An unbounded side falls back to the column's own extreme. Example with a column spanning 10 to
  // 50: excluded 20 below and unbounded above give the pair 21, 50.
  U start = column_min;
  switch (bounds.lower.kind) {
    case BoundKind::kIncluded: start = bounds.lower.value; break;
    case BoundKind::kExcluded:
      // Nothing lies above the largest value, and adding one would wrap to 0 and admit the whole
      // column.
      if (bounds.lower.value == static_cast<U>(~U{0})) return std::nullopt;
      start = bounds.lower.value + 1;
      break;
    case BoundKind::kUnbounded: break;
  }
  // Only the start is clamped to the column. The end may stay above column_max, so a pair lying
  // wholly past the column is still returned: bounds 60 to 70 on a column ending at 50 give 60,
  // 70, and ColumnRangeDocStream's constructor handles that case.
  start = std::max(start, column_min);
  U end = column_max;
  switch (bounds.upper.kind) {
    case BoundKind::kIncluded: end = bounds.upper.value; break;
    case BoundKind::kExcluded:
      // Nothing lies below 0, and subtracting one would wrap to the largest value.
      if (bounds.upper.value == 0) return std::nullopt;
      end = bounds.upper.value - 1;
      break;
    case BoundKind::kUnbounded: break;
  }
  // Catches crossed bounds as well as neighbours that exclude everything between them: excluded 5
  // to excluded 6 becomes start 6, end 5.
  if (end < start) return std::nullopt;
  return std::pair{start, end};
}

// ---- Column scan ----

class ColumnRangeCompiledQuery final : public CompiledQuery {
 public:
  ColumnRangeCompiledQuery(Bounds<Term> bounds, schema::FieldType field_type)
      : bounds_(std::move(bounds)), field_type_(field_type) {}

  core::EngineResult<std::unique_ptr<ScoredDocStream>> make_scorer(const index::SegmentReader& segment,
                                                                   float boost) const override;

  // Runs the real scorer at boost 1 and seeks to the document. The seek lands on the first match
  // at or after it, so any other result means the document does not match.
  core::EngineResult<scoring::Explanation> explain(const index::SegmentReader& segment, DocId doc) const override {
    auto scorer = make_scorer(segment, 1.0f);
    if (!scorer) return std::unexpected(std::move(scorer.error()));
    if ((*scorer)->skip_to_doc(doc) != doc) return std::unexpected(document_does_not_match(doc));
    return scoring::Explanation("Const", (*scorer)->score());
  }

 private:
  // Takes keys already stripped to dictionary form, so Str fields, Bytes fields and strings inside
  // Json can share it.
  core::EngineResult<std::unique_ptr<ScoredDocStream>> str_scorer(const index::SegmentReader& segment,
                                                                  const std::string& path, float boost,
                                                                  ColumnTypeCode type,
                                                                  const Bounds<std::string>& keys) const;
  core::EngineResult<std::unique_ptr<ScoredDocStream>> ip_scorer(const index::SegmentReader& segment,
                                                                 const std::string& path, float boost) const;
  core::EngineResult<std::unique_ptr<ScoredDocStream>> json_scorer(const index::SegmentReader& segment,
                                                                   const std::string& path, float boost) const;

  // At least one side is set; bound_term relies on that.
  Bounds<Term> bounds_;
  schema::FieldType field_type_;
};

// Checks the term's type against the field, then brings the bounds into the form the column
// stores: dictionary keys for strings and bytes, 128-bit integers for addresses, u64 images for
// the rest. A segment without a matching column yields an empty stream, not an error.
core::EngineResult<std::unique_ptr<ScoredDocStream>> ColumnRangeCompiledQuery::make_scorer(
    const index::SegmentReader& segment, float boost) const {
  const Term& term = bound_term(bounds_);
  const ValueType expected = field_value_type(field_type_);
  // The bounds are decoded by the field's type further down, so a term of another type has to be
  // refused before its bytes are read.
  if (term.type() != expected) {
    return std::unexpected(invalid_range_argument("Field is of type " + std::string(schema::value_type_name(expected)) +
                                   ", but got term of type " + std::string(schema::value_type_name(term.type()))));
  }
  const std::string path = schema::term_field_path(term, *segment.schema());
  switch (expected) {
    case ValueType::kStr:
    case ValueType::kBytes: {
      const auto keys = bounds_.lower.map([](const Term& t) { return std::string(t.dictionary_key()); });
      const auto upper = bounds_.upper.map([](const Term& t) { return std::string(t.dictionary_key()); });
      return str_scorer(segment, path, boost, expected == ValueType::kStr ? ColumnTypeCode::kStr : ColumnTypeCode::kBytes,
                        Bounds<std::string>{keys, upper});
    }
    case ValueType::kIpAddr: return ip_scorer(segment, path, boost);
    case ValueType::kJson: return json_scorer(segment, path, boost);
    default: break;
  }
  auto values = map_bounds<std::uint64_t>(bounds_, schema::term_as_fast_value);
  if (!values) return std::unexpected(std::move(values.error()));
  static constexpr ColumnTypeCode kNumeric[] = {ColumnTypeCode::kU64, ColumnTypeCode::kI64, ColumnTypeCode::kF64,
                                                ColumnTypeCode::kDateTime};
  auto column = fastfield::u64_column_for_types(segment.fast_fields(), *segment.schema(), path, kNumeric);
  if (!column) return std::unexpected(std::move(column.error()));
  if (!*column) return empty_stream();
  // num_docs reads num_rows, which sits beside the moved column and not inside it, so the order in
  // which the arguments are evaluated does not matter.
  return scorer_for_u64_column_range(std::move((*column)->column), num_docs(**column, segment), boost, *values);
}

core::EngineResult<std::unique_ptr<ScoredDocStream>> ColumnRangeCompiledQuery::str_scorer(
    const index::SegmentReader& segment, const std::string& path, float boost, ColumnTypeCode type,
    const Bounds<std::string>& keys) const {
  auto column = type == ColumnTypeCode::kStr
                    ? fastfield::str_column_by_name(segment.fast_fields(), *segment.schema(), path)
                    : fastfield::bytes_column_by_name(segment.fast_fields(), *segment.schema(), path);
  if (!column) return std::unexpected(std::move(column.error()));
  if (!*column) return empty_stream();
  // The column stores ordinals, not strings, so the key bounds are translated through this
  // segment's dictionary. Ordinals differ between segments, so the result cannot be kept for
  // another one.
  auto ordinals = term_bounds_to_ordinals(*(*column)->column.dictionary, keys);
  if (!ordinals) return std::unexpected(io_failure(std::move(ordinals.error())));
  return scorer_for_u64_column_range(std::move((*column)->column.term_ordinals), num_docs(**column, segment), boost,
                                     *ordinals);
}

core::EngineResult<std::unique_ptr<ScoredDocStream>> ColumnRangeCompiledQuery::ip_scorer(
    const index::SegmentReader& segment, const std::string& path, float boost) const {
  // Addresses are handled as 128-bit integers so that inclusive_range can step an excluded bound
  // by one; the chosen ends are turned back into addresses for the stream.
  auto addresses = map_bounds<columnar::u128>(bounds_, [](const Term& t) -> core::EngineResult<columnar::u128> {
    const auto ip = t.as_ip_addr();
    if (!ip) return std::unexpected(invalid_range_argument("Expected ip address"));
    return columnar::ip_to_u128(columnar::Ipv6Addr{*ip});
  });
  if (!addresses) return std::unexpected(std::move(addresses.error()));
  auto column = fastfield::open_ip_addr_column(segment.fast_fields(), *segment.schema(), path);
  if (!column) return std::unexpected(std::move(column.error()));
  if (!*column) return empty_stream();
  const auto& values = *(*column)->column.values;
  // Must be worked out before the column is moved into the stream, since values refers into that
  // column.
  const auto range = inclusive_range<columnar::u128>(*addresses, columnar::ip_to_u128(values.min_value()),
                                                     columnar::ip_to_u128(values.max_value()));
  if (!range) return empty_stream();
  auto stream = std::make_unique<ColumnRangeDocStream<columnar::Ipv6Addr>>(
      std::move((*column)->column), num_docs(**column, segment), columnar::ip_from_u128(range->first),
      columnar::ip_from_u128(range->second));
  return std::make_unique<ConstScoreStream>(std::move(stream), boost);
}

// The nested value of a Json bound: its type code and the 8 value bytes as a big-endian u64.
struct JsonNumber {
  ValueType type;
  std::uint64_t bits;
};

// The type to search for comes from the bound's nested value, not from the field, and a path's
// numbers may be stored under another numeric type than the bound's. Strings go through
// str_scorer; numbers are converted to the type of the column that was found.
core::EngineResult<std::unique_ptr<ScoredDocStream>> ColumnRangeCompiledQuery::json_scorer(
    const index::SegmentReader& segment, const std::string& path, float boost) const {
  const Term& term = bound_term(bounds_);
  const auto nested = schema::json_value_type(term.value_bytes());
  if (!nested) return std::unexpected(invalid_range_argument("expected json type in term"));
  const auto nested_part = [](const Term& t) -> std::string {
    return std::string(schema::json_term_value_part(t.value_bytes()));
  };
  // Both set bounds must carry the same nested type, because one decoder is chosen for the pair. A
  // bound whose type cannot be read compares unequal and is refused too.
  for (const Bound<Term>* bound : {&bounds_.lower, &bounds_.upper}) {
    if (!bound->is_unbounded() && schema::json_value_type(bound->value.value_bytes()) != nested) {
      return std::unexpected(invalid_range_argument("expected json type in term"));
    }
  }
  switch (*nested) {
    case ValueType::kStr: {
      // The first byte of the nested part is the type code; the column's dictionary is searched by
      // the string alone.
      const auto lower = bounds_.lower.map([&](const Term& t) { return nested_part(t).substr(1); });
      const auto upper = bounds_.upper.map([&](const Term& t) { return nested_part(t).substr(1); });
      return str_scorer(segment, path, boost, ColumnTypeCode::kStr, Bounds<std::string>{lower, upper});
    }
    case ValueType::kDate:
    case ValueType::kU64:
    case ValueType::kI64:
    case ValueType::kF64: break;
    default:
      return std::unexpected(invalid_range_argument("unsupported value bytes type in json term value_bytes " +
                                     std::string(schema::value_type_name(term.type()))));
  }
  auto numbers = map_bounds<std::uint64_t>(bounds_, [&](const Term& t) -> core::EngineResult<std::uint64_t> {
    const std::string part = nested_part(t);
    // One type code byte and eight value bytes; any other length would make the loop below read a
    // wrong number or run past the end.
    if (part.size() != 9) return std::unexpected(invalid_range_argument("expected json type in term"));
    std::uint64_t v = 0;
    // Big-endian, so earlier bytes end up higher: final bytes 0x01 0x02 after six zeros give 258.
    // The cast to an unsigned byte stops values of 0x80 and above from being sign-extended over
    // the bits already gathered.
    for (std::size_t i = 1; i < 9; ++i) v = v << 8 | static_cast<std::uint8_t>(part[i]);
    return v;
  });
  if (!numbers) return std::unexpected(std::move(numbers.error()));
  static constexpr ColumnTypeCode kDate[] = {ColumnTypeCode::kDateTime};
  static constexpr ColumnTypeCode kNumbers[] = {ColumnTypeCode::kF64, ColumnTypeCode::kI64, ColumnTypeCode::kU64};
  // Dates are looked up only among date columns, and numbers only among numeric ones, so a date
  // bound is not compared with plain integers.
  auto column = fastfield::u64_column_for_types(segment.fast_fields(), *segment.schema(), path,
                                                *nested == ValueType::kDate ? std::span<const ColumnTypeCode>(kDate)
                                                                           : std::span<const ColumnTypeCode>(kNumbers));
  if (!column) return std::unexpected(std::move(column.error()));
  if (!*column) return empty_stream();
  // Stays as decoded for dates and for a u64 bound on a u64 column, where the term bits are used
  // directly as the stored value. The other pairings are replaced below.
  Bounds<std::uint64_t> stored = *numbers;
  if (*nested != ValueType::kDate) {
    const ColumnTypeCode column_type = (*column)->type;
    const auto as_i64 = [](std::uint64_t v) { return schema::term_u64_to_i64(v); };
    const auto as_u64 = [](std::uint64_t v) { return v; };
    const auto as_f64 = [](std::uint64_t v) { return schema::term_u64_to_f64(v); };
    const auto i64_image = [](std::int64_t v) { return columnar::to_stored(v); };
    const auto f64_image = [](double v) { return columnar::to_stored(v); };
    // Decodes the two sides from term bits to typed values and keeps their kinds; image does the
    // reverse, from typed values to the column's stored form. The conversions between numeric
    // types happen between the two, where ordinary comparison applies.
    const auto both = [](const Bounds<std::uint64_t>& b, auto f) {
      return Bounds<decltype(f(std::uint64_t{}))>{b.lower.map(f), b.upper.map(f)};
    };
    const auto image = [](const auto& b, auto f) {
      return Bounds<std::uint64_t>{b.lower.map(f), b.upper.map(f)};
    };
    // At most one of the tests in a case holds, as the nested type is fixed. Example: a u64 bound
    // of 7 on an i64 column is turned into the i64 value 7 and then into that column's stored
    // image.
    switch (column_type) {
      case ColumnTypeCode::kI64:
        if (*nested == ValueType::kI64) stored = image(both(*numbers, as_i64), i64_image);
        if (*nested == ValueType::kU64) stored = image(u64_bounds_to_i64_column(both(*numbers, as_u64)), i64_image);
        if (*nested == ValueType::kF64) stored = image(f64_bounds_to_i64_column(both(*numbers, as_f64)), i64_image);
        break;
      case ColumnTypeCode::kU64:
        if (*nested == ValueType::kI64) stored = i64_bounds_to_u64_column(both(*numbers, as_i64));
        if (*nested == ValueType::kF64) stored = f64_bounds_to_u64_column(both(*numbers, as_f64));
        break;
      case ColumnTypeCode::kF64:
        if (*nested == ValueType::kI64) {
          // No clamping is needed here, since the range of double covers both 64-bit integer
          // types.
          stored = image(both(*numbers, as_i64), [](std::int64_t v) { return columnar::to_stored(static_cast<double>(v)); });
        }
        if (*nested == ValueType::kU64) {
          stored = image(*numbers, [](std::uint64_t v) { return columnar::to_stored(static_cast<double>(v)); });
        }
        if (*nested == ValueType::kF64) stored = image(both(*numbers, as_f64), f64_image);
        break;
      default:
        return std::unexpected(invalid_range_argument("internal error: couldn't cast to numerical_type: " +
                                       std::string(columnar::column_type_name(column_type))));
    }
  }
  return scorer_for_u64_column_range(std::move((*column)->column), num_docs(**column, segment), boost, stored);
}

// ---- Term dictionary ----

class TermRangeCompiledQuery final : public CompiledQuery {
 public:
  // The keys are owned copies, so the compiled query does not depend on the terms they came from.
  TermRangeCompiledQuery(schema::Field field, Bounds<std::string> keys) : field_(field), keys_(std::move(keys)) {}

  core::EngineResult<std::unique_ptr<ScoredDocStream>> make_scorer(const index::SegmentReader& segment,
                                                                   float boost) const override {
    // One bit per document of the segment. A document that holds several terms of the range sets
    // the same bit again and so is returned once.
    auto bits = common::BitSet::with_max_value(segment.max_doc());
    auto inverted = segment.inverted_index(field_);
    if (!inverted) return std::unexpected(std::move(inverted.error()));
    // A side that sets no option leaves the walk open to that end of the dictionary.
    fst::StreamOptions options;
    if (keys_.lower.kind == BoundKind::kIncluded) options.ge(keys_.lower.value);
    if (keys_.lower.kind == BoundKind::kExcluded) options.gt(keys_.lower.value);
    if (keys_.upper.kind == BoundKind::kIncluded) options.le(keys_.upper.value);
    if (keys_.upper.kind == BoundKind::kExcluded) options.lt(keys_.upper.value);
    auto stream = (*inverted)->terms().stream(std::move(options));
    if (!stream) return std::unexpected(io_failure(std::move(stream.error())));
    for (;;) {
      // Moves to the next term, and must come before term_info is read, which describes the term
      // the stream stands on.
      auto more = stream->advance();
      if (!more) return std::unexpected(io_failure(std::move(more.error())));
      if (!*more) break;
      // Document ids are enough here because the score is constant, so frequencies and positions
      // are not requested.
      auto block = (*inverted)->read_block_postings_from_terminfo(stream->term_info(),
                                                                   schema::IndexRecordOption::kBasic);
      if (!block) return std::unexpected(io_failure(std::move(block.error())));
      // An empty block marks the end of the term's postings.
      for (; !block->docs().empty(); block->advance()) {
        for (const DocId doc : block->docs()) {
          if (auto inserted = bits.insert(doc); !inserted) return std::unexpected(io_failure(std::move(inserted.error())));
        }
      }
    }
    return std::make_unique<ConstScoreStream>(std::make_unique<BitSetDocStream>(std::move(bits)), boost);
  }

  core::EngineResult<scoring::Explanation> explain(const index::SegmentReader& segment, DocId doc) const override {
    // Gathers the postings of the whole range to answer for a single document, so its cost grows
    // with the number of terms in range.
    auto scorer = make_scorer(segment, 1.0f);
    if (!scorer) return std::unexpected(std::move(scorer.error()));
    if ((*scorer)->skip_to_doc(doc) != doc) return std::unexpected(document_does_not_match(doc));
    return scoring::Explanation("RangeQuery", 1.0f);
  }

 private:
  schema::Field field_;
  Bounds<std::string> keys_;
};

}  // namespace

std::string RangeQuery::debug() const {
  return "RangeQuery { lower_bound: " + bound_debug(lower_) + ", upper_bound: " + bound_debug(upper_) + " }";
}

core::EngineResult<std::unique_ptr<CompiledQuery>> RangeQuery::compile(const ScoringContext& context) const {
  return compile_range_query(*this, context);
}

RangeQuery term_prefix_range_query(const schema::Term& prefix) {
  const std::string_view bytes = prefix.value_bytes();
  // Builds the smallest value above all extensions of the prefix by raising its last byte. After
  // the code byte, "ab" becomes "ac"; "a" followed by 0xFF first loses the 0xFF, since that byte
  // cannot be raised, and becomes "b".
  std::string upper(bytes);
  // The code byte stays: only the value after it is stepped.
  while (upper.size() > 1 && static_cast<std::uint8_t>(upper.back()) == 0xFF) upper.pop_back();
  // Only the code byte is left, so no byte of the value can be raised. Raising the code byte
  // instead would change the term's type.
  if (upper.size() == 1) return RangeQuery(Bound<Term>::included(prefix), Bound<Term>::unbounded());
  upper.back() = static_cast<char>(static_cast<std::uint8_t>(upper.back()) + 1);
  return RangeQuery(Bound<Term>::included(prefix),
                    Bound<Term>::excluded(Term::from_value_bytes(prefix.field(), std::move(upper))));
}

core::EngineResult<std::unique_ptr<CompiledQuery>> compile_range_query(const RangeQuery& query,
                                                                       const ScoringContext& context) {
  // Comes first because bound_term needs a set side to find the field.
  if (query.lower().is_unbounded() && query.upper().is_unbounded()) {
    return std::unexpected(invalid_range_argument("At least one bound must be set"));
  }
  const Bounds<Term> bounds{query.lower(), query.upper()};
  const Term& term = bound_term(bounds);
  const schema::FieldEntry& entry = context.schema().get_field_entry(term.field());
  // Facet terms take the dictionary route even when their field is fast.
  if (schema::field_entry_is_fast(entry) && term.type() != ValueType::kFacet) {
    return std::make_unique<ColumnRangeCompiledQuery>(bounds, entry.type());
  }
  if (entry.type() == schema::FieldType::kJsonObject) {
    return std::unexpected(invalid_range_argument("RangeQuery on JSON is only supported for fast fields currently"));
  }
  const auto key = [](const Term& t) { return std::string(t.dictionary_key()); };
  return std::make_unique<TermRangeCompiledQuery>(term.field(),
                                                  Bounds<std::string>{bounds.lower.map(key), bounds.upper.map(key)});
}

// ---- ColumnRangeDocStream ----

template <class T>
ColumnRangeDocStream<T>::ColumnRangeDocStream(columnar::Column<T> column, std::uint32_t num_docs, T start, T end)
    : column_(std::move(column)), num_docs_(num_docs), start_(start), end_(end) {
  // Construction ends with the stream already on its first match, or at the end if there is none,
  // so current_doc is valid before any call to next_doc.
  loaded_.reserve(32);
  // The range misses the column altogether, as can happen because inclusive_range leaves the end
  // unclamped. Moving next_fetch_ to the end keeps fetch from scanning anything.
  if (start_ > column_.values->max_value() || end_ < column_.values->min_value()) {
    next_fetch_ = kEndDoc;
    return;
  }
  fetch();
}

template <class T>
void ColumnRangeDocStream<T>::fetch_batch() {
  // Opens a new batch once the last one is used up. Callers make sure next_fetch_ is below
  // num_docs_, so the batch is never empty. The sum is taken in 64 bits so that it cannot wrap.
  // The horizon grows only if rows remain: from 0 the batches are 0 to 128, then 128 to 384, then
  // 384 to 896.
  if (next_fetch_ >= batch_end_) {
    batch_end_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{next_fetch_} + horizon_, num_docs_));
    if (batch_end_ < num_docs_) horizon_ = std::min(horizon_ * 2, kMaxHorizon);
  }
  const std::uint32_t first = next_fetch_;
  // Scans one chunk of the batch, not the whole of it. A batch of 10,000 rows from 0 is read as 0
  // to 4096, 4096 to 8192 and 8192 to 10,000, one chunk per call.
  const std::uint32_t end = std::min(batch_end_, first + std::min(kScanChunk, batch_end_ - first));
  const std::optional<DocId> last = loaded_.empty() ? std::nullopt : std::optional<DocId>(loaded_.back());
  loaded_.clear();
  at_ = 0;
  // Rows and values are numbered separately, as a document may have no value or several. The row
  // window becomes a window of value ids, the scan puts the matching value ids in loaded_, and the
  // last call turns them into document ids in place. Until then loaded_ does not hold documents.
  const columnar::ValueRange values = column_.index.value_range_for_rows(first, end);
  column_.values->rows_for_value_range(start_, end_, values.start, values.end, loaded_);
  column_.index.rows_for_value_ids(first, loaded_);
  // Rows come back ascending and inside the batch; a damaged column index may break that.
  if (!loaded_.empty() && (loaded_.front() < first || loaded_.back() >= end)) {
    // A row outside the window could move the stream backwards or past num_docs_. Testing the two
    // ends above is enough for an ascending list and spares a full pass in the usual case.
    std::erase_if(loaded_, [&](DocId row) { return row < first || row >= end; });
  }
  while (last && at_ < loaded_.size() && loaded_[at_] == *last) ++at_;
  // The window holds at least one row, so every call makes progress and the loops around it
  // finish, even when no row matches.
  next_fetch_ = end;
}

template <class T>
void ColumnRangeDocStream<T>::fetch() {
  while (at_ >= loaded_.size() && next_fetch_ < num_docs_) fetch_batch();
}

template <class T>
DocId ColumnRangeDocStream<T>::next_doc() {
  // At the end of the stream at_ stays where it is and fetch has nothing left to scan, so repeated
  // calls keep returning kEndDoc.
  if (at_ < loaded_.size()) ++at_;
  if (at_ >= loaded_.size()) fetch();
  return current_doc();
}

template <class T>
DocId ColumnRangeDocStream<T>::skip_to_doc(DocId target) {
  const DocId current = current_doc();
  // Also keeps a finished stream finished: its current document is kEndDoc, so a later seek cannot
  // pull next_fetch_ back into the column.
  if (current >= target) return current;
  // Far or backward seeks suggest sparse access, where a large batch would mostly be wasted. The
  // distance is measured from the previous target, not from the current document: 1000 then 1050
  // keeps the horizon, 1050 then 2000 resets it to 128. The order of the tests matters, as the
  // unsigned subtraction would wrap for a smaller target.
  if (!last_seek_ || target < *last_seek_ || target - *last_seek_ >= kInitialHorizon) horizon_ = kInitialHorizon;
  last_seek_ = target;
  // Documents already loaded all lie below batch_end_, so in this case the loop below discards
  // them and the rows up to the target are never scanned.
  if (target >= batch_end_) {
    // Past the batch: the next one starts at the target.
    next_fetch_ = batch_end_ = target;
  } else {
    // Still inside the batch: unscanned rows before the target are passed over, while next_fetch_
    // never moves back over rows already scanned.
    next_fetch_ = std::max(next_fetch_, target);
  }
  // Drops loaded documents below the target and scans on until one at or after it turns up or the
  // column is exhausted.
  for (;;) {
    while (at_ < loaded_.size() && loaded_[at_] < target) ++at_;
    if (at_ < loaded_.size() || next_fetch_ >= num_docs_) break;
    fetch_batch();
  }
  return current_doc();
}

// The member functions are defined in this source file, so a stream over another value type needs
// its own line here or it will not link.
template class ColumnRangeDocStream<std::uint64_t>;
template class ColumnRangeDocStream<columnar::Ipv6Addr>;

std::unique_ptr<ScoredDocStream> scorer_for_u64_column_range(columnar::Column<std::uint64_t> column,
                                                             std::uint32_t num_docs, float boost,
                                                             const Bounds<std::uint64_t>& bounds) {
  const std::uint64_t column_min = column.values->min_value();
  const std::uint64_t column_max = column.values->max_value();
  const auto range = inclusive_range<std::uint64_t>(bounds, column_min, column_max);
  if (!range) return empty_stream();
  const auto [start, end] = *range;
  // Without exactly one value per document, the shortcut below would also return documents that
  // have no value at all.
  const bool one_value_per_doc = column.index.is_full() || (column.index.is_empty() && num_docs == 0);
  // The start was already raised to column_min, so the first test holds only when the two are
  // equal; the end may lie above column_max.
  if (column_min >= start && column_max <= end && one_value_per_doc) {
    auto all = std::make_unique<AllDocsStream>(num_docs);
    if (boost == 1.0f) return all;
    return std::make_unique<ConstScoreStream>(std::move(all), boost);
  }
  return std::make_unique<ConstScoreStream>(
      std::make_unique<ColumnRangeDocStream<std::uint64_t>>(std::move(column), num_docs, start, end), boost);
}

// ---- Numeric conversions ----

Bounds<std::uint64_t> i64_bounds_to_u64_column(const Bounds<std::int64_t>& bounds) {
  Bounds<std::uint64_t> out;
  const auto& [lower, upper] = bounds;
  // A negative lower bound leaves the side unbounded, since every u64 is above it.
  if (!lower.is_unbounded() && lower.value >= 0) out.lower = {lower.kind, static_cast<std::uint64_t>(lower.value)};
  if (!upper.is_unbounded()) {
    // Excluded 0 admits nothing but included 0 still admits the value 0, hence the two
    // comparisons. Excluded 0 as the result makes inclusive_range return nothing.
    const bool none = upper.kind == BoundKind::kExcluded ? upper.value <= 0 : upper.value < 0;
    out.upper = none ? Bound<std::uint64_t>::excluded(0) : Bound<std::uint64_t>{upper.kind, static_cast<std::uint64_t>(upper.value)};
  }
  return out;
}

Bounds<std::int64_t> u64_bounds_to_i64_column(const Bounds<std::uint64_t>& bounds) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::int64_t>::max();
  Bounds<std::int64_t> out;
  const auto& [lower, upper] = bounds;
  if (!lower.is_unbounded()) {
    // Above the i64 maximum no column value can match, and excluding the maximum itself says just
    // that. Casting the value instead would turn it negative and admit nearly everything.
    out.lower = lower.value > kMax ? Bound<std::int64_t>::excluded(std::numeric_limits<std::int64_t>::max())
                                   : Bound<std::int64_t>{lower.kind, static_cast<std::int64_t>(lower.value)};
  }
  // A larger upper bound is left unbounded, because every i64 lies below it.
  if (!upper.is_unbounded() && upper.value <= kMax) {
    out.upper = {upper.kind, static_cast<std::int64_t>(upper.value)};
  }
  return out;
}

namespace {

template <class T>
T saturating_cast(double v) {
  // Must be tested first: NaN fails both comparisons below and would reach the final cast, which
  // is undefined for it.
  if (std::isnan(v)) return 0;
  if (v <= static_cast<double>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
  // The maximum of a 64-bit type rounds up when turned into a double, so the comparison includes
  // equality: a double of exactly 2^63 does not fit an i64 and must not reach the cast.
  if (v >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
  return static_cast<T>(v);
}

template <class T>
Bounds<T> f64_bounds_to_int_column(const Bounds<double>& bounds) {
  constexpr double kMin = static_cast<double>(std::numeric_limits<T>::min());
  // 2^63 or 2^64: the first double above the type's range.
  constexpr double kMax = static_cast<double>(std::numeric_limits<T>::max());
  Bounds<T> out;
  const auto& [lower, upper] = bounds;
  if (!lower.is_unbounded()) {
    const double v = lower.value;
    if (v < kMin) {
      out.lower = Bound<T>::unbounded();
    } else if (v > kMax) {
      out.lower = Bound<T>::excluded(std::numeric_limits<T>::max());
    } else if (v != std::trunc(v)) {
      // No integer equals a fractional bound, so included and excluded mean the same and the
      // result is included: from 2.5 upwards starts at 3, whichever kind was given.
      out.lower = Bound<T>::included(saturating_cast<T>(std::ceil(v)));
    } else {
      out.lower = {lower.kind, saturating_cast<T>(v)};
    }
  }
  if (!upper.is_unbounded()) {
    const double v = upper.value;
    if (v < kMin) {
      // Excluding the type's minimum admits nothing. For a u64 column an upper bound of -0.5 ends
      // here.
      out.upper = Bound<T>::excluded(std::numeric_limits<T>::min());
    } else if (v > kMax) {
      out.upper = Bound<T>::included(std::numeric_limits<T>::max());
    } else if (v != std::trunc(v)) {
      // The mirror of the lower side: up to 2.5 ends at 2, included.
      out.upper = Bound<T>::included(saturating_cast<T>(std::floor(v)));
    } else {
      out.upper = {upper.kind, saturating_cast<T>(v)};
    }
  }
  return out;
}

}  // namespace

Bounds<std::int64_t> f64_bounds_to_i64_column(const Bounds<double>& bounds) {
  return f64_bounds_to_int_column<std::int64_t>(bounds);
}
Bounds<std::uint64_t> f64_bounds_to_u64_column(const Bounds<double>& bounds) {
  return f64_bounds_to_int_column<std::uint64_t>(bounds);
}

// Works because ordinals follow key order, so a span of keys is a span of ordinals. With keys a,
// c, e at 0, 1, 2, the included bounds b to d become included 1 and excluded 2, which leaves only
// c.
common::IoResult<Bounds<std::uint64_t>> term_bounds_to_ordinals(const sstable::SstableDictionary& dictionary,
                                                                const Bounds<std::string>& bounds) {
  Bounds<std::uint64_t> out;
  for (const bool is_lower : {true, false}) {
    const Bound<std::string>& bound = is_lower ? bounds.lower : bounds.upper;
    if (bound.is_unbounded()) continue;
    auto found = dictionary.term_ord_or_next(
        {reinterpret_cast<const std::uint8_t*>(bound.value.data()), bound.value.size()});
    if (!found) return std::unexpected(std::move(found.error()));
    const std::uint64_t ord = found->ordinal;
    if (is_lower) {
      // For an absent key the found ordinal already belongs to a larger key, so it is included
      // even when the bound was excluded; excluding it would lose that key.
      out.lower = bound.kind == BoundKind::kIncluded || !found->exact ? Bound<std::uint64_t>::included(ord)
                                                                      : Bound<std::uint64_t>::excluded(ord);
    } else {
      // For an absent key the found ordinal lies past the bound, so it is excluded whatever the
      // kind. The ordinal is included only when the key exists and the bound includes it.
      out.upper = bound.kind == BoundKind::kIncluded && found->exact ? Bound<std::uint64_t>::included(ord)
                                                                     : Bound<std::uint64_t>::excluded(ord);
    }
  }
  return out;
}

}  // namespace obrinda::query
