/*
 * Checks the register rules of SegmentManager through its public calls alone. Each test builds a
 * manager from committed metas, adds uncommitted records, runs one operation and reads the
 * registers back through all_records, committed_metas or mergeable_metas. The fixture makes metas
 * with random ids and takes the delete cursors from one queue, so a test only chooses document and
 * delete counts. No segment files are written, since the manager works on metas and cursors.
 */
#include "obrinda/indexer/internal/segment_manager.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "obrinda/core/log.hpp"

namespace obrinda::indexer {
namespace {

// Supplies metas and records for the tests. Records carry a null alive set.
class SegmentManagerTest : public ::testing::Test {
 protected:
  index::SegmentMeta meta(std::uint32_t max_doc, std::optional<index::DeleteMeta> deletes = std::nullopt) {
    return index::SegmentMeta(inventory_, {index::SegmentId::generate_random(), max_doc, deletes});
  }
  SegmentRecord record(const index::SegmentMeta& m) { return SegmentRecord{m, queue_->cursor(), nullptr}; }

  // The registers are hash maps and the ids are random, so metas come back in no fixed order.
  // Sorting both sides lets a test compare them as sets.
  static std::vector<index::SegmentId> ids(const std::vector<index::SegmentMeta>& metas) {
    std::vector<index::SegmentId> out;
    for (const auto& m : metas) out.push_back(m.id());
    std::sort(out.begin(), out.end());
    return out;
  }

  index::SegmentMetaInventory inventory_;
  std::shared_ptr<DeleteQueue> queue_ = DeleteQueue::create();
};

TEST_F(SegmentManagerTest, AReAddedIdReplacesAndCommitMovesEverythingToCommitted) {
  auto committed = meta(4);
  SegmentManager manager({committed}, queue_->cursor());
  auto fresh = meta(2);
  manager.add(record(fresh));
  // The new meta keeps the id of `fresh` and differs only in its delete record, so the second add
  // overwrites the first and the manager still holds two records, not three.
  auto replacement = index::with_delete_meta(fresh, 1, 7);
  manager.add(record(replacement));
  auto records = manager.all_records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].meta.id(), fresh.id());  // uncommitted first
  EXPECT_EQ(records[0].meta.num_deleted_docs(), 1u);
  EXPECT_EQ(records[1].meta.id(), committed.id());

  // The list holds one record from each register; after the commit both must be committed and
  // nothing may be left uncommitted.
  manager.commit(std::move(records));
  EXPECT_EQ(ids(manager.committed_metas()), ids({committed, fresh}));
  EXPECT_TRUE(manager.mergeable_metas({}).uncommitted.empty());
}

TEST_F(SegmentManagerTest, RecordsForMergeKeepTheIdOrderAndRefuseMixedRegisters) {
  auto c = meta(3);
  SegmentManager manager({c}, queue_->cursor());
  auto a = meta(1), b = meta(2);
  manager.add(record(a));
  manager.add(record(b));
  auto records = manager.records_for_merge({b.id(), a.id()});
  ASSERT_TRUE(records);
  ASSERT_EQ(records->size(), 2u);
  EXPECT_EQ((*records)[0].meta.id(), b.id());
  EXPECT_EQ((*records)[1].meta.id(), a.id());

  // `a` is uncommitted and `c` committed, so neither register holds both ids and the request is
  // refused.
  auto mixed = manager.records_for_merge({a.id(), c.id()});
  ASSERT_FALSE(mixed);
  EXPECT_EQ(mixed.error().kind(), core::IndexEngineErrorKind::kInvalidArgument);
  EXPECT_EQ(mixed.error().text(), "Merge operation sent for segments that are not all uncommitted or committed.");

  auto excluded = manager.mergeable_metas({a.id()});
  EXPECT_EQ(ids(excluded.uncommitted), ids({b}));
  EXPECT_EQ(ids(excluded.committed), ids({c}));
}

TEST_F(SegmentManagerTest, EndMergeReplacesInTheRegisterThatHeldTheInputs) {
  auto c1 = meta(3), c2 = meta(4);
  SegmentManager manager({c1, c2}, queue_->cursor());
  auto merged = meta(7);
  auto committed = manager.end_merge({c1.id(), c2.id()}, record(merged));
  ASSERT_TRUE(committed);
  EXPECT_TRUE(*committed);
  EXPECT_EQ(ids(manager.committed_metas()), ids({merged}));

  auto u1 = meta(1);
  manager.add(record(u1));
  // Without a replacement record the input is just removed: only the merged committed segment
  // remains, and false names the uncommitted register.
  auto nothing_left = manager.end_merge({u1.id()}, std::nullopt);
  ASSERT_TRUE(nothing_left);
  EXPECT_FALSE(*nothing_left);
  EXPECT_EQ(manager.all_records().size(), 1u);
}

TEST_F(SegmentManagerTest, EndMergeAfterTheRegistersWereEmptiedLogsTwoWarningsAndChangesNothing) {
  auto c = meta(3);
  SegmentManager manager({c}, queue_->cursor());
  // Committing an empty list clears both registers, which leaves the id of `c` unknown to the
  // merge that ends below.
  manager.commit({});
  std::mutex mutex;
  std::vector<std::string> warnings;
  core::set_log_sink([&](core::LogLevel level, std::string_view target, std::string_view text) {
    std::lock_guard lock(mutex);
    if (level == core::LogLevel::kWarn && target == "obrinda::indexer::segment_manager") warnings.emplace_back(text);
  });
  auto ended = manager.end_merge({c.id()}, record(meta(3)));
  // The sink refers to local variables, so it is removed before the assertions, which may leave
  // the test early.
  core::set_log_sink({});
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error().text(),
            "The segments that were merged could not be found in the SegmentManager. This is not necessarily a "
            "bug, and can happen after a rollback for instance.");
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0], "segment_ids: [Seg(\"" + c.id().short_uuid_string() + "\")], committed_ids: [], uncommitted_ids []");
  EXPECT_EQ(warnings[1], "couldn't find segment in SegmentManager");
  EXPECT_TRUE(manager.all_records().empty());
}

TEST_F(SegmentManagerTest, OnlyCommittedSegmentsWithoutLiveDocumentsAreRemoved) {
  // Five of five documents deleted leaves none alive, four of five leaves one. The segment of zero
  // documents has no delete record, yet counts as having no live documents too.
  auto all_gone = meta(5, index::DeleteMeta{5, 9});
  auto some_left = meta(5, index::DeleteMeta{4, 9});
  auto empty = meta(0);
  SegmentManager manager({all_gone, some_left, empty}, queue_->cursor());
  auto uncommitted_gone = meta(2, index::DeleteMeta{2, 9});
  manager.add(record(uncommitted_gone));
  manager.remove_records_with_no_live_docs();
  EXPECT_EQ(ids(manager.committed_metas()), ids({some_left}));
  EXPECT_EQ(ids(manager.mergeable_metas({}).uncommitted), ids({uncommitted_gone}));
}

}  // namespace
}  // namespace obrinda::indexer
