/*
 * Exercises SegmentUpdater on an in-memory index: adding segments, committing, picking and running
 * merges, and killing the updater. The fixture connects it to a fake merger whose gate and fault
 * switch let a test hold a merge open or make it throw; some tests swap in a policy that records
 * or blocks. Scheduled calls give a handle whose wait() returns the outcome, so tests wait before
 * reading the saved meta or the segment manager. Merges go on after those calls return, which is
 * why merge results are checked after polling the running count.
 */
#include "obrinda/indexer/internal/segment_updater.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "obrinda/core/log.hpp"
#include "obrinda/indexer/index_writer_test_support.hpp"
#include "obrinda/indexer/segment_test_support.hpp"

namespace obrinda::indexer {
namespace {

using testing::keyed_document;

// Keys count up from "k0", so two segments built here overlap in their lowest keys: documents(2)
// and documents(1) both hold "k0", which the delete test relies on.
std::vector<schema::document::CompactDocument> documents(std::uint32_t n) {
  std::vector<schema::document::CompactDocument> docs;
  for (std::uint32_t i = 0; i < n; ++i) docs.push_back(keyed_document("k" + std::to_string(i)));
  return docs;
}

// Writes as many placeholder documents as the inputs have live ones; throws while `fault` is set.
class FakeSegmentOps final : public SegmentOps {
 public:
  // The fault is tested ahead of the gate and the counter, so a throwing merge neither marks
  // itself as entered nor counts as done.
  core::EngineResult<std::uint32_t> merge_segments(const index::Index&, std::span<const index::SegmentHandle> inputs,
                                                   const index::SegmentHandle& target) override {
    if (fault.load()) throw std::runtime_error("merger fault");
    {
      std::unique_lock lock(gate_mutex);
      entered = true;
      gate_changed.notify_all();
      // The wait gives up gate_mutex, which lets the test lock it and open the gate. With `open`
      // at its default of true the merge passes straight through.
      gate_changed.wait(lock, [&] { return open; });
    }
    std::uint32_t live = 0;
    for (const auto& input : inputs) live += input.meta.num_docs();
    // This budget suits SegmentWriter::create: a third of it is 6666666, above 8 * 2^19 = 4194304,
    // so the largest starting table is allowed.
    auto writer = SegmentWriter::create(20'000'000, target);
    if (!writer) return std::unexpected(std::move(writer.error()));
    // The contents of the inputs are ignored; just the count carries over. Eight inputs of two
    // live documents give 16 copies of "m", stamped 0 to 15.
    for (std::uint32_t i = 0; i < live; ++i) {
      if (auto added = (*writer)->add_document({i, keyed_document("m")}); !added) return std::unexpected(added.error());
    }
    if (auto done = std::move(**writer).finalize(); !done) return std::unexpected(std::move(done.error()));
    // Counted after finalize, so a merge that failed on the way is not included.
    merges.fetch_add(1);
    return live;
  }
  // Atomic because the test sets it while merges read it on other threads.
  std::atomic<bool> fault{false};
  std::atomic<int> merges{0};
  // Merges wait here while the gate is closed.
  std::mutex gate_mutex;
  // Serves both directions, the merge announcing `entered` and the test announcing `open`, hence
  // notify_all and predicates on both sides. Both flags are guarded by gate_mutex.
  std::condition_variable gate_changed;
  bool open = true;
  bool entered = false;
};

// Proposes nothing; blocks its first call until released (pins the updater thread).
class BlockingPolicy final : public MergePolicy {
 public:
  std::string debug_text() const override { return "BlockingPolicy"; }
  // released_ stays true once set, so later calls return at once, and a release that comes before
  // the first call is not lost.
  std::vector<MergeCandidate> compute_merge_candidates(std::span<const index::SegmentMeta>) const override {
    std::unique_lock lock(mutex_);
    entered_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_; });
    return {};
  }
  // Returns immediately if the policy was already entered, so the caller need not win a race with
  // the updater thread.
  void wait_entered() const {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return entered_; });
  }
  void release() const {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  // Mutable because the policy interface is const while these doubles have to keep state.
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  mutable bool entered_ = false;
  mutable bool released_ = false;
};

// Records the size of every list it is asked about; proposes nothing.
class RecordingPolicy final : public MergePolicy {
 public:
  std::string debug_text() const override { return "RecordingPolicy"; }
  std::vector<MergeCandidate> compute_merge_candidates(std::span<const index::SegmentMeta> segments) const override {
    std::lock_guard lock(mutex_);
    sizes_.push_back(segments.size());
    return {};
  }
  // Returns a copy made under the lock, so the caller can compare it while the updater goes on
  // recording.
  std::vector<std::size_t> sizes() const {
    std::lock_guard lock(mutex_);
    return sizes_;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::vector<std::size_t> sizes_;
};

// Member order matters: index_ is built on ram_, and updater_ comes last so that its reference is
// dropped before the things it was created from.
class SegmentUpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto created = SegmentUpdater::create(index_, stamper_, queue_->cursor(), 2, ops_);
    ASSERT_TRUE(created) << core::format_index_error(created.error());
    updater_ = std::move(*created);
  }
  // Writes the segment's files without telling the updater; that is left to add(). A failure ends
  // in common::fatal because ASSERT macros need a function returning void.
  SegmentRecord segment(std::uint32_t docs) {
    auto written = testing::write_segment(index_, documents(docs));
    if (!written) common::fatal(core::format_index_error(written.error()));
    return SegmentRecord{written->meta, queue_->cursor(), nullptr};
  }
  // Waits for the outcome, so successive adds are finished in call order. A failed assertion
  // leaves this helper, not the calling test.
  void add(SegmentRecord record) { ASSERT_TRUE(updater_->schedule_add_segment(std::move(record)).wait()); }
  index::IndexMeta saved_meta() {
    auto meta = index::load_index_meta_with_default_ops(index_);
    if (!meta) common::fatal(core::format_index_error(meta.error()));
    return std::move(*meta);
  }
  std::vector<std::uint32_t> saved_max_docs() {
    std::vector<std::uint32_t> out;
    // The temporary meta lives through the loop because the range binds to one of its data
    // members. File order is kept, so tests can check the ordering too.
    for (const auto& segment : saved_meta().segments) out.push_back(segment.max_doc());
    return out;
  }
  std::string meta_json() {
    auto bytes = index_.directory().atomic_read(index::kMetaFileName);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
  }
  void wait_for_merges() {
    // At most 5000 naps of at least a millisecond, so a stuck merge fails the assertion below
    // after some five seconds instead of hanging the test.
    for (int i = 0; i < 5000 && updater_->running_merge_count() > 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(updater_->running_merge_count(), 0u);
  }
  // Asks for zero stamps and so reads the counter without moving it; the stamp test compares two
  // such reads.
  index::Opstamp next_stamp() { return stamper_->stamps(0); }

  directory::RamDirectory ram_;
  index::Index index_ = testing::make_ram_index(testing::keyed_schema(), ram_);
  std::shared_ptr<index::OpstampCounter> stamper_ = std::make_shared<index::OpstampCounter>(0);
  std::shared_ptr<DeleteQueue> queue_ = DeleteQueue::create();
  std::shared_ptr<FakeSegmentOps> ops_ = std::make_shared<FakeSegmentOps>();
  std::shared_ptr<SegmentUpdater> updater_;
};

TEST_F(SegmentUpdaterTest, AnEmptyCommitSavesNoSegmentsTheOpstampAndThePayload) {
  auto committed = updater_->schedule_commit(7, "payload").wait();
  ASSERT_TRUE(committed) << core::format_index_error(committed.error());
  EXPECT_EQ(*committed, 7u);
  const auto meta = saved_meta();
  EXPECT_TRUE(meta.segments.empty());
  EXPECT_EQ(meta.opstamp, 7u);
  EXPECT_EQ(meta.payload, "payload");
  // The active meta held in memory has to agree with the file just read.
  EXPECT_EQ(updater_->active_meta()->opstamp, 7u);
}

// Segments go in as 3 then 9 documents and must be saved as 9 then 3. The one added after the
// commit raises the manager's records to three, while the committed list and the file stay at two.
TEST_F(SegmentUpdaterTest, CommittedSegmentsAreSavedLargestFirstAndLaterOnesStayUncommitted) {
  add(segment(3));
  add(segment(9));
  auto committed = updater_->schedule_commit(20, std::nullopt).wait();
  ASSERT_TRUE(committed);
  EXPECT_EQ(saved_max_docs(), (std::vector<std::uint32_t>{9, 3}));

  add(segment(2));
  EXPECT_EQ(updater_->segment_manager().committed_metas().size(), 2u);
  EXPECT_EQ(updater_->segment_manager().all_records().size(), 3u);
  EXPECT_EQ(saved_max_docs(), (std::vector<std::uint32_t>{9, 3}));
}

// Nine adds and one explicit request make ten runs, hence ten stamps. Nine segments would be
// enough for the default policy, which merges at eight in the tests below.
TEST_F(SegmentUpdaterTest, NoMergePolicyStartsNoMergeButEveryRunTakesAStamp) {
  updater_->replace_merge_policy(std::make_shared<NoMergePolicy>());
  const index::Opstamp before = next_stamp();
  for (int i = 0; i < 9; ++i) add(segment(1));
  ASSERT_TRUE(updater_->schedule_consider_merges().wait());
  EXPECT_EQ(next_stamp(), before + 10);
  EXPECT_EQ(updater_->running_merge_count(), 0u);
  EXPECT_EQ(ops_->merges.load(), 0);
  EXPECT_EQ(updater_->segment_manager().all_records().size(), 9u);
}

TEST_F(SegmentUpdaterTest, ALoneSegmentIsOfferedToThePolicyOnlyWithDeletedDocuments) {
  auto policy = std::make_shared<RecordingPolicy>();
  updater_->replace_merge_policy(policy);
  SegmentRecord lone = segment(3);
  // Copied before `lone` is moved away, since the second add reuses the same segment with a delete
  // meta.
  const index::SegmentMeta meta = lone.meta;
  add(std::move(lone));
  // Uncommitted list first, then committed.
  EXPECT_EQ(policy->sizes(), (std::vector<std::size_t>{0, 0}));
  // One of the three documents is marked deleted. The uncommitted list offered now has one entry,
  // not two, as both records describe the same segment.
  add(SegmentRecord{index::with_delete_meta(meta, 1, 5), queue_->cursor(), nullptr});
  EXPECT_EQ(policy->sizes(), (std::vector<std::size_t>{0, 0, 1, 0}));
}

TEST_F(SegmentUpdaterTest, EightUncommittedSegmentsAreMergedIntoOne) {
  for (int i = 0; i < 8; ++i) add(segment(2));
  wait_for_merges();
  EXPECT_EQ(ops_->merges.load(), 1);
  auto records = updater_->segment_manager().all_records();
  ASSERT_EQ(records.size(), 1u);
  // Eight segments of two documents add up to 16, and the merged segment stays uncommitted as its
  // inputs were.
  EXPECT_EQ(records[0].meta.max_doc(), 16u);
  EXPECT_TRUE(updater_->segment_manager().committed_metas().empty());
}

TEST_F(SegmentUpdaterTest, AMergeOfCommittedSegmentsRewritesTheMetaWithTheActiveOpstampAndPayload) {
  // Merging is held off until the commit has saved eight separate segments; otherwise the eighth
  // add would merge them while still uncommitted.
  updater_->replace_merge_policy(std::make_shared<NoMergePolicy>());
  for (int i = 0; i < 8; ++i) add(segment(1));
  ASSERT_TRUE(updater_->schedule_commit(50, "p").wait());
  ASSERT_EQ(saved_meta().segments.size(), 8u);

  updater_->replace_merge_policy(default_merge_policy());
  ASSERT_TRUE(updater_->schedule_consider_merges().wait());
  wait_for_merges();
  const auto meta = saved_meta();
  ASSERT_EQ(meta.segments.size(), 1u);
  EXPECT_EQ(meta.segments[0].max_doc(), 8u);
  EXPECT_EQ(meta.opstamp, 50u);
  EXPECT_EQ(meta.payload, "p");
}

TEST_F(SegmentUpdaterTest, AMergeThatEndsAfterTheKillChangesNothing) {
  {
    // The gate must be shut before the adds, because the eighth add can start the merge at once.
    std::lock_guard lock(ops_->gate_mutex);
    ops_->open = false;
  }
  for (int i = 0; i < 8; ++i) add(segment(1));
  {
    std::unique_lock lock(ops_->gate_mutex);
    ops_->gate_changed.wait(lock, [&] { return ops_->entered; });
  }
  // The merge is known to be inside the merger here, so the kill lands between its start and its
  // end.
  updater_->kill();
  {
    std::lock_guard lock(ops_->gate_mutex);
    ops_->open = true;
  }
  ops_->gate_changed.notify_all();
  wait_for_merges();
  // Shows that the merger did finish: the eight records remain because its result was dropped, not
  // because it failed to run.
  EXPECT_EQ(ops_->merges.load(), 1);
  EXPECT_EQ(updater_->segment_manager().all_records().size(), 8u);
}

TEST_F(SegmentUpdaterTest, AFaultInTheMergerLeavesTheInputsAndTheMergeThreadsAlive) {
  std::mutex mutex;
  std::vector<std::string> errors;
  // Log lines may come from other threads, so `errors` is filled under the mutex.
  core::set_log_sink([&](core::LogLevel level, std::string_view, std::string_view text) {
    std::lock_guard lock(mutex);
    if (level == core::LogLevel::kError) errors.emplace_back(text);
  });
  ops_->fault = true;
  for (int i = 0; i < 8; ++i) add(segment(1));
  wait_for_merges();
  EXPECT_EQ(updater_->segment_manager().all_records().size(), 8u);
  EXPECT_EQ(ops_->merges.load(), 0);

  ops_->fault = false;
  ASSERT_TRUE(updater_->schedule_consider_merges().wait());
  wait_for_merges();
  // The sink refers to local variables and has to be removed before they go out of scope.
  core::set_log_sink({});
  EXPECT_EQ(updater_->segment_manager().all_records().size(), 1u);
  std::lock_guard lock(mutex);
  EXPECT_TRUE(errors.empty());  // the re-raised fault is not reported again
}

TEST_F(SegmentUpdaterTest, AfterTheKillACommitIsRefusedAndTheMetaUntouched) {
  add(segment(2));
  const std::string before = meta_json();
  updater_->kill();
  auto refused = updater_->schedule_commit(9, std::nullopt).wait();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), core::IndexEngineErrorKind::kSystemError);
  EXPECT_EQ(refused.error().text(), "Segment updater killed");
  // segment(1) still writes its files after the kill; it is the registration that gets refused.
  auto add_refused = updater_->schedule_add_segment(segment(1)).wait();
  ASSERT_FALSE(add_refused);
  EXPECT_EQ(add_refused.error().text(), "Segment updater killed");
  EXPECT_EQ(meta_json(), before);
}

TEST_F(SegmentUpdaterTest, ACommitQueuedBeforeTheKillReportsTheKillInsteadOfSuccess) {
  add(segment(2));
  const std::string before = meta_json();
  auto policy = std::make_shared<BlockingPolicy>();
  updater_->replace_merge_policy(policy);
  auto pinned = updater_->schedule_consider_merges();
  // Without this wait the kill could overtake the first request, which must be running already so
  // that it succeeds while the commit queued behind it does not.
  policy->wait_entered();
  auto queued = updater_->schedule_commit(9, std::nullopt);
  updater_->kill();
  policy->release();
  ASSERT_TRUE(std::move(pinned).wait());
  auto committed = std::move(queued).wait();
  ASSERT_FALSE(committed);
  EXPECT_EQ(committed.error().text(), "Segment updater killed");
  EXPECT_EQ(meta_json(), before);
}

TEST_F(SegmentUpdaterTest, ACommittedSegmentWhoseDocumentsAreAllDeletedLeavesTheMeta) {
  add(segment(2));
  add(segment(1));
  ASSERT_TRUE(updater_->schedule_commit(10, std::nullopt).wait());
  ASSERT_EQ(saved_max_docs(), (std::vector<std::uint32_t>{2, 1}));
  // Both segments hold "k0"; only the one-document segment is emptied.
  queue_->push({11, testing::key_query(*index_.schema(), "k0")});
  ASSERT_TRUE(updater_->schedule_commit(12, std::nullopt).wait());
  const auto meta = saved_meta();
  ASSERT_EQ(meta.segments.size(), 1u);
  EXPECT_EQ(meta.segments[0].max_doc(), 2u);
  // One document deleted, recorded with the commit's stamp 12 and not the delete's own 11.
  EXPECT_EQ(meta.segments[0].deletes(), (index::DeleteMeta{1, 12}));
  EXPECT_EQ(updater_->segment_manager().committed_metas().size(), 1u);
}

}  // namespace
}  // namespace obrinda::indexer
