#include "obrinda/collector/merge_buffer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "obrinda/collector/address_packing.hpp"
#include "obrinda/collector/top_score.hpp"

namespace obrinda::collector {
namespace {

// The merge as the whole buffer of 2 x K entries does it: every hit pushed in order.
std::vector<ScoredEntry<HitAddress>> whole_buffer_merge(std::size_t k, const std::vector<SegmentHits>& segments) {
  TopScoreBuffer<HitAddress> buffer(k);
  for (const auto& hits : segments) {
    for (const auto& [score, address] : hits) buffer.push(score, address);
  }
  return std::move(buffer).into_sorted();
}

void expect_same_hits(const std::vector<ScoredHit>& got, const std::vector<ScoredEntry<HitAddress>>& want,
                      const std::string& label) {
  ASSERT_EQ(got.size(), want.size()) << label;
  for (std::size_t i = 0; i < got.size(); ++i) {
    ASSERT_EQ(got[i].second, want[i].id) << label << " at " << i;
    ASSERT_EQ(std::memcmp(&got[i].first, &want[i].score, sizeof(float)), 0) << label << " at " << i;
  }
}

// Segments of hits in no order, with few distinct scores (ties within and across segments, NaN,
// both zeros) and ids past 65,535, so that truncations fall inside segments and ties decide.
std::vector<SegmentHits> random_segments(std::mt19937& random, std::size_t segments, std::size_t max_hits,
                                         DocId max_doc) {
  const float scores[] = {1.0f, 1.0f, 1.0f, 2.0f, 2.0f, 0.5f, 0.0f, -0.0f, std::nanf(""), 3.0f, -1.0f, INFINITY};
  std::vector<SegmentHits> out(segments);
  for (std::uint32_t s = 0; s < segments; ++s) {
    const std::size_t n = std::uniform_int_distribution<std::size_t>(0, max_hits)(random);
    std::vector<DocId> docs;
    std::uniform_int_distribution<DocId> doc(0, max_doc - 1);
    while (docs.size() < n) {
      docs.push_back(doc(random));
      std::sort(docs.begin(), docs.end());
      docs.erase(std::unique(docs.begin(), docs.end()), docs.end());
    }
    std::shuffle(docs.begin(), docs.end(), random);
    for (DocId d : docs) out[s].emplace_back(scores[random() % std::size(scores)], HitAddress{s, d});
  }
  return out;
}

bool ranked_before(const ScoredHit& a, const ScoredHit& b) {
  return query::ranks_before(a.first, a.second, b.first, b.second);
}

TEST(MergeBufferTest, GivesWhatTheWholeBufferGivesWithPackedWideAndWidenedAddresses) {
  std::mt19937 random(20261219);
  struct Case {
    std::size_t k;
    std::size_t segments;
    std::size_t max_hits;
    DocId max_doc;
  };
  const Case cases[] = {
      {1, 4, 3, 8},          {2, 6, 5, 10},     {3, 9, 9, 1u << 17},   {7, 5, 20, 40},
      {50, 12, 150, 300},    {64, 300, 70, 1u << 20},  {1000, 3, 1000, 1u << 22},
      // Room for every hit (at most 2 x K of them), and just past it.
      {500, 2, 500, 1u << 19},   {40, 3, 27, 100},   {16, 2, 17, 40},  {3, 20, 1, 30},
  };
  for (const Case& c : cases) {
    for (int round = 0; round < 20; ++round) {
      const std::vector<SegmentHits> segments = random_segments(random, c.segments, c.max_hits, c.max_doc);
      const auto want = whole_buffer_merge(c.k, segments);
      const std::string label = "k " + std::to_string(c.k) + " segments " + std::to_string(c.segments) +
                                " round " + std::to_string(round);
      const TopScoreCollector collector = check_top_k_limit(c.k);
      expect_same_hits(merge_segment_top_k(collector, segments), want, label + " packed");
      // Each segment's hits ranked first: the K best of every hit, also where truncations fall
      // among ties (unranked lists cut those in the order they come).
      std::vector<SegmentHits> ranked = segments;
      std::vector<ScoredEntry<HitAddress>> best;
      for (auto& hits : ranked) {
        std::sort(hits.begin(), hits.end(), ranked_before);
        for (const auto& [score, address] : hits) best.push_back({score, address});
      }
      std::sort(best.begin(), best.end(), RanksBefore{});
      best.resize(std::min(best.size(), c.k));
      expect_same_hits(merge_segment_top_k(collector, ranked), best, label + " ranked");

      TopScoreMerge wide(collector, std::nullopt);
      for (const auto& hits : segments) wide.add(hits);
      expect_same_hits(std::move(wide).finish(), want, label + " wide");

      // Packed for the first half of the segments: a later one widens the list midway.
      TopScoreMerge widened(collector, AddressPacking::fit(c.segments / 2 + 1, c.max_doc));
      for (std::uint32_t s = 0; s < segments.size(); ++s) {
        std::vector<ScoredEntry<DocId>> entries;
        for (const auto& [score, address] : segments[s]) entries.push_back({score, address.doc_id});
        widened.add(s, entries);
      }
      expect_same_hits(std::move(widened).finish(), want, label + " widened");
    }
  }
}

TEST(MergeBufferTest, ThresholdAndLengthFollowTheWholeBuffer) {
  // K = 2: room for 4. Equal scores fill it; the fifth truncates to the two lowest ids, takes
  // the third's score and is appended all the same; an equal score after it is dropped.
  MergeBuffer<std::uint32_t> merge(2);
  TopScoreBuffer<std::uint32_t> whole(2);
  const std::pair<float, std::uint32_t> pushes[] = {{2.0f, 7}, {2.0f, 3}, {2.0f, 5}, {2.0f, 9},
                                                    {2.0f, 1}, {2.0f, 0}, {2.5f, 8}, {0.5f, 4}};
  for (const auto& [score, id] : pushes) {
    merge.push(score, id);
    whole.push(score, id);
    EXPECT_EQ(merge.length(), whole.entries().size()) << id;
    EXPECT_EQ(merge.threshold(), whole.threshold()) << id;
  }
  const auto top = std::move(merge).into_sorted();
  ASSERT_EQ(top.size(), 2u);
  EXPECT_EQ(top[0].id, 8u);
  EXPECT_EQ(top[1].id, 1u);
}

TEST(AddressPackingTest, FitsWhereThirtyTwoBitsHoldEveryAddressAndKeepsTheirOrder) {
  struct Case {
    std::uint64_t segments;
    std::uint64_t max_doc;
    bool fits;
  };
  const Case cases[] = {
      {0, 0, true},          {1, 1, true},           {1, std::uint64_t{1} << 32, true},
      {2, std::uint64_t{1} << 32, false}, {4096, 1u << 20, true}, {4097, 1u << 20, false},
      {4096, (1u << 20) + 1, false},      {300, 70'000, true},    {65'536, 65'536, true},
  };
  for (const Case& c : cases) {
    const auto packing = AddressPacking::fit(c.segments, c.max_doc);
    ASSERT_EQ(packing.has_value(), c.fits) << c.segments << " " << c.max_doc;
    if (!packing || c.segments == 0 || c.max_doc == 0) continue;
    const std::uint32_t last_segment = static_cast<std::uint32_t>(c.segments - 1);
    const DocId last_doc = static_cast<DocId>(c.max_doc - 1);
    const HitAddress corners[] = {{0, 0}, {0, last_doc}, {last_segment, 0}, {last_segment, last_doc}};
    for (std::size_t i = 0; i < std::size(corners); ++i) {
      const HitAddress a = corners[i];
      ASSERT_TRUE(packing->holds(a.segment_ord, a.doc_id));
      EXPECT_EQ(packing->unpack(packing->pack(a.segment_ord, a.doc_id)), a);
      for (std::size_t j = 0; j < std::size(corners); ++j) {
        const HitAddress b = corners[j];
        EXPECT_EQ(packing->pack(a.segment_ord, a.doc_id) < packing->pack(b.segment_ord, b.doc_id), a < b);
      }
    }
    if (c.max_doc < (std::uint64_t{1} << 32)) {
      // A document past the largest segment's count, as a damaged segment might answer, once it
      // needs another bit.
      EXPECT_FALSE(packing->holds(0, static_cast<DocId>(std::bit_ceil(c.max_doc))));
    }
  }
}

}  // namespace
}  // namespace obrinda::collector
