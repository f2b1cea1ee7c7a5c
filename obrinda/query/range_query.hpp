#pragma once
// RangeQuery: the documents whose value in one field lies between two bounds, all with the
// same score. On a fast field it scans the field's column in batches; otherwise it gathers the
// postings of every term between the bounds into a bit set.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "obrinda/columnar/column_index/column.hpp"
#include "obrinda/query/query.hpp"
#include "obrinda/schema/term.hpp"

namespace obrinda::query {

enum class BoundKind : std::uint8_t { kIncluded, kExcluded, kUnbounded };

// The value an unbounded bound carries and never reads.
template <class T>
struct UnusedBoundValue {
  static T make() { return T{}; }
};
template <>
struct UnusedBoundValue<schema::Term> {
  static schema::Term make() { return schema::Term::with_type(schema::Field{}, schema::ValueType::kStr); }
};

template <class T>
struct Bound {
  BoundKind kind = BoundKind::kUnbounded;
  T value = UnusedBoundValue<T>::make();

  static Bound included(T v) { return {BoundKind::kIncluded, std::move(v)}; }
  static Bound excluded(T v) { return {BoundKind::kExcluded, std::move(v)}; }
  static Bound unbounded() { return {}; }
  bool is_unbounded() const { return kind == BoundKind::kUnbounded; }
  // The same kind over f(value).
  template <class F>
  auto map(F f) const -> Bound<decltype(f(value))> {
    using U = decltype(f(value));
    if (is_unbounded()) return Bound<U>::unbounded();
    return {kind, f(value)};
  }
  friend bool operator==(const Bound&, const Bound&) = default;
};

template <class T>
struct Bounds {
  Bound<T> lower;
  Bound<T> upper;
  friend bool operator==(const Bounds&, const Bounds&) = default;
};

class RangeQuery final : public Query {
 public:
  static constexpr QueryKind kKind = QueryKind::kRange;

  // Requires: the set bounds are terms of one field with its value type.
  RangeQuery(Bound<schema::Term> lower, Bound<schema::Term> upper)
      : lower_(std::move(lower)), upper_(std::move(upper)) {}

  const Bound<schema::Term>& lower() const { return lower_; }
  const Bound<schema::Term>& upper() const { return upper_; }

  std::unique_ptr<Query> clone() const override { return std::make_unique<RangeQuery>(*this); }
  QueryKind kind() const override { return kKind; }
  std::string debug() const override;
  core::EngineResult<std::unique_ptr<CompiledQuery>> compile(const ScoringContext& context) const override;

 private:
  Bound<schema::Term> lower_;
  Bound<schema::Term> upper_;
};

// The documents holding a term of `prefix`'s field whose value starts with `prefix`'s value
// (the prefix itself included): from the prefix up to, excluded, the first value that no
// extension of it reaches; unbounded above when there is none (an empty value or one of 0xFF
// bytes only).
RangeQuery term_prefix_range_query(const schema::Term& prefix);

// Both bounds unbounded: InvalidArgument "At least one bound must be set". A fast field (term
// not a Facet): the column scan; a Json field otherwise: InvalidArgument; else the term range.
core::EngineResult<std::unique_ptr<CompiledQuery>> compile_range_query(const RangeQuery& query,
                                                                       const ScoringContext& context);

// The documents of a column whose value lies in [start, end], fetched in batches of documents
// whose size doubles from 128 to 100,000 while the stream only advances and falls back to 128
// after a seek of 128 documents or more. T: the u64 image of the values, or an IPv6 address.
template <class T>
class ColumnRangeDocStream final : public DocStream {
 public:
  static constexpr std::uint32_t kInitialHorizon = 128;
  static constexpr std::uint32_t kMaxHorizon = 100'000;
  // A batch is scanned this many documents at a time as they are asked for: a walk that stops
  // early (a top-K of constant scores) leaves the rest of a large batch unread.
  static constexpr std::uint32_t kScanChunk = 4096;

  // `num_docs`: the segment's documents (the column file's rows).
  ColumnRangeDocStream(columnar::Column<T> column, std::uint32_t num_docs, T start, T end);

  DocId next_doc() override;
  DocId skip_to_doc(DocId target) override;
  DocId current_doc() const override { return at_ < loaded_.size() ? loaded_[at_] : kEndDoc; }
  std::uint32_t estimate_size() const override { return num_docs_ / 10; }
  std::uint64_t cost() const override { return static_cast<std::uint64_t>(num_docs_ * 0.8); }

  std::uint32_t horizon() const { return horizon_; }

 private:
  // Loads batches until one holds a document or the column is done.
  void fetch();
  void fetch_batch();

  columnar::Column<T> column_;
  std::uint32_t num_docs_;
  T start_;
  T end_;
  std::uint32_t next_fetch_ = 0;  // the next document to scan
  std::uint32_t batch_end_ = 0;   // the end of the batch being scanned
  std::uint32_t horizon_ = kInitialHorizon;
  std::vector<DocId> loaded_;
  std::size_t at_ = 0;
  std::optional<DocId> last_seek_;
};

// The scorer over a column of u64 images: empty for an empty range; every document without a
// scan when the range covers a full column; otherwise the column scan. Scored with `boost`.
std::unique_ptr<ScoredDocStream> scorer_for_u64_column_range(columnar::Column<std::uint64_t> column,
                                                             std::uint32_t num_docs, float boost,
                                                             const Bounds<std::uint64_t>& bounds);

// Bounds of one numeric type converted for a column of another. Bounds that can match no value
// become an excluded bound at the column's extreme; bounds beyond every value become
// unbounded.
Bounds<std::uint64_t> i64_bounds_to_u64_column(const Bounds<std::int64_t>& bounds);
Bounds<std::int64_t> u64_bounds_to_i64_column(const Bounds<std::uint64_t>& bounds);
// Fractional bounds are rounded inward: a lower bound up, an upper bound down.
Bounds<std::int64_t> f64_bounds_to_i64_column(const Bounds<double>& bounds);
Bounds<std::uint64_t> f64_bounds_to_u64_column(const Bounds<double>& bounds);

// Str and Bytes columns: key bounds as bounds on the ordinals of the column's dictionary. An
// absent key stands for the ordinal of the next larger key.
common::IoResult<Bounds<std::uint64_t>> term_bounds_to_ordinals(const sstable::SstableDictionary& dictionary,
                                                                const Bounds<std::string>& bounds);

}  // namespace obrinda::query
