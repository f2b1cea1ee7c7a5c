/*
 * Checks that a counting writer passes bytes on and counts just those its target accepted, with an
 * in-memory sink for nesting and a byte-limited writer for failure.
 */
#include "obrinda/common/writer.hpp"

#include <gtest/gtest.h>

namespace obrinda::common {
namespace {

// Accepts `budget` bytes, then fails every write.
class FullDisk final : public Writer {
 public:
  explicit FullDisk(std::size_t budget) : budget_(budget) {}
  using Writer::write_all;
  IoResult<void> write_all(std::span<const std::uint8_t> bytes) override {
    // A write larger than what is left is refused whole and leaves the budget as it was.
    if (bytes.size() > budget_) return io_fail(IoErrorKind::kOther, "No space left on device");
    budget_ -= bytes.size();
    return {};
  }
  IoResult<void> flush() override { return {}; }

 private:
  std::size_t budget_;
};

TEST(CountingWriter, NestedCountersEachCount) {
  VecWriter sink;
  CountingWriter outer(sink);
  ASSERT_TRUE(outer.write_all(std::string_view("ab")).has_value());
  CountingWriter inner(outer);
  // The new counter starts at 0 while the outer one stands at 2, so 3 + 1 bytes give 4 here and 2
  // + 4 = 6 there.
  ASSERT_TRUE(inner.write_all(std::string_view("cde")).has_value());
  ASSERT_TRUE(inner.write_byte('f').has_value());
  EXPECT_EQ(inner.written_bytes(), 4u);
  EXPECT_EQ(outer.written_bytes(), 6u);
  EXPECT_EQ(std::string(sink.bytes().begin(), sink.bytes().end()), "abcdef");
}

TEST(CountingWriter, FailedWriteIsReturnedAndNotCounted) {
  FullDisk disk(3);
  CountingWriter counter(disk);
  ASSERT_TRUE(counter.write_all(std::string_view("abc")).has_value());
  auto failed = counter.write_all(std::string_view("d"));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message, "No space left on device");
  EXPECT_EQ(counter.written_bytes(), 3u);
}

}  // namespace
}  // namespace obrinda::common
