/*
 * Checks which segments LogMergePolicy groups for merging, the texts of the policies, and what the
 * merge pool's failure handler logs. The fixture makes segment records in memory without index
 * files, and candidates are compared by size or by segment id.
 */
#include "obrinda/indexer/merge_policy.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "obrinda/core/log.hpp"

namespace obrinda::indexer {
namespace {

class MergePolicyTest : public ::testing::Test {
 protected:
  index::SegmentMeta segment(std::uint32_t max_doc, std::uint32_t deleted = 0) {
    // Ids are random, so tests find a segment again through the id() of the record they kept.
    index::InnerSegmentMeta record{index::SegmentId::generate_random(), max_doc, std::nullopt};
    if (deleted > 0) record.deletes = index::DeleteMeta{deleted, 1};
    return index::SegmentMeta(inventory_, record);
  }
  std::vector<index::SegmentMeta> segments(std::initializer_list<std::uint32_t> sizes) {
    std::vector<index::SegmentMeta> out;
    for (auto size : sizes) out.push_back(segment(size));
    return out;
  }
  static std::vector<std::size_t> sizes_of(const std::vector<MergeCandidate>& candidates) {
    std::vector<std::size_t> out;
    for (const auto& c : candidates) out.push_back(c.size());
    return out;
  }

  index::SegmentMetaInventory inventory_;
  LogMergePolicy policy_;
};

TEST_F(MergePolicyTest, SmallSegmentsShareTheLowestLevel) {
  auto nine = segments({1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000});
  auto candidates = policy_.compute_merge_candidates(nine);
  ASSERT_EQ(sizes_of(candidates), (std::vector<std::size_t>{9}));
  for (std::size_t i = 0; i < 9; ++i) EXPECT_EQ(candidates[0][i], nine[i].id());  // given order kept
  // Seven segments are one short of the default minimum of eight.
  EXPECT_TRUE(policy_.compute_merge_candidates(segments({1000, 1000, 1000, 1000, 1000, 1000, 1000})).empty());
  EXPECT_TRUE(policy_.compute_merge_candidates({}).empty());
}

TEST_F(MergePolicyTest, LevelsAreLogSizeWide) {
  // log2: 19.93, 19.19, 18.61: the second stays in the first level, the third opens one.
  LogMergePolicy two = policy_;
  two.min_num_segments = 2;
  // The segment of 400,000 ends up alone in its level, below the minimum of two, so only the first
  // level is proposed.
  auto s = segments({400'000, 1'000'000, 600'000});
  auto candidates = two.compute_merge_candidates(s);
  ASSERT_EQ(sizes_of(candidates), (std::vector<std::size_t>{2}));
  EXPECT_EQ(candidates[0], (MergeCandidate{s[1].id(), s[2].id()}));  // largest first
  // Nine small ones and eight of a higher level: two candidates, larger level first.
  auto mixed = segments({1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000});
  // log2 of 500,000 is about 18.9, while the small ones are raised to 10,000, about 13.3. The gap
  // is well above 0.75, so the levels stay apart and each just reaches eight.
  for (int i = 0; i < 8; ++i) mixed.push_back(segment(500'000));
  EXPECT_EQ(sizes_of(policy_.compute_merge_candidates(mixed)), (std::vector<std::size_t>{8, 8}));
}

TEST_F(MergePolicyTest, HugeSegmentsAndDeletes) {
  // The last size is one above the limit. Without it seven remain, too few for a level, until one
  // more small segment is added below.
  auto s = segments({1000, 1000, 1000, 1000, 1000, 1000, 1000, 10'000'001});
  EXPECT_TRUE(policy_.compute_merge_candidates(s).empty());  // the big one never counts
  s.push_back(segment(1000));
  auto candidates = policy_.compute_merge_candidates(s);
  ASSERT_EQ(sizes_of(candidates), (std::vector<std::size_t>{8}));
  for (const auto& id : candidates[0]) EXPECT_NE(id, s[7].id());

  // With the default ratio of 1.0 deletes never make a level; a lower ratio does.
  std::vector<index::SegmentMeta> deleted{segment(1000, 999), segment(1000)};
  EXPECT_TRUE(policy_.compute_merge_candidates(deleted).empty());
  LogMergePolicy eager = policy_;
  eager.del_docs_ratio_before_merge = 0.5f;
  // 999 of 1,000 deleted is a ratio of 0.999, above 0.5 but not above 1.0. One such segment is
  // enough to propose its whole level, although two segments are far fewer than eight.
  EXPECT_EQ(sizes_of(eager.compute_merge_candidates(deleted)), (std::vector<std::size_t>{2}));
  NoMergePolicy none;
  EXPECT_TRUE(none.compute_merge_candidates(deleted).empty());
}

TEST_F(MergePolicyTest, DebugTexts) {
  EXPECT_EQ(policy_.debug_text(),
            "LogMergePolicy { min_num_segments: 8, max_docs_before_merge: 10000000, "
            "min_layer_size: 10000, level_log_size: 0.75, del_docs_ratio_before_merge: 1.0 }");
  EXPECT_EQ(NoMergePolicy().debug_text(), "NoMergePolicy");
  EXPECT_EQ(default_merge_policy()->debug_text(), policy_.debug_text());
}

TEST(MergePoolPanicTest, OnlyUnexpectedFailuresAreLogged) {
  std::vector<std::string> lines;
  // The sink is global and writes into a local vector by reference, so it has to be removed before
  // the test returns.
  core::set_log_sink([&](core::LogLevel level, std::string_view target, std::string_view text) {
    if (level == core::LogLevel::kError) lines.push_back(std::string(target) + ": " + std::string(text));
  });
  const std::string expected = "Panic caught in merge thread";
  const std::string boom = "boom";
  merge_pool_panic_handler(&expected);
  merge_pool_panic_handler(nullptr);  // a payload that is not text
  EXPECT_TRUE(lines.empty());
  merge_pool_panic_handler(&boom);
  EXPECT_EQ(lines, (std::vector<std::string>{"obrinda::indexer::segment_updater: uncaught merge panic"}));
  core::set_log_sink(nullptr);
}

}  // namespace
}  // namespace obrinda::indexer
