/*
 * Exercises the reader against an index on disk: which searcher callers see before and after a
 * reload, how long an old one lives, and when warmers run. Tests write segments, commit a list of
 * them and compare the stored values a searcher returns, as those show exactly which documents it
 * sees. Watching and warmer collection run on hand-driven clocks, so each poll happens when the
 * test asks for it. Two tests use real threads to check that loads and swaps can overlap.
 */
#include "obrinda/reader/index_reader.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "obrinda/core/thread_name.hpp"
#include "obrinda/index/segment_reader.hpp"
#include "obrinda/query/all_query.hpp"
#include "obrinda/reader/reader_test_support.hpp"
#include "obrinda/reader/search.hpp"
#include "obrinda/reader/internal/searcher_slot.hpp"

namespace obrinda::reader {
namespace {

using testing::CompactDocument;
using testing::DiskIndex;

schema::SharedSchema make_schema() {
  schema::SchemaBuilder builder;
  // The value has to be stored, because stored_n() reads it back from the document to identify it.
  builder.add_field(schema::new_u64_field_entry("n", schema::NumericOptions{true, false, false, true, false}));
  return builder.finish();
}

// Numbers the documents consecutively, so docs(10, 2) holds the values 10 and 11 and segments can
// be told apart by value.
std::vector<CompactDocument> docs(std::uint64_t first, std::size_t count) {
  std::vector<CompactDocument> out(count);
  for (std::size_t i = 0; i < count; ++i) out[i].add_field(0, {first + i});
  return out;
}

std::uint64_t stored_n(const Searcher& searcher, HitAddress address) {
  auto doc = searcher.doc(address);
  EXPECT_TRUE(doc) << core::format_index_error(doc.error());
  // The fallback is the largest 64-bit value, which no test writes, so a missing number shows up
  // as a mismatch.
  return value_as_u64(*doc, *doc->find_field(0)).value_or(~0ull);
}

std::vector<std::uint64_t> all_stored(const Searcher& searcher) {
  // The limit of 1000 is far above the handful of documents any test here commits, so no hit is
  // cut off.
  auto hits = run_search_with_collector(searcher, query::AllQuery(), collector::check_top_k_limit(1000),
                                        query::ScoringContext::enabled(searcher));
  EXPECT_TRUE(hits);
  std::vector<std::uint64_t> values;
  for (const auto& [score, address] : *hits) values.push_back(stored_n(searcher, address));
  // Hits arrive in the collector's order, by score and address. Sorting lets the tests compare
  // contents without depending on it.
  std::sort(values.begin(), values.end());
  return values;
}

class IndexReaderTest : public ::testing::Test {
 protected:
  IndexReaderTest() : disk_(make_schema()) {}
  DiskIndex disk_;
};

TEST_F(IndexReaderTest, AnIndexWithoutSegmentsGivesAnEmptySearcher) {
  // Nothing has been committed yet, and building a reader still succeeds, with a searcher over no
  // segments as generation 0.
  auto reader = build_manual_reader(disk_.index());
  ASSERT_TRUE(reader) << core::format_index_error(reader.error());
  SharedSearcher searcher = reader->searcher();
  EXPECT_TRUE(searcher->segment_readers().empty());
  EXPECT_EQ(count_searcher_docs(*searcher), 0u);
  EXPECT_EQ(total_documents(*searcher), 0u);
  EXPECT_TRUE(all_stored(*searcher).empty());
  EXPECT_EQ(searcher->generation().generation_id, 0u);
  EXPECT_TRUE(searcher->generation().segments.empty());
}

TEST_F(IndexReaderTest, ASearcherHeldAcrossAReloadKeepsItsSegmentsAndDeletions) {
  index::SegmentMeta a = disk_.segment(docs(0, 4));
  disk_.commit({a});
  auto reader = build_manual_reader(disk_.index());
  ASSERT_TRUE(reader);
  SharedSearcher before = reader->searcher();

  // Writes the same four values as a new segment in which documents 1 and 2 are deleted at opstamp
  // 7. The next commit lists this segment in place of the first one.
  index::SegmentMeta a_deleted = disk_.segment(docs(0, 4), {1, 2}, 7);
  index::SegmentMeta b = disk_.segment(docs(10, 2));
  disk_.commit({a_deleted, b});
  // Manual policy: nothing changes until reload.
  EXPECT_EQ(reader->searcher(), before);
  ASSERT_TRUE(reader->reload());
  SharedSearcher after = reader->searcher();

  EXPECT_EQ(all_stored(*before), (std::vector<std::uint64_t>{0, 1, 2, 3}));
  // Both searchers count 4 live documents, so only the values tell them apart. The new one holds 6
  // in total: 4 with 2 deleted, plus 2.
  EXPECT_EQ(count_searcher_docs(*before), 4u);
  EXPECT_EQ(all_stored(*after), (std::vector<std::uint64_t>{0, 3, 10, 11}));
  EXPECT_EQ(count_searcher_docs(*after), 4u);
  EXPECT_EQ(total_documents(*after), 6u);

  // Generations: consecutive ids; the segment with deletions carries its delete opstamp.
  EXPECT_EQ(after->generation().generation_id, before->generation().generation_id + 1);
  const GenerationSegments& segments = after->generation().segments;
  ASSERT_EQ(segments.size(), 2u);
  EXPECT_EQ(segments.at(a_deleted.id().bytes()), std::optional<index::Opstamp>(7));
  EXPECT_EQ(segments.at(b.id().bytes()), std::nullopt);
  EXPECT_EQ(before->generation().segments.at(a.id().bytes()), std::nullopt);
  // Both generations are tracked while the test still holds the old searcher, although the slot
  // has already let go of it.
  EXPECT_EQ(reader->generation_inventory().list().size(), 2u);
  // Drops the last reference to the old searcher, and its generation leaves the inventory with it.
  before.reset();
  EXPECT_EQ(reader->generation_inventory().list().size(), 1u);
}

TEST_F(IndexReaderTest, AFailedReloadKeepsThePreviousSearcherAndReturnsTheError) {
  disk_.commit({disk_.segment(docs(0, 3))});
  auto reader = build_manual_reader(disk_.index());
  ASSERT_TRUE(reader);
  SharedSearcher before = reader->searcher();

  index::SegmentMeta broken = disk_.segment(docs(5, 3));
  // Removes the term dictionary after the segment was written, so the commit names a segment that
  // cannot be opened and the reload fails midway.
  std::filesystem::remove(disk_.path() + "/" +
                          index::segment_component_file_name(broken.record(), index::SegmentComponent::kTerms));
  disk_.commit({broken});
  auto reloaded = reader->reload();
  ASSERT_FALSE(reloaded);
  EXPECT_EQ(reloaded.error().kind(), core::IndexEngineErrorKind::kOpenReadError);
  // Compares the pointers: the slot still holds the very same searcher, not an equal one built
  // again.
  EXPECT_EQ(reader->searcher(), before);
  EXPECT_EQ(all_stored(*reader->searcher()), (std::vector<std::uint64_t>{0, 1, 2}));
}

TEST_F(IndexReaderTest, WithTheDefaultPolicyTheWatcherSwitchesAtItsFirstPollAfterACommit) {
  disk_.commit({disk_.segment(docs(0, 1))});
  auto reader = IndexReader::build(disk_.index());
  ASSERT_TRUE(reader) << core::format_index_error(reader.error());
  disk_.clock().wait_paused();  // the first poll counts as a change: one reload
  SharedSearcher first = reader->searcher();
  // Generation 0 came from build() and generation 1 from the watcher's first poll.
  EXPECT_EQ(first->generation().generation_id, 1u);

  index::SegmentMeta b = disk_.segment(docs(1, 2));
  disk_.commit({b});
  EXPECT_EQ(reader->searcher(), first);
  // The searcher is read right after this call, so the test relies on poll_now() returning only
  // once the reload is done.
  disk_.clock().poll_now();
  SharedSearcher second = reader->searcher();
  EXPECT_EQ(second->generation().generation_id, 2u);
  // The second commit lists only the new segment, so the value 0 from the first commit is gone.
  EXPECT_EQ(all_stored(*second), (std::vector<std::uint64_t>{1, 2}));
}

TEST_F(IndexReaderTest, ReloadOnCommitStopsWithTheReader) {
  // Held by pointer so that the test can destroy the reader while the index and its watcher live
  // on.
  auto reader = std::make_unique<IndexReader>(*IndexReader::build(disk_.index()));
  disk_.clock().wait_paused();
  const std::uint64_t next = reader->next_generation_id();
  // A weak reference does not prolong the searcher's life. Its expiry after the reset shows that
  // neither the slot nor the callback's state was left behind.
  std::weak_ptr<const Searcher> last = reader->searcher();
  reader.reset();
  EXPECT_TRUE(last.expired());
  disk_.commit({disk_.segment(docs(0, 1))});
  disk_.clock().poll_now();  // the broadcast finds no live callback
  // Ids 0 and 1 went to the first build and the first poll's reload, so 2 was next.
  EXPECT_EQ(next, 2u);
}

TEST_F(IndexReaderTest, SearchesRunWhileAnotherThreadReloads) {
  disk_.commit({disk_.segment(docs(0, 5))});
  auto reader = build_manual_reader(disk_.index());
  ASSERT_TRUE(reader);
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> searchers;
  for (int t = 0; t < 3; ++t) {
    searchers.emplace_back([&] {
      while (!stop) {
        SharedSearcher searcher = reader->searcher();
        // Each reload reads the same commit, so the five values are right for any generation a
        // thread happens to load.
        if (all_stored(*searcher) != std::vector<std::uint64_t>{0, 1, 2, 3, 4}) ++bad;
      }
    });
  }
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(reader->reload());
  stop = true;
  for (auto& thread : searchers) thread.join();
  EXPECT_EQ(bad, 0);
  // The build took id 0 and the 20 reloads took 1 to 20.
  EXPECT_EQ(reader->searcher()->generation().generation_id, 20u);
}

TEST(SharedSlotTest, ReadersNeverSeeAReleasedOrOlderValueWhileAWriterSwaps) {
  struct Value {
    explicit Value(int v) : value(v) {}
    // Marks a released value, so a reader that still reached it could see -1, which is below any
    // value stored here.
    ~Value() { value = -1; }
    int value;
  };
  SharedSlot<const Value> slot(std::make_shared<const Value>(0));
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      int last = 0;
      while (!stop) {
        auto held = slot.load();
        // The single writer stores rising numbers, so a reader must never see a smaller one than
        // before. One check thus covers both stale and released values.
        if (held->value < last) ++bad;  // released or stale after a newer one was seen
        last = held->value;
      }
    });
  }
  for (int i = 1; i <= 3000; ++i) slot.store(std::make_shared<const Value>(i));
  stop = true;
  for (auto& thread : readers) thread.join();
  EXPECT_EQ(bad, 0);
  std::weak_ptr<const Value> last = slot.load();
  // With the readers joined, the slot holds the only reference. Expiry after storing null shows
  // that it keeps no hidden copy of the old value.
  slot.store(nullptr);
  EXPECT_TRUE(last.expired());
}

// Writes each call to a log owned by the test, such as "a 0 caller" for warmer a warming
// generation 0 on the test's thread. The log has no lock, so it is read only after the build,
// reload or poll that fills it has returned.
class RecordingWarmer final : public Warmer {
 public:
  RecordingWarmer(std::string name, std::vector<std::string>& log) : name_(std::move(name)), log_(log) {}
  core::EngineResult<void> warm(const Searcher& searcher) override {
    log_.push_back(name_ + " " + std::to_string(searcher.generation().generation_id) +
                   (std::this_thread::get_id() == caller ? " caller" : " other"));
    return {};
  }
  void garbage_collect(std::span<const TrackedGeneration> live) override {
    std::string ids;
    for (const auto& generation : live) ids += " " + std::to_string(generation->generation_id);
    log_.push_back(name_ + " gc" + ids);
  }
  static inline std::thread::id caller;

 private:
  std::string name_;
  std::vector<std::string>& log_;
};

TEST_F(IndexReaderTest, WithoutWarmersNoGcThreadStarts) {
  auto reader = build_manual_reader(disk_.index());
  ASSERT_TRUE(reader);
  // Reloads once so that an old generation exists; even then nothing is tracked for warming and no
  // thread is needed.
  ASSERT_TRUE(reader->reload());
  EXPECT_FALSE(reader->warming_state().gc_thread_started());
  EXPECT_TRUE(reader->warming_state().warmed_generation_ids().empty());
}

TEST_F(IndexReaderTest, ThreeWarmersOnOneThreadRunInOrderOnTheCallingThreadAndCollectDeadGenerations) {
  std::vector<std::string> log;
  auto a = std::make_shared<RecordingWarmer>("a", log);
  auto b = std::make_shared<RecordingWarmer>("b", log);
  auto c = std::make_shared<RecordingWarmer>("c", log);
  auto gc_clock = std::make_shared<core::ManualPollClock>();
  IndexReaderOptions options;
  options.reload_policy = ReloadPolicy::kManual;
  // The options hold weak references, so the shared pointers in this test alone decide how long
  // each warmer lives.
  options.warmers = {a, b, c};
  options.warming_gc_clock = gc_clock;
  // Set before the build, because the first warming happens inside it and compares thread ids.
  RecordingWarmer::caller = std::this_thread::get_id();
  {
    auto reader = IndexReader::build(disk_.index(), options);
    ASSERT_TRUE(reader);
    EXPECT_EQ(log, (std::vector<std::string>{"a 0 caller", "b 0 caller", "c 0 caller"}));
    EXPECT_TRUE(reader->warming_state().gc_thread_started());

    b.reset();  // a dropped warmer is pruned
    log.clear();
    ASSERT_TRUE(reader->reload());  // generation 0 is no longer held
    EXPECT_EQ(log, (std::vector<std::string>{"a 1 caller", "c 1 caller"}));
    log.clear();
    // Generations 0 and 1 were warmed and only 1 is alive, so the poll has something to collect.
    // Each remaining warmer gets the list of live generations, here just 1.
    gc_clock->poll_now();
    EXPECT_EQ(log, (std::vector<std::string>{"a gc 1", "c gc 1"}));
    log.clear();
    gc_clock->poll_now();  // every warmed generation still lives: nothing to collect
    EXPECT_TRUE(log.empty());
  }
  gc_clock->release_all();  // the state is gone: the GC thread ends
}

}  // namespace
}  // namespace obrinda::reader
