/*
 * Runs the index writer from add to commit and checks what ends up in the directory. Fixture tests
 * drive IndexWriterCore over a RAM directory whose writes can be made to fail, while the lock and
 * entry tests use IndexWriter on temporary folders. Results are mostly judged by loading the
 * committed meta and opening readers on its segments, as a separate reader of the index would.
 * Workers run on their own threads, so a test has to commit, or poll with a limit, before it looks
 * at anything they did.
 */
#include "obrinda/indexer/internal/index_writer_core.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "obrinda/core/log.hpp"
#include "obrinda/core/thread_name.hpp"
#include "obrinda/directory/ram_directory.hpp"
#include "obrinda/index/segment_reader.hpp"
#include "obrinda/indexer/index_writer.hpp"
#include "obrinda/indexer/index_writer_test_support.hpp"
#include "testing/temp_dir.hpp"

namespace obrinda::indexer {
namespace {

using testing::keyed_document;

// A RamDirectory whose open_write fails while `fail` is set.
class FailingDirectory final : public directory::Directory {
 public:
  FailingDirectory(directory::RamDirectory ram, std::shared_ptr<std::atomic<bool>> fail)
      : ram_(std::move(ram)), fail_(std::move(fail)) {}
  // The flag is passed on as a shared pointer, so clones of the directory obey the same switch.
  // With a flag of its own, a clone would go on writing after the test asked for failures.
  std::unique_ptr<Directory> box_clone() const override { return std::make_unique<FailingDirectory>(ram_, fail_); }
  std::string describe() const override { return "FailingDirectory"; }
  std::expected<std::shared_ptr<const common::ByteRangeSource>, core::OpenReadError> get_file_handle(
      std::string_view path) const override {
    return ram_.get_file_handle(path);
  }
  std::expected<void, core::DeleteError> delete_file(std::string_view path) const override {
    return ram_.delete_file(path);
  }
  std::expected<bool, core::OpenReadError> exists(std::string_view path) const override { return ram_.exists(path); }
  // Only this call fails. Reads and atomic_write still work, so a test can load the committed meta
  // after the failure. The flag is read on each call and can be flipped while workers run.
  std::expected<directory::WriteHandle, core::OpenWriteError> open_write(std::string_view path) const override {
    if (fail_->load()) {
      return std::unexpected(core::OpenWriteError::io({common::IoErrorKind::kOther, "disk gone"}, std::string(path)));
    }
    return ram_.open_write(path);
  }
  std::expected<std::vector<std::uint8_t>, core::OpenReadError> atomic_read(std::string_view path) const override {
    return ram_.atomic_read(path);
  }
  common::IoResult<void> atomic_write(std::string_view path, std::span<const std::uint8_t> data) const override {
    return ram_.atomic_write(path, data);
  }
  common::IoResult<void> sync_directory() const override { return ram_.sync_directory(); }
  std::expected<std::unique_ptr<directory::DirectoryLock>, core::LockError> acquire_lock(
      const directory::Lock& lock) const override {
    return ram_.acquire_lock(lock);
  }

 private:
  directory::RamDirectory ram_;
  std::shared_ptr<std::atomic<bool>> fail_;
};

// Helpers that return a value cannot use ASSERT, so a failed set-up step ends the process through
// common::fatal.
class IndexWriterTest : public ::testing::Test {
 protected:
  index::Index make_index() {
    index::IndexBuilder builder;
    builder.schema = testing::keyed_schema();
    builder.settings.docstore_compress_dedicated_thread = false;
    auto created = index::create_index_in_directory(builder, std::make_unique<FailingDirectory>(ram_, fail_));
    if (!created) common::fatal(core::format_index_error(created.error()));
    return std::move(*created);
  }
  // Uses start and not create, which lets a test pass its own options, such as a before_add hook,
  // and take the lock itself. The lock moves into the core and lives as long as it does, so a test
  // that wants a second writer drops the first one beforehand.
  std::unique_ptr<IndexWriterCore> writer(IndexWriterOptions options = {}) {
    // A budget of 0 counts as not chosen and becomes 20,000,000.
    if (options.memory_budget_per_thread == 0) options.memory_budget_per_thread = 20'000'000;
    auto lock = index_.directory().acquire_lock(directory::writer_lock);
    if (!lock) common::fatal("test writer lock");
    auto started = IndexWriterCore::start(index_, std::move(options), std::move(*lock));
    if (!started) common::fatal(core::format_index_error(started.error()));
    return std::move(*started);
  }
  // Loads the meta afresh on each call, so it shows the last commit and nothing that a writer
  // still holds in memory.
  index::IndexMeta committed_meta() {
    auto meta = index::load_index_meta_with_default_ops(index_);
    if (!meta) common::fatal(core::format_index_error(meta.error()));
    return std::move(*meta);
  }
  // Adds up num_docs, which leaves deleted documents out, unlike the max_doc values in the meta.
  // Opening every segment also proves that its files, including any ".del", can be read.
  std::uint32_t committed_live_docs() {
    std::uint32_t live = 0;
    for (const auto& segment : committed_meta().segments) {
      auto reader = index::open_segment_reader(index::clone_reader_handles(index_, segment));
      if (!reader) common::fatal(core::format_index_error(reader.error()));
      live += (*reader)->num_docs();
    }
    return live;
  }
  // Waits (briefly) until a worker's failure has killed the writer.
  static void wait_until_killed(const IndexWriterCore& w) {
    // The worker fails on its own thread some time after add_document has returned, so this polls:
    // up to 2000 rounds of at least 1 ms, or about two seconds, before the check below gives up.
    for (int i = 0; i < 2000 && w.is_alive(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_FALSE(w.is_alive());
  }

  directory::RamDirectory ram_;
  std::shared_ptr<std::atomic<bool>> fail_ = std::make_shared<std::atomic<bool>>(false);
  // The initializer calls make_index, which copies ram_ and fail_. Members are built in the order
  // they are declared, so this one has to stay below both.
  index::Index index_ = make_index();
};

// Adds refused after a worker's I/O error and after a worker's exception carry the same text, so
// both tests compare with it.
constexpr std::string_view kKilled =
    "An index writer was killed.. A worker thread encountered an error (io::Error most likely) or panicked.";

TEST_F(IndexWriterTest, BudgetsAndThreadCountsAreCheckedBeforeAnythingStarts) {
  struct Case {
    std::size_t threads;
    std::size_t overall;
    std::string error;  // empty: accepted
  };
  // The limits apply to the budget per thread: 30,000,000 over 3 threads is 10,000,000 each and
  // too small. The single-thread rows test both sides of each limit: 14,999,999 against
  // 15,000,000, and 4,293,967,294 against 4,293,967,295.
  const Case cases[] = {
      {1, 100'000'000, ""},
      {3, 30'000'000, "The memory arena in bytes per thread needs to be at least 15000000."},
      {0, 100'000'000, "At least one worker thread is required, got 0"},
      {1, 15'000'000, ""},
      {1, 14'999'999, "The memory arena in bytes per thread needs to be at least 15000000."},
      {1, 4'293'967'294, ""},
      {1, 4'293'967'295, "The memory arena in bytes per thread cannot exceed 4293967295"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.threads) + " threads, " + std::to_string(c.overall));
    // The result is destroyed at the end of each round, which stops the workers and frees the
    // writer lock that the next accepted case needs.
    auto created = IndexWriterCore::create(index_, c.threads, c.overall);
    if (c.error.empty()) {
      ASSERT_TRUE(created) << core::format_index_error(created.error());
      EXPECT_EQ((*created)->options().memory_budget_per_thread, c.overall / c.threads);
    } else {
      ASSERT_FALSE(created);
      EXPECT_EQ(created.error().kind(), core::IndexEngineErrorKind::kInvalidArgument);
      EXPECT_EQ(created.error().text(), c.error);
    }
  }
  // For a budget of 100,000,000 the flush starts 1,000,000 before the budget is used up:
  // 98,999,999 is still below that point and 99,000,000 is on it.
  EXPECT_FALSE(segment_should_flush(98'999'999, 100'000'000));
  EXPECT_TRUE(segment_should_flush(99'000'000, 100'000'000));
}

TEST(IndexWriterLock, ASecondWriterOnTheFolderFailsUntilTheFirstIsDropped) {
  nolvo::testing::TempDir tmp;
  auto index = index::create_index_with_schema(tmp.path(), testing::keyed_schema());
  ASSERT_TRUE(index);
  // A second Index object on the same folder shows that the lock belongs to the folder and not to
  // one Index in memory.
  auto reopened = index::open_index_in_directory(tmp.path());
  ASSERT_TRUE(reopened);
  auto first = IndexWriter::create(*index, 1, 20'000'000);
  ASSERT_TRUE(first) << core::format_index_error(first.error());

  auto second = IndexWriter::create(*reopened, 1, 20'000'000);
  ASSERT_FALSE(second);
  ASSERT_EQ(second.error().kind(), core::IndexEngineErrorKind::kLockFailure);
  const auto* failure = second.error().payload<core::LockFailure>();
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(failure->text, std::string(directory::kWriterLockFailureText));
  EXPECT_TRUE(failure->text->starts_with("Failed to acquire index lock. If you are using a regular directory, "));
  EXPECT_TRUE(core::format_index_error(second.error()).starts_with("Failed to acquire Lockfile: LockBusy. "))
      << core::format_index_error(second.error());

  // first is a result that holds a unique_ptr, so this reset destroys the writer, and the lock
  // with it, while the result itself lives on.
  first->reset();
  auto third = IndexWriter::create(*reopened, 1, 20'000'000);
  EXPECT_TRUE(third) << core::format_index_error(third.error());
}

TEST(IndexWriterLock, TakingTheLockRemovesTheTemporaryFilesOfAKilledWriter) {
  nolvo::testing::TempDir tmp;
  auto index = index::create_index_with_schema(tmp.path(), testing::keyed_schema());
  ASSERT_TRUE(index);
  struct Case {
    std::string name;
    bool removed;
  };
  // What a writer killed between creating and renaming its temporary file leaves, and look-alikes.
  const Case cases[] = {
      {".tmpAb3xZ9", true}, {".tmp000000", true}, {".tmpabcde", false},  {".tmpabcdefg", false},
      {".tmpab-def", false}, {"x.tmpabcdef", false}, {"tmpabcdefg", false},
  };
  // The files are put in place before the writer exists, because the clean-up under test is part
  // of creating it. The two that go have ".tmp" followed by exactly six letters or digits. The
  // others miss by one detail each: five or seven characters, a hyphen, text in front, or no
  // leading dot.
  for (const Case& c : cases) nolvo::testing::write_file(tmp.path() + "/" + c.name, std::string(700, 'x'));

  auto writer = IndexWriter::create(*index, 1, 20'000'000);
  ASSERT_TRUE(writer) << core::format_index_error(writer.error());
  for (const Case& c : cases) {
    EXPECT_EQ(std::filesystem::exists(tmp.path() + "/" + c.name), !c.removed) << c.name;
  }
  // The clean-up must not touch the index's own files.
  EXPECT_TRUE(std::filesystem::exists(tmp.path() + "/meta.json"));
}

TEST(IndexWriterEntry, CreatesWithTheChosenMergePolicyAndAddsDeletesAndCommits) {
  nolvo::testing::TempDir tmp;
  auto index = index::create_index_with_schema(tmp.path(), testing::keyed_schema());
  ASSERT_TRUE(index);
  {
    // The block ends this writer's life, and with it the folder lock, before the next create on
    // the same folder. No policy is passed, so the text shows the default one.
    auto writer = IndexWriter::create(*index, 1, 20'000'000);
    ASSERT_TRUE(writer) << core::format_index_error(writer.error());
    EXPECT_TRUE((*writer)->debug_text().starts_with(
        "IndexWriter { threads: 1, memory_budget_per_thread: 20000000, merge_policy: LogMergePolicy {"))
        << (*writer)->debug_text();
  }
  auto writer = IndexWriter::create(*index, 2, 40'000'000, std::make_shared<NoMergePolicy>());
  ASSERT_TRUE(writer) << core::format_index_error(writer.error());
  EXPECT_EQ((*writer)->debug_text(),
            "IndexWriter { threads: 2, memory_budget_per_thread: 20000000, merge_policy: NoMergePolicy }");
  // Both documents go in as one batch and the answer is the opstamp of the first. The checks below
  // then prove the order add, delete, commit.
  auto added = (*writer)->add_documents({keyed_document("a"), keyed_document("b")});
  ASSERT_TRUE(added);
  const index::Opstamp deleted = (*writer)->delete_term_documents(schema::Term::from_field_text(testing::kKeyField, "a"));
  EXPECT_GT(deleted, *added);
  auto committed = (*writer)->commit();
  ASSERT_TRUE(committed) << core::format_index_error(committed.error());
  EXPECT_GT(*committed, deleted);
}

TEST_F(IndexWriterTest, CommitsCoverEveryAddedDocumentUnderALaterOpstamp) {
  auto w = writer();
  index::Opstamp last = 0;
  for (int i = 0; i < 5; ++i) {
    auto opstamp = w->add_document(keyed_document("k" + std::to_string(i)));
    ASSERT_TRUE(opstamp);
    last = *opstamp;
  }
  auto committed = w->commit();
  ASSERT_TRUE(committed) << core::format_index_error(committed.error());
  EXPECT_GT(*committed, last);
  auto meta = committed_meta();
  // The stored opstamp is the one commit answered, which ties a caller's commit to the meta on
  // disk.
  EXPECT_EQ(meta.opstamp, *committed);
  ASSERT_EQ(meta.segments.size(), 1u);
  EXPECT_EQ(meta.segments[0].max_doc(), 5u);

  // An empty commit: a fresh opstamp, no new segment.
  auto empty = w->commit();
  ASSERT_TRUE(empty);
  EXPECT_GT(*empty, *committed);
  EXPECT_EQ(committed_meta().segments.size(), 1u);
  EXPECT_EQ(committed_meta().opstamp, *empty);

  // A new writer's first stamp is the last commit's opstamp.
  w.reset();
  // The first writer was dropped above because it held the writer lock.
  auto again = writer();
  EXPECT_EQ(*again->add_document(keyed_document("k9")), *empty);
}

TEST_F(IndexWriterTest, DroppingTheWriterDiscardsWhatWasNotCommitted) {
  auto w = writer();
  ASSERT_TRUE(w->add_document(keyed_document("a")));
  ASSERT_TRUE(w->commit());
  // These adds succeed but are never committed, so only the single "a" may remain after the writer
  // is gone.
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(w->add_document(keyed_document("b")));
  w.reset();
  EXPECT_EQ(committed_live_docs(), 1u);
}

TEST_F(IndexWriterTest, DeletesReachOnlyOlderDocumentsAndEmptiedSegmentsLeaveTheMeta) {
  auto w = writer();
  ASSERT_TRUE(w->add_document(keyed_document("a")));
  ASSERT_TRUE(w->add_document(keyed_document("gone")));
  // The delete's opstamp lies between the two "a" documents, so it reaches the first and not the
  // second. "gone" and the newer "a" make the 2 live documents below.
  w->delete_term_documents(schema::Term::from_field_text(testing::kKeyField, "a"));
  ASSERT_TRUE(w->add_document(keyed_document("a")));  // newer than the delete: survives
  ASSERT_TRUE(w->commit());
  EXPECT_EQ(committed_live_docs(), 2u);

  w->delete_term_documents(schema::Term::from_field_text(testing::kKeyField, "gone"));
  ASSERT_TRUE(w->commit());
  EXPECT_EQ(committed_live_docs(), 1u);
  // This removes the last live document. A segment with nothing alive is dropped from the meta, so
  // the list becomes empty and does not keep an entry with zero documents.
  w->delete_term_documents(schema::Term::from_field_text(testing::kKeyField, "a"));
  ASSERT_TRUE(w->commit());
  EXPECT_TRUE(committed_meta().segments.empty());
}

TEST_F(IndexWriterTest, AnUncompilableDeleteTakesAStampDeletesNothingAndWarns) {
  auto w = writer();
  ASSERT_TRUE(w->add_document(keyed_document("a")));
  std::mutex mutex;
  std::vector<std::string> warnings;
  // The sink may be called from worker threads, hence the mutex. It keeps only warnings of the
  // writer's own log target, so messages from elsewhere cannot change the count.
  core::set_log_sink([&](core::LogLevel level, std::string_view target, std::string_view text) {
    std::lock_guard lock(mutex);
    if (level == core::LogLevel::kWarn && target == "obrinda::indexer::index_writer") warnings.emplace_back(text);
  });
  // Taken right before the delete to have a fixed point: the delete must answer exactly the next
  // stamp, which shows that it uses one up even though it removes nothing.
  const index::Opstamp before = *w->add_document(keyed_document("b"));
  const index::Opstamp opstamp = w->delete_term_documents(schema::Term::from_field_text(testing::kUnindexedField, "a"));
  core::set_log_sink({});
  EXPECT_EQ(opstamp, before + 1);
  ASSERT_EQ(warnings.size(), 1u);
  ASSERT_TRUE(w->commit());
  // Both documents survive: a delete that cannot be compiled matches nothing, and the commit still
  // succeeds.
  EXPECT_EQ(committed_live_docs(), 2u);
}

TEST_F(IndexWriterTest, AWorkerIoErrorKillsTheWriterAndTheCommitReportsIt) {
  auto w = writer();
  // Set before the add, so the worker meets the failure as soon as it opens a file for its
  // segment.
  fail_->store(true);
  // The add itself succeeds because it only hands the document to a worker; the failure follows on
  // the worker's thread.
  ASSERT_TRUE(w->add_document(keyed_document("a")));
  wait_until_killed(*w);
  // Repeated to show that the refusal is permanent and does not clear after the first report.
  for (int i = 0; i < 3; ++i) {
    auto refused = w->add_document(keyed_document("b"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), core::IndexEngineErrorKind::kErrorInThread);
    EXPECT_EQ(refused.error().text(), kKilled);
  }
  const auto before = committed_meta().opstamp;
  // Refused adds only say that the writer was killed; commit returns the worker's own error, here
  // the failed open_write.
  auto commit = w->commit();
  ASSERT_FALSE(commit);
  EXPECT_EQ(commit.error().kind(), core::IndexEngineErrorKind::kOpenWriteError)
      << core::format_index_error(commit.error());
  // A failed commit leaves the previous meta in place.
  EXPECT_EQ(committed_meta().opstamp, before);
}

TEST_F(IndexWriterTest, WorkersAreNamedAndACommitStartsTheNextNumber) {
  std::mutex mutex;
  std::string worker_name;
  IndexWriterOptions options;
  // The hook runs on the worker's thread just before a document is added, so the name it reads is
  // the worker's and not the test's. The string is shared between threads, hence the lock here and
  // at each read.
  options.before_add = [&](const AddOperation&) {
    std::lock_guard lock(mutex);
    worker_name = core::current_thread_name();
  };
  auto w = writer(std::move(options));
  ASSERT_TRUE(w->add_document(keyed_document("a")));
  // Waiting for the commit ensures that the worker has handled the document, and so has set the
  // name, before it is read.
  ASSERT_TRUE(w->commit());
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(worker_name, "thrd-obrinda-index0");
  }
  // The commit restarted the worker under the next number.
  ASSERT_TRUE(w->add_document(keyed_document("b")));
  ASSERT_TRUE(w->commit());
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(worker_name, "thrd-obrinda-index1");
  }
}

TEST_F(IndexWriterTest, AThrowingSegmentWriterKillsTheWriterWithAny) {
  IndexWriterOptions options;
  // The exception leaves the hook on a worker thread. It has to end as a killed writer and an
  // error from commit, not as a terminated process.
  options.before_add = [](const AddOperation&) { throw std::runtime_error("segment writer fault"); };
  auto w = writer(std::move(options));
  ASSERT_TRUE(w->add_document(keyed_document("a")));
  wait_until_killed(*w);
  auto refused = w->add_document(keyed_document("b"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), kKilled);
  auto commit = w->commit();
  ASSERT_FALSE(commit);
  EXPECT_EQ(commit.error().kind(), core::IndexEngineErrorKind::kErrorInThread);
  // The text of the exception is not passed on; the commit reports only this fixed placeholder.
  // Unlike an I/O error, which keeps its own kind, it arrives as kErrorInThread.
  EXPECT_EQ(commit.error().text(), "Any { .. }");
}

TEST_F(IndexWriterTest, AMemoryTripNeverSplitsABatch) {
  constexpr int kBatch = 250;
  IndexWriterOptions options;
  // The smallest budget that create accepts, so that the memory limit is reached with few
  // documents.
  options.memory_budget_per_thread = 15'000'000;
  auto w = writer(std::move(options));
  int next = 0;
  for (int batch = 0; batch < 8; ++batch) {
    std::vector<schema::document::CompactDocument> docs;
    for (int i = 0; i < kBatch; ++i, ++next) {
      std::string body;
      // Every word contains the document's number, so no two documents share one. A batch brings
      // 250 x 40 = 10,000 new terms, which fills the budget much faster than repeated words would.
      for (int word = 0; word < 40; ++word) body += "w" + std::to_string(next) + "x" + std::to_string(word) + " ";
      docs.push_back(keyed_document("k" + std::to_string(next), body));
    }
    ASSERT_TRUE(w->add_documents(std::move(docs)));
  }
  ASSERT_TRUE(w->commit());
  const auto meta = committed_meta();
  // Without at least two segments the limit was never reached and the check in the loop would
  // prove nothing.
  EXPECT_GT(meta.segments.size(), 1u);
  std::uint32_t total = 0;
  for (const auto& segment : meta.segments) {
    // A segment may hold several batches but never part of one, so its size is a multiple of 250.
    // A flush in the middle of a batch would leave a remainder.
    EXPECT_EQ(segment.max_doc() % kBatch, 0u) << segment.max_doc();
    total += segment.max_doc();
  }
  // 8 batches of 250 are 2000 documents; the sum shows that none was lost or written twice at a
  // segment boundary.
  EXPECT_EQ(total, std::uint32_t(next));
}

}  // namespace
}  // namespace obrinda::indexer

namespace obrinda::indexer {
namespace {

// The default merge policy and the segment merger together: eight committed segments become one
// that keeps every live document and none of the deleted ones.
TEST_F(IndexWriterTest, EightCommittedSegmentsAreMergedWithTheirLiveDocuments) {
  // Each round commits one segment with one live and one deleted document, so the deletes have to
  // be applied for the merged segment to come out at 8 and not 16.
  auto w = writer();
  for (int i = 0; i < 8; ++i) {
    ASSERT_TRUE(w->add_document(keyed_document("k" + std::to_string(i))));
    ASSERT_TRUE(w->add_document(keyed_document("drop" + std::to_string(i))));
    w->delete_term_documents(schema::Term::from_field_text(testing::kKeyField, "drop" + std::to_string(i)));
    ASSERT_TRUE(w->commit());
  }
  // The merge may finish after commit has returned, so this polls the committed meta for up to
  // 5000 rounds of at least 1 ms. If time runs out, the size check below fails.
  for (int i = 0; i < 5000 && committed_meta().segments.size() != 1; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  auto meta = committed_meta();
  ASSERT_EQ(meta.segments.size(), 1u);
  EXPECT_EQ(meta.segments[0].max_doc(), 8u);  // the deleted documents are not carried over
  EXPECT_EQ(committed_live_docs(), 8u);
  auto reader = index::open_segment_reader(index::clone_reader_handles(index_, meta.segments[0]));
  ASSERT_TRUE(reader);
  auto inverted = (*reader)->inverted_index(testing::kKeyField);
  ASSERT_TRUE(inverted);
  for (int i = 0; i < 8; ++i) {
    const std::string key = "k" + std::to_string(i);
    auto info = (*inverted)->terms().get({reinterpret_cast<const std::uint8_t*>(key.data()), key.size()});
    // Two layers are tested: info says that the dictionary could be read, *info that the term was
    // found.
    ASSERT_TRUE(info && *info) << key;
    const std::string gone = "drop" + std::to_string(i);
    // The outer * unwraps the read result, leaving the optional entry, which must be empty: the
    // merge drops the keys of deleted documents from the dictionary as well as the documents
    // themselves.
    EXPECT_FALSE(*(*inverted)->terms().get({reinterpret_cast<const std::uint8_t*>(gone.data()), gone.size()}));
  }
}

}  // namespace
}  // namespace obrinda::indexer
