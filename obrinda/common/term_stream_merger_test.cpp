/*
 * Runs the merger over small in-memory lists and compares everything it yields with a written-out
 * expectation. ListStream plays a merge input and can fail at a chosen position; merge_all drives
 * the merger to its end and records, for each key, the inputs holding it and their positions. The
 * error case drives the merger by hand instead, because merge_all expects every advance to
 * succeed.
 */
#include "obrinda/common/term_stream_merger.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace obrinda::common {
namespace {

// A sorted list of keys as a stream; can be told to fail at a position.
class ListStream {
 public:
  // The default of -1 never triggers a failure: pos_ is already 0 at the first comparison.
  explicit ListStream(std::vector<std::string> keys, int fail_at = -1)
      : keys_(std::move(keys)), fail_at_(fail_at) {}
  IoResult<bool> advance() {
    ++pos_;
    if (pos_ == fail_at_) return io_fail(IoErrorKind::kInvalidData, "broken block");
    return pos_ < static_cast<int>(keys_.size());
  }
  // Valid only after an advance that returned true; before the first one, or past the end, pos_
  // does not index a key.
  std::span<const std::uint8_t> key() const {
    return {reinterpret_cast<const std::uint8_t*>(keys_[pos_].data()), keys_[pos_].size()};
  }
  int ordinal() const { return pos_; }

 private:
  std::vector<std::string> keys_;
  int pos_ = -1;
  int fail_at_;
};

using Yield = std::vector<std::pair<std::string, std::vector<std::pair<std::uint32_t, int>>>>;

Yield merge_all(std::vector<ListStream>& streams) {
  TermStreamMerger<ListStream> merger(streams);
  Yield out;
  for (;;) {
    auto more = merger.advance();
    // Tests that the call succeeded, not that a key was found: the normal end is a successful
    // result holding false.
    EXPECT_TRUE(more);
    if (!more || !*more) break;
    auto key = merger.key();
    std::vector<std::pair<std::uint32_t, int>> inputs;
    for (const auto& e : merger.current()) inputs.emplace_back(e.input, e.stream->ordinal());
    out.emplace_back(std::string(key.begin(), key.end()), std::move(inputs));
  }
  return out;
}

TEST(TermStreamMergerTest, YieldsEachKeyOnceWithItsInputsInOrder) {
  std::vector<ListStream> streams{ListStream({"a", "c"}), ListStream({"b", "c"}), ListStream({"c"})};
  // Each inner pair is input and position, so "c" sits at position 1 in inputs 0 and 1 and at
  // position 0 in input 2.
  EXPECT_EQ(merge_all(streams), (Yield{{"a", {{0, 0}}}, {"b", {{1, 0}}}, {"c", {{0, 1}, {1, 1}, {2, 0}}}}));

  std::vector<ListStream> prefix{ListStream({"abc"}), ListStream({"ab"})};
  // A key that is a prefix of another sorts first, even when it comes from the later input.
  EXPECT_EQ(merge_all(prefix), (Yield{{"ab", {{1, 0}}}, {"abc", {{0, 0}}}}));

  std::vector<ListStream> one{ListStream({"x", "y", "z"})};
  EXPECT_EQ(merge_all(one), (Yield{{"x", {{0, 0}}}, {"y", {{0, 1}}}, {"z", {{0, 2}}}}));

  std::vector<ListStream> none;
  EXPECT_TRUE(merge_all(none).empty());
  std::vector<ListStream> empties{ListStream({}), ListStream({})};
  EXPECT_TRUE(merge_all(empties).empty());

  // A key held by many inputs comes out with all of them, in input order.
  std::vector<ListStream> many;
  // The list is filled before the merge starts, since the merger keeps pointers to its elements
  // and growth would move them.
  for (int i = 0; i < 25; ++i) many.emplace_back(std::vector<std::string>{"k"});
  auto yielded = merge_all(many);
  ASSERT_EQ(yielded.size(), 1u);
  ASSERT_EQ(yielded[0].second.size(), 25u);
  for (std::uint32_t i = 0; i < 25; ++i) EXPECT_EQ(yielded[0].second[i].first, i);
}

TEST(TermStreamMergerTest, AReadErrorEndsTheMerge) {
  std::vector<ListStream> streams{ListStream({"a", "b", "c"}, 1), ListStream({"a", "z"})};
  TermStreamMerger<ListStream> merger(streams);
  ASSERT_TRUE(*merger.advance());  // "a"
  // This call first moves input 0 off "a" to position 1, where it fails, so "b" is never yielded.
  auto failed = merger.advance();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "broken block");
}

}  // namespace
}  // namespace obrinda::common
