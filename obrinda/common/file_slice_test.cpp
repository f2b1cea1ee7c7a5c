/*
 * Exercises cuts and reads over bytes whose values equal their offsets, so a single byte read back
 * shows where the read landed. Cuts are checked by start, end and handle, and most refusals by the
 * whole error, because the message tells which test refused. A source whose reads fail shows that
 * errors of the handle pass through unchanged. The last tests layer one slice on another and read
 * one slice from several threads.
 */
#include "obrinda/common/file_slice.hpp"

#include <gtest/gtest.h>

#include "obrinda/common/test_bytes.hpp"

#include <atomic>
#include <thread>

namespace obrinda::common {
namespace {

// Builds a whole error, so comparisons cover the kind as well as the message.
IoError corrupt(std::string message) { return {IoErrorKind::kInvalidData, std::move(message)}; }

TEST(FileSlice, EmptySlice) {
  FileSlice empty = file_slice_empty();
  EXPECT_EQ(file_slice_len(empty), 0u);
  auto bytes = read_file_slice_bytes(empty);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_TRUE(bytes->empty());
  EXPECT_EQ(file_slice_len(*file_slice_first_bytes(empty, 0)), 0u);
  EXPECT_EQ(file_slice_len(*file_slice_last_bytes(empty, 0)), 0u);
  // The lower bound 0 is valid even in an empty slice, so it is the upper bound, 1 > 0, that gets
  // refused.
  EXPECT_EQ(file_slice_first_bytes(empty, 1).error(),
            corrupt("assertion failed: end <= orig_range.end"));
}

TEST(FileSlice, CutRulesReportTheFirstBrokenTest) {
  // Starting at 10 instead of 0 exposes any mix-up of relative and absolute offsets. With a length
  // of 20, offset 20 is the last one allowed and 21 the first refused.
  FileSlice slice = *file_slice_from_offset(file_slice_from_bytes(iota_bytes(30)), 10);  // 10..30
  struct Case {
    std::optional<std::uint64_t> lower, upper;
    const char* error;  // nullptr: succeeds
    std::uint64_t start, end;
  };
  // The row {21, 5} breaks two rules and must report the start, which is tested first. UINT64_MAX
  // overflows when 10 is added: as an upper bound it counts as an end before the start, as a lower
  // bound as a start past the end.
  const Case cases[] = {
      {std::nullopt, std::nullopt, nullptr, 10, 30},
      {5, 15, nullptr, 15, 25},
      {20, std::nullopt, nullptr, 30, 30},
      {21, std::nullopt, "assertion failed: start <= orig_range.end", 0, 0},
      {21, 5, "assertion failed: start <= orig_range.end", 0, 0},
      {6, 5, "assertion failed: end >= start", 0, 0},
      {0, UINT64_MAX, "assertion failed: end >= start", 0, 0},
      {UINT64_MAX, std::nullopt, "assertion failed: start <= orig_range.end", 0, 0},
      {0, 21, "assertion failed: end <= orig_range.end", 0, 0},
  };
  for (const Case& c : cases) {
    auto cut = slice.cut(c.lower, c.upper);
    if (c.error == nullptr) {
      ASSERT_TRUE(cut.has_value()) << cut.error().message;
      EXPECT_EQ(cut->start(), c.start);
      EXPECT_EQ(cut->end(), c.end);
      // A cut shares the parent's source and does not make a new one.
      EXPECT_EQ(cut->handle().get(), slice.handle().get());
    } else {
      ASSERT_FALSE(cut.has_value());
      EXPECT_EQ(cut.error(), corrupt(c.error));
    }
  }
}

TEST(FileSlice, LastBytesAndSplitFromEnd) {
  FileSlice twenty = file_slice_from_bytes(iota_bytes(20));
  auto last = file_slice_last_bytes(twenty, 3);
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->start(), 17u);
  // 20 - 21 wraps to 2^64 - 1, far past the end, so the start test is the one that fails.
  EXPECT_EQ(file_slice_last_bytes(twenty, 21).error(),
            corrupt("assertion failed: start <= orig_range.end"));

  // Taking the whole length from the end is allowed and leaves an empty head.
  auto split = split_file_slice_from_end(twenty, 20);
  ASSERT_TRUE(split.has_value());
  EXPECT_EQ(file_slice_len(split->first), 0u);
  EXPECT_EQ(file_slice_len(split->second), 20u);

  // One byte short of the requested 20 is an error; the split is not clipped to what is there.
  FileSlice nineteen = *file_slice_first_bytes(twenty, 19);
  EXPECT_FALSE(split_file_slice_from_end(nineteen, 20).has_value());
  EXPECT_FALSE(split_file_slice(nineteen, 20).has_value());
}

TEST(FileSlice, ReadRangeChecksTheSliceLength) {
  OwnedBytes backing = iota_bytes(40);
  FileSlice slice = *file_slice_from_bytes(backing).cut(10, 30);  // 20 bytes
  auto all = file_slice_read_range(slice, 0, 20);
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ((*all)[0], 10);
  EXPECT_EQ(all->size(), 20u);
  // Reading through an in-memory handle is a sub-view of the same storage.
  EXPECT_EQ(all->data(), backing.data() + 10);
  EXPECT_TRUE(all->shares_storage_with(backing));

  EXPECT_EQ(file_slice_read_range(slice, 0, 21).error(),
            corrupt("end of requested range exceeds the fileslice length (21 > 20)"));
  EXPECT_FALSE(file_slice_read_range(slice, 5, 4).has_value());
  // Added to the slice's start, this offset would wrap to 9, the byte just before the slice, so it
  // has to be refused before any addition.
  EXPECT_FALSE(file_slice_read_range(slice, UINT64_MAX, 4).has_value());

  // An end equal to the length is still inside. Offset 2 of a slice starting at 10 is byte 12.
  auto deferred = file_slice_read_range_async(slice, 2, 20).get();
  ASSERT_TRUE(deferred.has_value());
  EXPECT_EQ((*deferred)[0], 12);
  EXPECT_EQ(file_slice_read_range_async(slice, 0, 21).get().error(),
            corrupt("`to` exceeds the fileslice length"));
}

// A source whose reads fail, to see the handle's error pass through unchanged.
class FailingSource final : public ByteRangeSource {
 public:
  // A length of 100 lets the range 0..5 pass the slice's own check and reach the failing read.
  std::uint64_t length() const override { return 100; }
  std::string describe() const override { return "Failing"; }
  IoResult<OwnedBytes> read_bytes(std::uint64_t, std::uint64_t) const override {
    return io_fail(IoErrorKind::kOther, "disk on fire");
  }
};

TEST(FileSlice, HandleErrorsPassThrough) {
  FileSlice slice = file_slice_from_handle(std::make_shared<FailingSource>());
  EXPECT_EQ(read_file_slice_bytes(slice).error(), (IoError{IoErrorKind::kOther, "disk on fire"}));
  // FailingSource does not override the deferred read, so this runs the base class default, which
  // reads at once and returns the error in a ready future.
  EXPECT_EQ(file_slice_read_range_async(slice, 0, 5).get().error().message, "disk on fire");
  EXPECT_EQ(slice.describe(), "FileSlice(Failing, 0..100)");
}

TEST(FileSlice, DescribeAndSliceSource) {
  FileSlice slice = *file_slice_from_offset(file_slice_from_bytes(iota_bytes(3)), 1);
  // The text shows the whole source and then the range, so byte 0 is listed although the slice
  // starts at 1.
  EXPECT_EQ(slice.describe(), "FileSlice(OwnedBytes([0, 1, 2], len=3), 1..3)");
  // The nested slice is 0..2 over 1..3. Its read goes through both layers and becomes 1..3 of the
  // bytes, so the first byte is 1.
  FileSlice nested = file_slice_from_handle(make_slice_source(slice));
  EXPECT_EQ(file_slice_len(nested), 2u);
  EXPECT_EQ((*read_file_slice_bytes(nested))[0], 1);
}

TEST(FileSlice, SharedAcrossThreads) {
  FileSlice slice = file_slice_from_bytes(iota_bytes(256));
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop changes it while the thread may still be running.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 1000; ++i) {
        // The largest offset is 30 + 49 = 79, well inside 256 bytes, so the cut succeeds and part
        // can be dereferenced without a check.
        auto part = file_slice_from_offset(slice, static_cast<std::uint64_t>(t * 10 + i % 50));
        auto bytes = read_file_slice_bytes(*part);
        if (bytes && (*bytes)[0] == t * 10 + i % 50) good.fetch_add(1);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Four threads with 1000 reads each; a failed read or a wrong byte leaves the count short.
  EXPECT_EQ(good.load(), 4000);
}

}  // namespace
}  // namespace obrinda::common
