/*
 * Checks the codec choice at two levels: the bare comparison of estimates, and whole columns
 * written, reopened and read back. Generated columns run through each codec, the typed openers and
 * the choice itself, whose codec byte must match estimates worked out separately. Expected values
 * stay in stored u64 form, so one helper can check readers of different types. Further tests cover
 * short, empty and constant columns, writers that run full and unknown codec bytes.
 */
#include "obrinda/columnar/column_values/internal/codec_choice.hpp"

#include <gtest/gtest.h>

#include <random>

#include "obrinda/columnar/column_values/internal/bitpacked_codec.hpp"
#include "obrinda/columnar/column_values/internal/blockwise_linear_codec.hpp"
#include "obrinda/columnar/column_values/internal/column_values_open.hpp"
#include "obrinda/columnar/column_values/internal/linear_codec.hpp"
#include "obrinda/columnar/column_values/test_support.hpp"
#include "obrinda/columnar/column_values/internal/views.hpp"

namespace obrinda::columnar {
namespace {

using testing::hex;
using testing::write_column;

TEST(PickSmallestCodecEstimate, FirstEstimateWinsUnlessAStrictlySmallerOneComes) {
  using E = std::optional<std::uint64_t>;
  struct Case {
    std::vector<E> estimates;
    std::optional<std::size_t> chosen;
  };
  // Absent estimates keep their position, because the result must index the codec list: {nothing,
  // 5} gives 1, not 0.
  const Case cases[] = {
      {{100, 100}, 0},
      {{100, 99}, 1},
      {{100, 101}, 0},
      {{std::nullopt, 5}, 1},
      {{std::nullopt, 5, 5}, 1},
      {{7, std::nullopt, 3, 3}, 2},
      {{std::nullopt, std::nullopt}, std::nullopt},
      {{}, std::nullopt},
      {{0, 0}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(pick_smallest_codec_estimate(c.estimates), c.chosen);
}

// Columns of many shapes: small random, ramps with noise either way, large gcds, equal
// values, wide values, block-size edges.
std::vector<std::vector<std::uint64_t>> random_columns() {
  // The generator is local and has a fixed seed, so each call returns the same columns and a
  // failure can be repeated.
  std::mt19937_64 rng(31);
  std::vector<std::vector<std::uint64_t>> columns;
  const std::size_t sizes[] = {0, 1, 2, 7, 511, 512, 513, 1024, 1500, 3000};
  for (int round = 0; round < 60; ++round) {
    // Sizes repeat every 10 rounds and shapes every 6, so a pairing of size and shape returns
    // after 30 rounds and 60 rounds give each occurring pair twice.
    const std::size_t n = sizes[round % std::size(sizes)];
    std::vector<std::uint64_t> values(n);
    // The random shift spreads the bases over all magnitudes, from full 64-bit numbers down to 0
    // or 1.
    const std::uint64_t base = rng() >> (rng() % 64);
    const std::uint64_t gcd = round % 4 == 0 ? 1 + rng() % 1000 : 1;
    switch (round % 6) {
      case 0:
        for (auto& v : values) v = base + gcd * (rng() % 1000);
        break;
      case 1:
        for (std::size_t i = 0; i < n; ++i) values[i] = base + gcd * (i * 13 + rng() % 8);
        break;
      case 2:
        // The subtraction may pass below 0 and wrap: base 5 less 1000 becomes 2^64 - 995. That is
        // still a valid u64, and the column then holds both small and huge values.
        for (std::size_t i = 0; i < n; ++i) values[i] = base - gcd * (i * 1000 + rng() % 64);
        break;
      case 3:
        for (auto& v : values) v = rng();
        break;
      case 4:
        for (auto& v : values) v = base;
        break;
      default:
        // A ramp with one value near the u64 maximum at row 100 of each block, which stretches the
        // residuals of that block. Columns of up to 100 rows stay a plain ramp.
        for (std::size_t i = 0; i < n; ++i) values[i] = (i % 512 == 100) ? ~0ull - rng() % 3 : i;
        break;
    }
    columns.push_back(std::move(values));
  }
  return columns;
}

// Values compared in stored form, so that NaN floats compare by their bits.
template <class T>
std::uint64_t as_stored(T v) {
  return to_stored(v);
}

// Compares a reader with stored-form `values` twice, row by row and as one range, since the two
// paths fetch from the codec differently. Expected values go through T and back, so both sides
// have undergone the same conversion. A failed ASSERT leaves only this helper; the calling test
// goes on.
template <class T>
void expect_reads(const ColumnValueReader<T>& reader, std::span<const std::uint64_t> values) {
  ASSERT_EQ(reader.num_values(), values.size());
  // Not std::vector: its bool form has no contiguous storage.
  const auto range = std::make_unique<T[]>(values.size());
  reader.values_in_range(0, std::span<T>(range.get(), values.size()));
  for (std::uint32_t i = 0; i < values.size(); ++i) {
    const std::uint64_t expected = as_stored(from_stored<T>(values[i]));
    ASSERT_EQ(as_stored(reader.value_at(i)), expected) << "position " << i;
    ASSERT_EQ(as_stored(range[i]), expected) << "position " << i;
  }
  // An empty column has no smallest element: minmax_element would return the end iterators, which
  // must not be dereferenced.
  if (!values.empty()) {
    // The extremes are searched among the stored numbers and hold for T as well, because the
    // mapping keeps the order.
    const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
    EXPECT_EQ(as_stored(reader.min_value()), as_stored(from_stored<T>(*lo)));
    EXPECT_EQ(as_stored(reader.max_value()), as_stored(from_stored<T>(*hi)));
  }
}

TEST(CodecRoundTrip, EveryCodecGivesBackEveryColumn) {
  for (const auto& values : random_columns()) {
    for (U64CodecKind kind : {U64CodecKind::kBitpacked, U64CodecKind::kLinear,
                              U64CodecKind::kBlockwiseLinear}) {
      if (kind == U64CodecKind::kLinear && values.size() < 512) continue;  // not applicable
      const auto column = write_column(values, kind);
      ASSERT_EQ(column[0], static_cast<std::uint8_t>(kind));
      auto reader = column_values_open_u64(column);
      ASSERT_TRUE(reader.has_value()) << reader.error().message;
      // Names the codec and the row count in failures raised inside expect_reads, which knows
      // neither the codec nor the column's origin.
      SCOPED_TRACE(::testing::Message() << "codec " << int(column[0]) << " rows " << values.size());
      expect_reads(**reader, values);
    }
  }
}

TEST(CodecRoundTrip, TypedOpenersReadTheSameBytes) {
  const auto columns = random_columns();
  for (const auto& values : columns) {
    // One set of bytes serves all the openers below, since the codec byte and the body carry no
    // value type.
    const auto column = write_column(values, kValueCodecs);
    expect_reads(**column_values_open_i64(column), values);
    expect_reads(**column_values_open_datetime(column), values);
    expect_reads(**column_values_open_f64(column), values);
    expect_reads(**column_values_open_row_offsets(column), values);
  }
  std::vector<std::uint64_t> bools(700);
  // 7 * i and i leave the same remainder modulo 3, so rows 0, 3, 6 and so on hold 1 and the others
  // 0.
  for (std::size_t i = 0; i < bools.size(); ++i) bools[i] = (i * 7) % 3 == 0;
  expect_reads(**column_values_open_bool(write_column(bools, kValueCodecs)), bools);
}

// The estimate of each codec in `codecs` for `values`.
std::vector<std::optional<std::uint64_t>> estimates_of(std::span<const std::uint64_t> values,
                                                       std::span<const U64CodecKind> codecs) {
  ColumnStatsCollector collector;
  for (std::uint64_t v : values) collector.collect(v);
  std::vector<std::optional<std::uint64_t>> out;
  for (U64CodecKind kind : codecs) {
    auto estimator = make_codec_estimator(kind);
    // The whole column goes in with one call, while column_values_choose_codec feeds at most 256
    // values at a time. Equal results therefore also require that estimates do not depend on chunk
    // borders.
    estimator->collect(values);
    estimator->finalize();
    out.push_back(estimator->estimate(collector.stats()));
  }
  return out;
}

TEST(CodecChoice, WritesTheCodecWithTheSmallestEstimate) {
  int chose_second = 0;
  for (const auto& values : random_columns()) {
    for (std::span<const U64CodecKind> codecs : {std::span<const U64CodecKind>(kValueCodecs),
                                                 std::span<const U64CodecKind>(kRowOffsetCodecs)}) {
      const auto estimates = estimates_of(values, codecs);
      // Dereferenced unchecked: both lists contain bitpacked, which has to give an estimate for
      // each of these columns, the empty ones included.
      const std::size_t expected = *pick_smallest_codec_estimate(estimates);
      const auto column = write_column(values, codecs);
      ASSERT_EQ(column[0], static_cast<std::uint8_t>(codecs[expected]));
      chose_second += expected == 1;
      // The estimates of bitpacked and linear are exact.
      if (codecs[expected] != U64CodecKind::kBlockwiseLinear) {
        // The extra 1 is the codec byte, which estimates leave out. Blockwise linear is exempt
        // because it credits the gcd as a rounded number of bytes.
        EXPECT_EQ(column.size(), 1 + *estimates[expected]);
      }
      expect_reads(**column_values_open_u64(column), values);
    }
  }
  EXPECT_GT(chose_second, 5);  // the random shapes exercise both outcomes
}

TEST(CodecChoice, EdgeCases) {
  // Empty column: bitpacked, codec byte and statistics only.
  EXPECT_EQ(hex(write_column({}, kValueCodecs).span()), "00 80 81 80 80");
  // Equal values: bitpacked needs no data and wins over blockwise linear.
  const std::vector<std::uint64_t> equal(1000, 9);
  EXPECT_EQ(write_column(equal, kValueCodecs)[0], 0);
  // Fewer than 512 start offsets: linear does not apply.
  std::vector<std::uint64_t> offsets(300);
  for (std::size_t i = 0; i < offsets.size(); ++i) offsets[i] = 3 * i + i % 2;
  EXPECT_EQ(write_column(offsets, kRowOffsetCodecs)[0], 0);
  offsets.resize(5000);
  // The offsets run 0, 4, 6, 10 up to 14998, all even, so bitpacking needs 13 bits per row for the
  // amplitude 14998 / 2 = 7499. A line leaves only a small remainder per row, so the line codec
  // wins in either list.
  for (std::size_t i = 0; i < offsets.size(); ++i) offsets[i] = 3 * i + i % 2;
  EXPECT_EQ(write_column(offsets, kRowOffsetCodecs)[0], 1);
  EXPECT_EQ(write_column(offsets, kValueCodecs)[0], 2);
}

TEST(CodecChoice, NoApplicableCodec) {
  const std::uint64_t values[] = {1, 2, 3};
  const U64CodecKind linear_only[] = {U64CodecKind::kLinear};
  common::VecWriter out;
  // Three rows are too few for linear, the only codec allowed here, so no estimate is present. Not
  // even a codec byte may be written.
  auto written = column_values_choose_codec(SpanValueSource(values), linear_only, out);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error(), (common::IoError{common::IoErrorKind::kInvalidData,
                                              "No available applicable codec."}));
  EXPECT_TRUE(out.bytes().empty());
}

// Accepts `budget` bytes, then fails.
class FailingWriter final : public common::Writer {
 public:
  explicit FailingWriter(std::size_t budget) : budget_(budget) {}
  using common::Writer::write_all;
  common::IoResult<void> write_all(std::span<const std::uint8_t> bytes) override {
    // A span that does not fit is refused whole and leaves the budget as it was.
    if (bytes.size() > budget_) return common::io_fail(common::IoErrorKind::kOther, "disk full");
    budget_ -= bytes.size();
    return {};
  }
  common::IoResult<void> flush() override { return {}; }

 private:
  std::size_t budget_;
};

TEST(CodecChoice, WriteErrorsArePassedUp) {
  std::vector<std::uint64_t> values(2000);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = i * i;
  for (std::span<const U64CodecKind> codecs : {std::span<const U64CodecKind>(kValueCodecs),
                                               std::span<const U64CodecKind>(kRowOffsetCodecs)}) {
    const std::size_t full = write_column(values, codecs).size();
    // Budget 0 fails on the codec byte. Budget 3 covers that byte, minimum 0 and gcd 1, then stops
    // before the four-byte amplitude 1999 * 1999 = 3996001. The last budget, one byte short, shows
    // that an error at the very end is not lost.
    for (std::size_t budget : {std::size_t{0}, std::size_t{3}, full / 2, full - 1}) {
      FailingWriter out(budget);
      auto written = column_values_choose_codec(SpanValueSource(values), codecs, out);
      ASSERT_FALSE(written.has_value()) << budget;
      EXPECT_EQ(written.error().message, "disk full");
    }
  }
}

TEST(CodecChoice, WritesAViewAgainInStoredForm) {
  // What the merge does: a typed column read through its stored-form view is written anew.
  std::vector<std::uint64_t> stored(1500);
  for (std::size_t i = 0; i < stored.size(); ++i) {
    // The values run from -3000 to 7493, so the column crosses zero and exercises the signed
    // mapping on both sides.
    stored[i] = to_stored(static_cast<std::int64_t>(i * 7) - 3000);
  }
  const auto i64 = *column_values_open_i64(write_column(stored, kValueCodecs));
  const ReaderValueSource source(stored_u64_view(i64));
  common::VecWriter out;
  ASSERT_TRUE(column_values_choose_codec(source, kValueCodecs, out));
  const auto again = *column_values_open_u64(common::OwnedBytes(out.take()));
  expect_reads(*again, stored);
}

TEST(ColumnValuesOpen, RefusesUnknownCodecBytes) {
  // No byte at all, the first value above the known kinds, and the largest byte must give the same
  // error.
  for (const auto& bytes : {std::vector<std::uint8_t>{}, std::vector<std::uint8_t>{3, 0x80},
                            std::vector<std::uint8_t>{0xFF}}) {
    auto opened = column_values_open_u64(common::OwnedBytes(bytes));
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error(), (common::IoError{common::IoErrorKind::kInvalidData,
                                               "Failed to read codec type"}));
  }
}

}  // namespace
}  // namespace obrinda::columnar
