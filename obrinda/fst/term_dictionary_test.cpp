/*
 * Builds small dictionaries in memory over a fake store and checks the bytes written, the terms
 * read back and the errors passed on. The fake is both writer and reader, but its two sides are
 * unrelated: the flushed payload is five fixed bytes, while lookups come from the table given to
 * the constructor. Tests that read back therefore cut the last 17 bytes off the output, open the
 * rest as an FST and hand the fake itself to the stream.
 */
#include "obrinda/fst/term_dictionary.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "obrinda/fst/test_util.hpp"

namespace obrinda::fst {
namespace {

using testing::Bytes;

// Stands in for the postings side's store: writes a fixed payload, answers from a table.
class FakeTermInfoStore final : public TermInfoStoreWriter, public TermInfoStoreReader {
 public:
  explicit FakeTermInfoStore(std::vector<TermInfo> infos) : infos_(std::move(infos)) {}

  common::IoResult<void> flush_term_info_block(common::Writer& out) override {
    ++flushes;
    const std::uint8_t payload[] = {0xAA, 0xBB, 0xCC, 0xDD, 0xEE};
    return out.write_all(std::span<const std::uint8_t>(payload));
  }
  common::IoResult<TermInfo> lookup_term_info(std::uint64_t ordinal) const override {
    if (ordinal >= infos_.size()) return common::invalid_data("term ordinal out of range");
    return infos_[ordinal];
  }

  int flushes = 0;

 private:
  std::vector<TermInfo> infos_;
};

// Record i gets doc_freq i + 1 and a postings range of ten from i * 10, so records differ and a
// wrong ordinal shows. Record 1 is {2, 10, 20, 0, 0}.
std::vector<TermInfo> infos_for(std::size_t n) {
  std::vector<TermInfo> infos;
  for (std::size_t i = 0; i < n; ++i) {
    infos.push_back({static_cast<std::uint32_t>(i + 1), i * 10, i * 10 + 10, 0, 0});
  }
  return infos;
}

TEST(TermDictionaryTest, LayoutIsFstStoreLengthAndVersion) {
  FakeTermInfoStore store(infos_for(3));
  common::VecWriter out;
  auto builder = TermDictionaryBuilder::create(out, store);
  ASSERT_TRUE(builder.has_value());
  for (const char* term : {"apple", "banana", "cherry"}) {
    ASSERT_TRUE(builder->insert_term(term).has_value());
  }
  EXPECT_EQ(builder->term_ordinal(), 3u);
  ASSERT_TRUE(builder->finish().has_value());
  EXPECT_EQ(store.flushes, 1);

  const Bytes& file = out.bytes();
  // The least size is 32 bytes for the FST's header and trailer, 5 of payload and 12 of length and
  // version; the nodes must add something to that.
  ASSERT_GT(file.size(), 32u + 5 + 12);
  const Bytes tail(file.end() - 17, file.end());
  EXPECT_EQ(tail, (Bytes{0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 5, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}));

  const Bytes fst_bytes(file.begin(), file.end() - 17);
  const FstMap map = testing::open_map(fst_bytes);
  EXPECT_EQ(map.key_count(), 3u);
  EXPECT_EQ(*map.get("banana"), std::optional<std::uint64_t>(1));

  // The bound skips "apple", so the stream starts at ordinal 1: ordinals still count from the
  // start of the dictionary.
  auto stream = TermStream::open(map, store, StreamOptions{}.ge("b"));
  ASSERT_TRUE(stream.has_value());
  std::vector<std::pair<std::string, TermInfo>> seen;
  while (true) {
    auto advanced = stream->advance();
    ASSERT_TRUE(advanced.has_value());
    if (!*advanced) break;
    seen.emplace_back(std::string(stream->key().begin(), stream->key().end()),
                      stream->term_info());
    EXPECT_EQ(stream->term_info(), infos_for(3)[stream->term_ordinal()]);
  }
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].first, "banana");
  EXPECT_EQ(seen[1].first, "cherry");
}

TEST(TermDictionaryTest, FstErrorsBecomeIoErrorsOfKindOther) {
  FakeTermInfoStore store({});
  common::VecWriter out;
  auto builder = TermDictionaryBuilder::create(out, store);
  ASSERT_TRUE(builder.has_value());
  ASSERT_TRUE(builder->insert_term("b").has_value());
  auto refused = builder->insert_term("a");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, common::IoErrorKind::kOther);
  EXPECT_EQ(refused.error().message,
            "Error inserting out-of-order key: a. (Previous key was b.) Keys must be\n"
            "inserted in lexicographic order.");
  // The refused insert did not use up an ordinal.
  EXPECT_EQ(builder->term_ordinal(), 1u);
}

TEST(TermDictionaryTest, StoreLookupErrorsReachTheStream) {
  FakeTermInfoStore store(infos_for(1));  // one record for two terms
  common::VecWriter out;
  auto builder = TermDictionaryBuilder::create(out, store);
  ASSERT_TRUE(builder.has_value());
  ASSERT_TRUE(builder->insert_term("a").has_value());
  ASSERT_TRUE(builder->insert_term("b").has_value());
  ASSERT_TRUE(builder->finish().has_value());
  const Bytes fst_bytes(out.bytes().begin(), out.bytes().end() - 17);
  auto stream = TermStream::open(testing::open_map(fst_bytes), store);
  ASSERT_TRUE(stream.has_value());
  // Ordinal 0 has a record; ordinal 1 is past the one-record table and fails with invalid data,
  // although the FST holds both terms.
  EXPECT_TRUE(*stream->advance());
  auto second = stream->advance();
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().kind, common::IoErrorKind::kInvalidData);
}

}  // namespace
}  // namespace obrinda::fst
