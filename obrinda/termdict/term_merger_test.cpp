/*
 * Merges small in-memory dictionaries and compares every term, with its segment and ordinal pairs,
 * to a written-out list. dictionary() builds one segment from sorted keys, and merge() drains a
 * TermMerger over the streams of all of them. The infos follow from the ordinals, so merge() can
 * also check that each stream stands on the right term.
 */
#include "obrinda/termdict/term_merger.hpp"

#include <gtest/gtest.h>

#include <string>

#include "obrinda/termdict/term_dictionary.hpp"

namespace obrinda::termdict {
namespace {

TermDictionary dictionary(const std::vector<std::string>& keys) {
  common::VecWriter out;
  TermInfoStoreWriter store;
  auto builder = fst::TermDictionaryBuilder::create(out, store);
  EXPECT_TRUE(builder);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    EXPECT_TRUE(builder->insert_term(keys[i]));
    // doc_freq is 10 plus the ordinal, the relation merge() checks for each stream.
    EXPECT_TRUE(store.write_term_info(TermInfo{static_cast<std::uint32_t>(10 + i), i, i + 1, 0, 0}));
  }
  EXPECT_TRUE(builder->finish());
  // finish() adds no type word and none is appended here, so the bytes go to open_fst rather than
  // open.
  auto opened = TermDictionary::open_fst(common::file_slice_from_bytes(common::OwnedBytes(out.take())));
  EXPECT_TRUE(opened);
  return std::move(*opened);
}

using Yield = std::vector<std::pair<std::string, std::vector<std::pair<std::uint64_t, std::uint64_t>>>>;

Yield merge(const std::vector<TermDictionary>& dictionaries) {
  std::vector<fst::TermStream> streams;
  for (const auto& d : dictionaries) streams.push_back(*d.stream());
  TermMerger merger(std::move(streams));
  Yield out;
  for (;;) {
    auto more = merger.advance();
    EXPECT_TRUE(more);
    if (!more || !*more) break;
    // The key is copied out before the next advance moves the merger on.
    out.emplace_back(std::string(merger.key().begin(), merger.key().end()), merger.pairs());
    for (const auto& entry : merger.current()) EXPECT_EQ(entry.stream->term_info().doc_freq, 10 + entry.stream->term_ordinal());
  }
  return out;
}

TEST(TermMergerTest, TermsOfSeveralSegments) {
  std::vector<TermDictionary> two;
  two.push_back(dictionary({"x", "z"}));
  two.push_back(dictionary({"y", "z"}));
  // "z" comes out once, with ordinal 1 in both segments, while "x" and "y" have ordinal 0 in their
  // own.
  EXPECT_EQ(merge(two), (Yield{{"x", {{0, 0}}}, {"y", {{1, 0}}}, {"z", {{0, 1}, {1, 1}}}}));

  EXPECT_TRUE(merge({}).empty());
  std::vector<TermDictionary> empties;
  empties.push_back(dictionary({}));
  empties.push_back(dictionary({}));
  EXPECT_TRUE(merge(empties).empty());

  std::vector<TermDictionary> many;
  for (int i = 0; i < 25; ++i) many.push_back(dictionary({"t"}));
  auto yielded = merge(many);
  ASSERT_EQ(yielded.size(), 1u);
  ASSERT_EQ(yielded[0].second.size(), 25u);
  // When all 25 streams hold the same term, the pairs must still come in segment order.
  for (std::uint64_t i = 0; i < 25; ++i) EXPECT_EQ(yielded[0].second[i], std::make_pair(i, std::uint64_t{0}));
}

}  // namespace
}  // namespace obrinda::termdict
