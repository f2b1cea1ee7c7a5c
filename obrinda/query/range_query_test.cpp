/*
 * Checks range queries by comparing the documents they return with lists worked out by hand or by
 * a plain loop over the same values. Tests that use matches go from two bounds through compile and
 * make_scorer to doc ids, while the stream tests open the size column themselves and drive
 * ColumnRangeDocStream against a sorted model. The fixture's schema mixes fast and indexed fields,
 * because that decides whether a query scans a column or walks the term dictionary. Expected doc
 * ids are positions in the list of documents handed to the segment, so reordering the documents
 * changes the expectations. The RangeBoundsTest cases need no segment and check the bound
 * arithmetic alone.
 */
#include "obrinda/query/range_query.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <random>

#include "obrinda/fastfield/fast_field_readers.hpp"
#include "obrinda/index/segment_reader.hpp"
#include "obrinda/query/query_test_support.hpp"
#include "obrinda/query/internal/stream_model_check.hpp"
#include "obrinda/query/term_query.hpp"

namespace obrinda::query {
namespace {

using namespace testing;
using schema::FieldEntry;
using schema::FieldType;
using schema::Term;
using TermBound = Bound<Term>;

// These ids follow the order of the add_field calls in range_schema, so a field inserted in one
// place has to be inserted at the same position in the other.
constexpr schema::Field kRangeSize{0};   // u64, fast only
constexpr schema::Field kKind{1};   // u64, indexed only
constexpr schema::Field kFlag{2};   // bool, fast only
constexpr schema::Field kName{3};   // text, fast only
constexpr schema::Field kIp{4};     // ip address, fast only
constexpr schema::Field kRangeAttrs{5};  // json object, fast

schema::SharedSchema range_schema() {
  schema::SchemaBuilder builder;
  // Among the numeric flags the third makes a field fast and the first makes it indexed, which is
  // the difference between size and kind.
  builder.add_field(FieldEntry("size", FieldType::kU64, schema::NumericOptions{false, false, true, false, false}));
  builder.add_field(FieldEntry("kind", FieldType::kU64, schema::NumericOptions{true, false, false, false, false}));
  builder.add_field(FieldEntry("flag", FieldType::kBool, schema::NumericOptions{false, false, true, false, false}));
  builder.add_field(FieldEntry("name", FieldType::kText, schema::TextOptions{std::nullopt, false, true, false}));
  // The flag order differs by options type: here the first one, not the third, makes the field
  // fast.
  builder.add_field(FieldEntry("ip", FieldType::kIpAddr, schema::IpAddrOptions{true, false, false, false}));
  builder.add_field(FieldEntry("attrs", FieldType::kJsonObject, schema::JsonObjectOptions{false, std::nullopt, true, false}));
  return builder.finish();
}

// Builds an IPv4-mapped IPv6 address: ten zero bytes, two 0xFF bytes, then the four IPv4 bytes.
// Only the final byte varies, so these addresses sort by `last`.
schema::IpV6Bytes ipv4(std::uint8_t last) {
  schema::IpV6Bytes b{};
  b[10] = b[11] = 0xFF;
  b[12] = 10;
  b[15] = last;
  return b;
}

// A Json term of the path with a number appended by `append` (term_append_f64, ...).
template <class V>
Term json_term(std::string_view path, V value, void (*append)(Term&, V) = schema::term_append_f64) {
  Term term = Term::with_type(kRangeAttrs, schema::ValueType::kJson);
  term.append_bytes(path);
  // The explicit length of 1 keeps the zero byte that separates path and value; a string_view made
  // from the literal alone would stop at it and be empty.
  term.append_bytes(std::string_view("\0", 1));
  append(term, value);
  return term;
}

// Owns the index the segments are built from and shortens the way from a pair of bounds to
// matching doc ids.
class RangeQueryTest : public ::testing::Test {
 protected:
  RangeQueryTest() : index_(range_schema()) {}

  // Scoring is off, so the scores the tests see come from the boost passed to make_scorer and not
  // from term statistics.
  ScoringContext context() const { return ScoringContext::disabled(*index_.schema()); }
  // Unwraps the compiled query, so a test that expects compile itself to fail has to call
  // RangeQuery directly.
  std::unique_ptr<CompiledQuery> compile(TermBound lower, TermBound upper) {
    return expect_ok(RangeQuery(std::move(lower), std::move(upper)).compile(context()));
  }
  std::vector<DocId> matches(const SegmentPtr& segment, TermBound lower, TermBound upper) {
    // The compiled query is a temporary that dies at the end of this statement, while the scorer
    // is read on the next one. A scorer must therefore not point back into the query that made it.
    auto scorer = expect_ok(compile(std::move(lower), std::move(upper))->make_scorer(*segment, 1.0f));
    return docs_of(*scorer);
  }
  // Documents with a size of i % 500 except every fifth, which has none.
  SegmentPtr sized_segment(std::uint32_t n, std::vector<std::uint64_t>& sizes) {
    std::vector<CompactDocument> docs;
    for (std::uint32_t i = 0; i < n; ++i) {
      CompactDocument d;
      // All ones stands for "no size" in the model. Since 7919 shares no factor with 500, each run
      // of 500 documents gives every value below 500 that is not a multiple of 5 exactly once:
      // document 1 gets 419, document 2 gets 338. The callers pass an empty vector, so that index
      // and doc id agree.
      sizes.push_back(i % 5 == 0 ? ~std::uint64_t{0} : (i * 7919) % 500);
      // The field is left out altogether for a missing value, so the column has documents without
      // an entry and the sentinel never reaches the index.
      if (i % 5 != 0) d.add_field(kRangeSize.id, {sizes.back()});
      d.add_field(kKind.id, {std::uint64_t{i % 10}});
      docs.push_back(std::move(d));
    }
    return index_.segment(std::move(docs));
  }

  TestIndex index_;
};

// Random moves over a column with gaps must land where the same moves on a sorted list of matches
// land.
TEST_F(RangeQueryTest, ColumnScanMatchesASortedModelUnderRandomMoves) {
  std::vector<std::uint64_t> sizes;
  auto segment = sized_segment(3000, sizes);
  auto column = expect_ok(fastfield::u64_column_for_types(segment->fast_fields(), *segment->schema(), "size", {}));
  ASSERT_TRUE(column);
  // A fixed seed, with plain remainders instead of library distributions, gives the same sequence
  // of rounds on every platform, so a failing round can be repeated.
  std::mt19937 rng(11);
  for (int round = 0; round < 60; ++round) {
    // Sizes end at 499, so a lower bound of 500 to 519 yields an empty model and covers a stream
    // with no match at all.
    const std::uint64_t lo = rng() % 520, hi = lo + rng() % 200;
    std::vector<DocId> model;
    for (DocId d = 0; d < sizes.size(); ++d) {
      if (sizes[d] != ~std::uint64_t{0} && sizes[d] >= lo && sizes[d] <= hi) model.push_back(d);
    }
    ColumnRangeDocStream<std::uint64_t> stream(column->column, column->num_rows, lo, hi);
    check_against_model(stream, model, rng, 200, rng() % 2 ? 40 : 900);
    // A fatal assertion inside a helper only leaves the helper, so the loop has to stop itself
    // before it goes on with a broken stream.
    if (HasFatalFailure()) return;
  }
}

TEST_F(RangeQueryTest, BatchesLargerThanAScanChunkMatchTheModel) {
  // Batches grow to 32,768 and more documents here, scanned a chunk at a time.
  std::vector<std::uint64_t> sizes;
  // Doubling from 128, the batches before the one of 32,768 cover 32,640 documents and that one
  // ends at 65,408, so 70,000 documents leave room for it in full.
  auto segment = sized_segment(70'000, sizes);
  auto column = expect_ok(fastfield::u64_column_for_types(segment->fast_fields(), *segment->schema(), "size", {}));
  ASSERT_TRUE(column);
  std::mt19937 rng(23);
  for (int round = 0; round < 12; ++round) {
    // Narrow ranges too, so that a chunk can hold no match at all.
    const std::uint64_t lo = rng() % 500, hi = lo + (round % 3 == 0 ? 0 : rng() % 60);
    std::vector<DocId> model;
    for (DocId d = 0; d < sizes.size(); ++d) {
      if (sizes[d] != ~std::uint64_t{0} && sizes[d] >= lo && sizes[d] <= hi) model.push_back(d);
    }
    ColumnRangeDocStream<std::uint64_t> stream(column->column, column->num_rows, lo, hi);
    check_against_model(stream, model, rng, 400, round % 2 ? 60 : 9000);
    if (HasFatalFailure()) return;
    // Walked to the end without seeks, every match comes out once, in order.
    ColumnRangeDocStream<std::uint64_t> walk(column->column, column->num_rows, lo, hi);
    std::vector<DocId> walked;
    // A new stream already stands on its first match, so the loop reads current_doc before the
    // first next_doc; starting with next_doc would lose that match.
    for (DocId d = walk.current_doc(); d != kEndDoc; d = walk.next_doc()) walked.push_back(d);
    EXPECT_EQ(walked, model);
  }
}

// Follows horizon, which reads as the size of the next batch to fetch, through a run of advances,
// a first seek, a far seek and a near one.
TEST_F(RangeQueryTest, BatchesGrowWhileAdvancingAndShrinkAfterAFarSeek) {
  std::vector<std::uint64_t> sizes;
  auto segment = sized_segment(3000, sizes);
  auto column = expect_ok(fastfield::u64_column_for_types(segment->fast_fields(), *segment->schema(), "size", {}));
  // The range takes in every size that occurs, so a document matches exactly when its id is not a
  // multiple of 5.
  ColumnRangeDocStream<std::uint64_t> stream(column->column, column->num_rows, 0, 499);
  EXPECT_EQ(stream.horizon(), 256u);  // the first batch of 128 was fetched
  while (stream.current_doc() < 1000) stream.next_doc();
  EXPECT_EQ(stream.horizon(), 2048u);  // 128 + 256 + 512 + ... documents fetched so far
  // Document 1100 lies in the batch that ends at 1920, so nothing is fetched and the reset value
  // is still visible.
  stream.skip_to_doc(1100);
  EXPECT_EQ(stream.horizon(), 128u);  // the first seek resets it; the target is already loaded
  stream.skip_to_doc(2500);
  EXPECT_EQ(stream.horizon(), 256u);   // back to 128 for the batch at the target
  EXPECT_EQ(stream.current_doc(), 2501u);  // 2500 has no size
  // The batch fetched at 2500 holds 128 documents and ends at 2628, so 2560 is already loaded and
  // the horizon stays as it was.
  stream.skip_to_doc(2560);
  EXPECT_EQ(stream.horizon(), 256u);   // a near seek keeps it
  // With 3000 rows the expected estimate is a tenth and the cost eight tenths of the row count;
  // that 2400 documents also match is a coincidence of this data.
  EXPECT_EQ(stream.estimate_size(), 300u);
  EXPECT_EQ(stream.cost(), 2400u);
}

TEST_F(RangeQueryTest, EstimateAndCostOverAThousandDocuments) {
  std::vector<std::uint64_t> sizes;
  auto segment = sized_segment(1000, sizes);
  // Sizes from 10 up match 784 of the 1000 documents, so neither expected figure is the true match
  // count: they are again a tenth and eight tenths of the rows.
  auto scorer = expect_ok(compile(TermBound::included(Term::from_field_u64(kRangeSize, 10)), TermBound::unbounded())
                              ->make_scorer(*segment, 1.0f));
  EXPECT_EQ(scorer->estimate_size(), 100u);
  EXPECT_EQ(scorer->cost(), 800u);
}

// Covers the extreme u64 values, the shortcut for a range that takes in a whole column, and a
// range that lies entirely above the stored values.
TEST_F(RangeQueryTest, BoundsAtTheEdgesOfTheColumn) {
  std::vector<CompactDocument> docs;
  for (std::uint64_t v : {std::uint64_t{5}, std::uint64_t{9}, std::uint64_t{0}, ~std::uint64_t{0}, std::uint64_t{7}}) docs.push_back(doc({{kRangeSize.id, {v}}}));
  auto full = index_.segment(std::move(docs));
  const Term max = Term::from_field_u64(kRangeSize, ~std::uint64_t{0});
  const Term zero = Term::from_field_u64(kRangeSize, 0);
  // Nothing lies above the largest u64 or below zero. Turning these excluded bounds into included
  // ones by adding or subtracting 1 would wrap round and match everything.
  EXPECT_EQ(matches(full, TermBound::excluded(max), TermBound::unbounded()), std::vector<DocId>{});
  EXPECT_EQ(matches(full, TermBound::unbounded(), TermBound::excluded(zero)), std::vector<DocId>{});
  EXPECT_EQ(matches(full, TermBound::included(max), TermBound::unbounded()), std::vector<DocId>{3});
  // Both ends are excluded, so of 5, 9, 0, the maximum and 7 only 5 and 7 remain, in documents 0
  // and 4.
  EXPECT_EQ(matches(full, TermBound::excluded(zero), TermBound::excluded(Term::from_field_u64(kRangeSize, 9))),
            (std::vector<DocId>{0, 4}));

  // The whole of a full column: every document without a scan, scored with the boost.
  auto query = compile(TermBound::included(zero), TermBound::unbounded());
  // With a boost of 1 the all-documents scorer comes back bare; any wrapper around it would change
  // the kind seen here.
  EXPECT_EQ(expect_ok(query->make_scorer(*full, 1.0f))->kind(), ScorerKind::kAllDocs);
  auto boosted = expect_ok(query->make_scorer(*full, 2.0f));
  // A boost of 2 needs a constant score around the stream, and the inner stream must still be the
  // one that does no scan.
  auto* constant = scorer_cast<ConstScoreStream>(boosted.get());
  ASSERT_NE(constant, nullptr);
  EXPECT_NE(dynamic_cast<AllDocsStream*>(&constant->inner()), nullptr);
  int n = 0;
  for (DocId d = boosted->current_doc(); d != kEndDoc; d = boosted->next_doc(), ++n) EXPECT_EQ(boosted->score(), 2.0f);
  EXPECT_EQ(n, 5);
  // explain takes no boost, so the value is 1 whatever boost a scorer was made with.
  EXPECT_EQ(expect_ok(query->explain(*full, 2)), scoring::Explanation("Const", 1.0f));

  // Above the maximum of a column that does not reach it.
  std::vector<std::uint64_t> sizes;
  auto sized = sized_segment(50, sizes);
  // No size exceeds 499, so a lower bound of 500 is settled when the scorer is made, without a
  // scan.
  EXPECT_EQ(expect_ok(compile(TermBound::included(Term::from_field_u64(kRangeSize, 500)), TermBound::unbounded())
                          ->make_scorer(*sized, 1.0f))->kind(),
            ScorerKind::kEmpty);
  auto none = compile(TermBound::included(Term::from_field_u64(kRangeSize, 500)), TermBound::unbounded())->explain(*sized, 1);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "Document #(1) does not match");
}

// Separates the errors found by compile from those that appear only when a scorer is made for a
// segment.
TEST_F(RangeQueryTest, RefusedBoundsAndTypes) {
  auto segment = index_.segment({doc({{kFlag.id, {true}}}), doc({{kFlag.id, {false}}})});
  // The field is fast but bool, which the column scan does not take. compile accepts the bound,
  // and the refusal comes from make_scorer.
  auto flag = compile(TermBound::included(Term::from_field_bool(kFlag, false)), TermBound::unbounded())
                  ->make_scorer(*segment, 1.0f);
  ASSERT_FALSE(flag);
  EXPECT_EQ(flag.error().kind(), core::IndexEngineErrorKind::kInvalidArgument);
  EXPECT_EQ(flag.error().text(),
            "Expected term with u64, i64, f64 or date, but got " + schema::format_term_debug(Term::from_field_bool(kFlag, false)));

  // Two open ends name no field to search, so this fails at compile; the call bypasses the
  // fixture's compile, which expects success.
  auto neither = RangeQuery(TermBound::unbounded(), TermBound::unbounded()).compile(context());
  ASSERT_FALSE(neither);
  EXPECT_EQ(neither.error().text(), "At least one bound must be set");

  // No document in this segment has a size, yet the term's type is still held against the field's
  // type instead of the result being empty.
  auto mismatched = compile(TermBound::included(Term::from_field_i64(kRangeSize, 1)), TermBound::unbounded())
                        ->make_scorer(*segment, 1.0f);
  ASSERT_FALSE(mismatched);
  EXPECT_EQ(mismatched.error().text(), "Field is of type U64, but got term of type I64");
}

// The sorted terms are apple, banana, cherry and date, with ordinals 0 to 3. A bound that is not a
// term has to fall between two ordinals on the correct side.
TEST_F(RangeQueryTest, StrBoundsBecomeOrdinals) {
  std::vector<CompactDocument> docs;
  for (const char* name : {"cherry", "apple", "banana", "date", "banana"}) docs.push_back(doc({{kName.id, {std::string(name)}}}));
  auto segment = index_.segment(std::move(docs));
  const auto name = [](const char* s) { return Term::from_field_text(kName, s); };
  // "b" is not in the dictionary: the range starts at "banana", included.
  EXPECT_EQ(matches(segment, TermBound::included(name("b")), TermBound::unbounded()), (std::vector<DocId>{0, 2, 3, 4}));
  // Excluding "b", which is absent, must not drop the next term: "banana" stays in, and "cherry"
  // as a real term is left out.
  EXPECT_EQ(matches(segment, TermBound::excluded(name("b")), TermBound::excluded(name("cherry"))), (std::vector<DocId>{2, 4}));
  // "cz" sorts after "cherry" and before "date", so an included end there still stops at "cherry".
  EXPECT_EQ(matches(segment, TermBound::excluded(name("banana")), TermBound::included(name("cz"))), (std::vector<DocId>{0}));
  // "e" sorts after the last term, so the range is empty rather than clamped to "date".
  EXPECT_EQ(matches(segment, TermBound::included(name("e")), TermBound::unbounded()), std::vector<DocId>{});
  EXPECT_EQ(matches(segment, TermBound::unbounded(), TermBound::included(name("apple"))), std::vector<DocId>{1});
}

TEST_F(RangeQueryTest, IpAddressRanges) {
  std::vector<CompactDocument> docs;
  for (std::uint8_t last : {3, 1, 200, 7}) {
    docs.push_back(doc({{kIp.id, {schema::document::IpAddr{ipv4(last)}}}}));
  }
  // Even ranges open at one end must leave out this document 4, as it has no value to compare.
  docs.push_back(doc({{kRangeSize.id, {std::uint64_t{1}}}}));  // no address
  auto segment = index_.segment(std::move(docs));
  const auto ip = [](std::uint8_t last) { return Term::from_field_ip_addr(kIp, ipv4(last)); };
  EXPECT_EQ(matches(segment, TermBound::included(ip(3)), TermBound::excluded(ip(200))), (std::vector<DocId>{0, 3}));
  EXPECT_EQ(matches(segment, TermBound::excluded(ip(1)), TermBound::unbounded()), (std::vector<DocId>{0, 2, 3}));
  EXPECT_EQ(matches(segment, TermBound::excluded(ip(200)), TermBound::unbounded()), std::vector<DocId>{});
  auto scorer = expect_ok(compile(TermBound::unbounded(), TermBound::included(ip(3)))->make_scorer(*segment, 3.0f));
  // The score is read while the scorer stands on its first match, before docs_of walks it.
  EXPECT_EQ(scorer->score(), 3.0f);
  EXPECT_EQ(docs_of(*scorer), (std::vector<DocId>{0, 1}));
}

// The kind field has an index but no column, so the same kind of query must collect its documents
// from the postings of the terms in range.
TEST_F(RangeQueryTest, IndexedFieldWithoutColumnWalksTheTermDictionary) {
  std::vector<std::uint64_t> sizes;
  auto segment = sized_segment(40, sizes);  // kind = doc % 10
  auto query = compile(TermBound::included(Term::from_field_u64(kKind, 3)), TermBound::excluded(Term::from_field_u64(kKind, 5)));
  std::vector<DocId> expected;
  for (DocId d = 0; d < 40; ++d) {
    if (d % 10 == 3 || d % 10 == 4) expected.push_back(d);
  }
  EXPECT_EQ(docs_of(*expect_ok(query->make_scorer(*segment, 1.0f))), expected);
  // Kinds 3 and 4 each occur in 4 of the 40 documents, which makes 8.
  EXPECT_EQ(expect_ok(query->count(*segment)), 8u);
  // Document 13 has kind 3 and matches, document 12 has kind 2 and does not. The label is
  // "RangeQuery" here, where the column path says "Const".
  EXPECT_EQ(expect_ok(query->explain(*segment, 13)), scoring::Explanation("RangeQuery", 1.0f));
  EXPECT_FALSE(query->explain(*segment, 12));
  auto boosted = expect_ok(query->make_scorer(*segment, 1.5f));
  EXPECT_EQ(boosted->score(), 1.5f);
}

// The values -3, 2, 5 and 3 sit in documents 0 to 3. Bounds of another numeric type must be
// converted to the column's type without letting in a value outside the range.
TEST_F(RangeQueryTest, JsonFloatBoundsOnAnIntegerColumnRoundInward) {
  std::vector<CompactDocument> docs;
  for (std::int64_t x : {-3, 2, 5, 3}) {
    schema::document::OwnedObject object{{"x", {x}}};
    docs.push_back(doc({{kRangeAttrs.id, {object}}}));
  }
  auto segment = index_.segment(std::move(docs));
  // A lower bound of 2.5 becomes 3, and the same number as an upper bound becomes 2, so no
  // document matches both ways.
  EXPECT_EQ(matches(segment, TermBound::included(json_term("x", 2.5)), TermBound::unbounded()), (std::vector<DocId>{2, 3}));
  EXPECT_EQ(matches(segment, TermBound::unbounded(), TermBound::included(json_term("x", 2.5))), (std::vector<DocId>{0, 1}));
  EXPECT_EQ(matches(segment, TermBound::excluded(json_term("x", -3.0)), TermBound::excluded(json_term("x", 5.0))),
            (std::vector<DocId>{1, 3}));
  // The bound lies below the smallest i64. A plain clamp to that minimum, kept as included, could
  // match a document holding it.
  EXPECT_EQ(matches(segment, TermBound::unbounded(), TermBound::included(json_term("x", -1e30))), std::vector<DocId>{});
  // A path that no document has gives an empty result, not an error.
  EXPECT_EQ(matches(segment, TermBound::included(json_term("y", 0.0)), TermBound::unbounded()), std::vector<DocId>{});
  // Integer bounds of the other kinds on the same I64 column.
  const auto u64 = [](std::uint64_t v) { return json_term("x", v, schema::term_append_u64); };
  const auto i64 = [](std::int64_t v) { return json_term("x", v, schema::term_append_i64); };
  EXPECT_EQ(matches(segment, TermBound::included(u64(3)), TermBound::unbounded()), (std::vector<DocId>{2, 3}));
  // Reinterpreted as signed, 2^63 + 5 would be a very low number and match all four documents; it
  // has to count as above every i64.
  EXPECT_EQ(matches(segment, TermBound::included(u64((std::uint64_t{1} << 63) + 5)), TermBound::unbounded()),
            std::vector<DocId>{});
  // The same cast would turn this upper bound into -1 and keep only the document with -3.
  EXPECT_EQ(matches(segment, TermBound::unbounded(), TermBound::included(u64(~std::uint64_t{0}))),
            (std::vector<DocId>{0, 1, 2, 3}));
  EXPECT_EQ(matches(segment, TermBound::included(i64(-3)), TermBound::excluded(i64(3))), (std::vector<DocId>{0, 1}));
}

// Compares the converted bounds themselves, so the way a bound is written counts: an included
// maximum and an unbounded end differ here although they admit the same values.
TEST(RangeBoundsTest, NumericConversions) {
  using B64 = Bound<std::int64_t>;
  using BU = Bound<std::uint64_t>;
  using BF = Bound<double>;
  constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kI64Min = std::numeric_limits<std::int64_t>::min();
  constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

  // Fractional bounds round inward; whole ones keep their inclusion.
  EXPECT_EQ(f64_bounds_to_i64_column({BF::included(2.5), BF::included(2.5)}), (Bounds<std::int64_t>{B64::included(3), B64::included(2)}));
  // Rounding must go up for the lower and down for the upper bound. Cutting off the fraction would
  // give -2 for both and let -2 match.
  EXPECT_EQ(f64_bounds_to_i64_column({BF::excluded(-2.5), BF::excluded(-2.5)}), (Bounds<std::int64_t>{B64::included(-2), B64::included(-3)}));
  EXPECT_EQ(f64_bounds_to_i64_column({BF::excluded(4.0), BF::excluded(9.0)}), (Bounds<std::int64_t>{B64::excluded(4), B64::excluded(9)}));
  // Out of range: nothing or everything.
  EXPECT_EQ(f64_bounds_to_i64_column({BF::included(-1e30), BF::included(-1e30)}), (Bounds<std::int64_t>{B64::unbounded(), B64::excluded(kI64Min)}));
  EXPECT_EQ(f64_bounds_to_i64_column({BF::included(1e30), BF::included(1e30)}), (Bounds<std::int64_t>{B64::excluded(kI64Max), B64::included(kI64Max)}));
  EXPECT_EQ(f64_bounds_to_u64_column({BF::included(-0.5), BF::included(0.5)}), (Bounds<std::uint64_t>{BU::unbounded(), BU::included(0)}));
  EXPECT_EQ(f64_bounds_to_u64_column({BF::included(0.5), BF::included(1e30)}), (Bounds<std::uint64_t>{BU::included(1), BU::included(kU64Max)}));

  // Negative bounds on an unsigned column follow the same pattern: no limit from below, nothing
  // allowed from above.
  EXPECT_EQ(i64_bounds_to_u64_column({B64::included(-4), B64::included(-1)}), (Bounds<std::uint64_t>{BU::unbounded(), BU::excluded(0)}));
  EXPECT_EQ(i64_bounds_to_u64_column({B64::excluded(3), B64::excluded(0)}), (Bounds<std::uint64_t>{BU::excluded(3), BU::excluded(0)}));
  EXPECT_EQ(i64_bounds_to_u64_column({B64::unbounded(), B64::included(0)}), (Bounds<std::uint64_t>{BU::unbounded(), BU::included(0)}));

  EXPECT_EQ(u64_bounds_to_i64_column({BU::included(kU64Max), BU::included(kU64Max)}), (Bounds<std::int64_t>{B64::excluded(kI64Max), B64::unbounded()}));
  EXPECT_EQ(u64_bounds_to_i64_column({BU::excluded(7), BU::included(9)}), (Bounds<std::int64_t>{B64::excluded(7), B64::included(9)}));
}

// The end is found by raising the last byte of the prefix that can be raised and cutting off what
// follows it, so every string starting with the prefix sorts before it.
TEST(RangeBoundsTest, TermPrefixRangesEndBeforeTheFirstValueNoExtensionReaches) {
  struct Case {
    std::string prefix;
    std::optional<std::string> end;  // none: unbounded
  };
  // In the first case '/' is raised to '0', the next byte value. In the third 0xFF cannot be
  // raised, so both such bytes go and "a" becomes "b"; a prefix of 0xFF bytes alone has no end.
  const Case cases[] = {
      {"/a/b/", "/a/b0"},
      {"ab", "ac"},
      {"a\xff\xff", "b"},
      {"\xff\xff", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefix);
    const RangeQuery range = term_prefix_range_query(Term::from_field_text(kName, c.prefix));
    EXPECT_EQ(range.lower(), TermBound::included(Term::from_field_text(kName, c.prefix)));
    EXPECT_EQ(range.upper(), c.end ? TermBound::excluded(Term::from_field_text(kName, *c.end)) : TermBound::unbounded());
  }
}

}  // namespace
}  // namespace obrinda::query
