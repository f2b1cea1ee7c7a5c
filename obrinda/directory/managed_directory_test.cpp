/*
 * Checks the managed list from both sides on real temporary folders: names go in through
 * registration, open_write() and atomic_write(), then the tests compare the directory's answers
 * with the raw files and ".managed.json" on disk. Small helpers open a wrapped MmapDirectory and
 * write a terminated file, and a forwarding wrapper counts folder syncs. The collection tests
 * supply the living names themselves. Opening the same folder a second time shows what was saved,
 * while copying a handle shows what is shared in memory.
 */
#include "obrinda/directory/managed_directory.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "obrinda/common/inventory.hpp"
#include "obrinda/core/log.hpp"
#include "obrinda/directory/footer.hpp"
#include "obrinda/directory/mmap_directory.hpp"
#include "testing/temp_dir.hpp"
#include "obrinda/common/test_bytes.hpp"

namespace obrinda::directory {
namespace {

using nolvo::testing::TempDir;
using nolvo::testing::read_file;
using nolvo::testing::write_file;

using common::bytes_of;

// A memory-mapped directory that counts sync_directory() calls.
class CountingDirectory final : public Directory {
 public:
  CountingDirectory(MmapDirectory inner, std::shared_ptr<std::atomic<int>> syncs)
      : inner_(std::move(inner)), syncs_(std::move(syncs)) {}
  std::unique_ptr<Directory> box_clone() const override {
    // The clone gets the same counter, so syncs made through a duplicate are counted too.
    return std::make_unique<CountingDirectory>(inner_, syncs_);
  }
  std::string describe() const override { return inner_.describe(); }
  std::expected<std::shared_ptr<const common::ByteRangeSource>, core::OpenReadError> get_file_handle(
      std::string_view path) const override {
    return inner_.get_file_handle(path);
  }
  std::expected<void, core::DeleteError> delete_file(std::string_view path) const override {
    return inner_.delete_file(path);
  }
  std::expected<bool, core::OpenReadError> exists(std::string_view path) const override {
    return inner_.exists(path);
  }
  std::expected<WriteHandle, core::OpenWriteError> open_write(std::string_view path) const override {
    return inner_.open_write(path);
  }
  std::expected<std::vector<std::uint8_t>, core::OpenReadError> atomic_read(std::string_view path) const override {
    return inner_.atomic_read(path);
  }
  common::IoResult<void> atomic_write(std::string_view path,
                                      std::span<const std::uint8_t> data) const override {
    return inner_.atomic_write(path, data);
  }
  // Counts without forwarding; MmapDirectory's own sync_directory() does nothing but report
  // success, so no work is lost.
  common::IoResult<void> sync_directory() const override {
    ++*syncs_;
    return {};
  }
  std::expected<std::unique_ptr<DirectoryLock>, core::LockError> acquire_lock(const Lock& lock) const override {
    return inner_.acquire_lock(lock);
  }

 private:
  MmapDirectory inner_;
  // Shared with the test, which still needs to read the count after the directory has been moved
  // into the managed one. The pointer also lets a const method increment it.
  std::shared_ptr<std::atomic<int>> syncs_;
};

// Each call reads ".managed.json" afresh and builds its own list, so a second call on one folder
// sees only what was saved.
core::EngineResult<ManagedDirectory> open_managed(const TempDir& tmp) {
  auto mmap = MmapDirectory::open(tmp.path());
  EXPECT_TRUE(mmap);
  return open_managed_directory(std::make_unique<MmapDirectory>(std::move(*mmap)));
}

// The footer is there only after terminate(). A failed ASSERT here leaves this helper alone, not
// the calling test.
void write_segment_file(const ManagedDirectory& dir, std::string_view name, std::string_view body) {
  auto handle = dir.open_write(name);
  ASSERT_TRUE(handle) << name;
  ASSERT_TRUE(handle->write_all(body));
  ASSERT_TRUE(handle->terminate());
}

// The managed names come out of an unordered set, so lists of several names are sorted before they
// are compared.
std::vector<std::string> sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ManagedDirectoryTest, OpenWriteRecordsTheNameAndAddsTheFooter) {
  TempDir tmp;
  auto dir = open_managed(tmp);
  ASSERT_TRUE(dir);
  write_segment_file(*dir, "a.idx", "abc");
  // With a single name the set's order cannot matter, so the exact text can be compared.
  EXPECT_EQ(read_file(tmp / ".managed.json"), "[\"a.idx\"]\n");
  std::string raw = read_file(tmp / "a.idx");
  std::string json = footer_to_json(Footer{core::kEngineVersion, 0x352441C2});  // CRC-32 of "abc"
  // The raw file is the 3 body bytes, the footer's JSON starting at offset 3, then 8 more bytes.
  // Both ways of reading below must hide everything after the body.
  EXPECT_EQ(raw.size(), 3 + json.size() + 8);
  EXPECT_EQ(raw.substr(3, json.size()), json);
  auto body = dir->open_read("a.idx");
  ASSERT_TRUE(body);
  EXPECT_EQ(common::read_file_slice_bytes(*body)->as_string_view(), "abc");
  auto handle = dir->get_file_handle("a.idx");
  ASSERT_TRUE(handle);
  EXPECT_EQ((*handle)->length(), 3u);
}

TEST(ManagedDirectoryTest, RegistrationSavesOnlyNewPlainNames) {
  TempDir tmp;
  auto mmap = MmapDirectory::open(tmp.path());
  ASSERT_TRUE(mmap);
  auto syncs = std::make_shared<std::atomic<int>>(0);
  auto dir = open_managed_directory(std::make_unique<CountingDirectory>(std::move(*mmap), syncs));
  ASSERT_TRUE(dir);

  // A name beginning with "." is accepted but not recorded: the call succeeds and no list is
  // written.
  ASSERT_TRUE(dir->register_managed_file(".x"));
  ASSERT_TRUE(dir->register_managed_file(".obrinda-writer.lock"));
  EXPECT_FALSE(std::filesystem::exists(tmp / ".managed.json"));

  ASSERT_TRUE(dir->register_managed_file("meta.json"));
  EXPECT_EQ(read_file(tmp / ".managed.json"), "[\"meta.json\"]\n");
  EXPECT_EQ(syncs->load(), 1);  // the first name syncs the folder

  // A name already recorded does not rewrite the file.
  std::filesystem::remove(tmp / ".managed.json");
  // The list was removed just above, so any rewrite would bring it back; its absence proves that
  // nothing was saved.
  ASSERT_TRUE(dir->register_managed_file("meta.json"));
  EXPECT_FALSE(std::filesystem::exists(tmp / ".managed.json"));

  ASSERT_TRUE(dir->register_managed_file("b.pos"));
  EXPECT_EQ(syncs->load(), 1);  // later names do not
  EXPECT_EQ(sorted(dir->managed_paths()), (std::vector<std::string>{"b.pos", "meta.json"}));

  // "../x" and ".." also begin with ".", yet they must fail where ".x" succeeded, so the
  // plain-name check has to win over the rule that skips dot names.
  for (std::string_view bad : {"../x", "a/b", "/abs", "..", "a\\b"}) {
    EXPECT_FALSE(dir->register_managed_file(bad)) << bad;
  }
}

TEST(ManagedDirectoryTest, OpenWriteRefusesNamesOutsideTheFolder) {
  TempDir tmp;
  // The index sits one level down, so "../escaped" would land inside the temporary folder, where
  // the test can look for it.
  std::filesystem::create_directory(tmp / "index");
  auto mmap = MmapDirectory::open(tmp / "index");
  ASSERT_TRUE(mmap);
  auto dir = open_managed_directory(std::make_unique<MmapDirectory>(std::move(*mmap)));
  ASSERT_TRUE(dir);
  auto refused = dir->open_write("../escaped");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, core::OpenWriteError::Kind::kIoError);
  EXPECT_FALSE(std::filesystem::exists(tmp / "escaped"));
}

TEST(ManagedDirectoryTest, AtomicWriteRecordsWithoutFooter) {
  TempDir tmp;
  auto dir = open_managed(tmp);
  ASSERT_TRUE(dir);
  ASSERT_TRUE(dir->atomic_write("meta.json", bytes_of("{}\n")));
  // The content is byte for byte what was passed in, which shows that no footer was added.
  EXPECT_EQ(read_file(tmp / "meta.json"), "{}\n");
  EXPECT_EQ(read_file(tmp / ".managed.json"), "[\"meta.json\"]\n");
}

TEST(ManagedDirectoryTest, OpensSavedList) {
  TempDir tmp;
  // Whitespace on both sides of the array is accepted, and the repeated "a" collapses in the set:
  // three entries give two names.
  write_file(tmp / ".managed.json", " [\"a\",\"b\",\"a\"]\r\n\t");
  auto dir = open_managed(tmp);
  ASSERT_TRUE(dir);
  EXPECT_EQ(sorted(dir->managed_paths()), (std::vector<std::string>{"a", "b"}));

  TempDir empty;
  write_file(empty / ".managed.json", "[]\n");
  auto none = open_managed(empty);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->managed_paths().empty());
}

TEST(ManagedDirectoryTest, DamagedListIsDataCorruption) {
  struct Case {
    std::string content;
    std::string reader_error;
  };
  // For a string the column is that of its closing quote: in ["../x"] the bracket is column 1, the
  // opening quote 2, the four characters 3 to 6 and the closing quote 7.
  const Case cases[] = {
      {"[1]", "invalid type: integer `1`, expected a path string at line 1 column 2"},
      {"[] x", "trailing characters at line 1 column 4"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"{}", "invalid type: map, expected a sequence at line 1 column 1"},
      {"[\"../x\"]", "invalid value: string \"../x\", expected a plain file name at line 1 column 7"},
      {"[\"/etc/passwd\"]", "invalid value: string \"/etc/passwd\", expected a plain file name at line 1 column 14"},
  };
  for (const Case& c : cases) {
    TempDir tmp;
    write_file(tmp / ".managed.json", c.content);
    auto dir = open_managed(tmp);
    ASSERT_FALSE(dir) << c.content;
    ASSERT_EQ(dir.error().kind(), core::IndexEngineErrorKind::kDataCorruption) << c.content;
    const auto* corruption = dir.error().payload<core::DataCorruption>();
    EXPECT_EQ(corruption->filepath, ".managed.json");
    EXPECT_EQ(corruption->comment, "Managed file cannot be deserialized: " + c.reader_error + ". ");
  }
}

// Only a missing list counts as empty. One that exists but cannot be read stops the opening, and
// is reported differently from one that reads but does not parse.
TEST(ManagedDirectoryTest, UnreadableListIsOpenReadError) {
  TempDir tmp;
  std::filesystem::create_directory(tmp / ".managed.json");  // reading a folder fails
  auto dir = open_managed(tmp);
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().kind(), core::IndexEngineErrorKind::kOpenReadError);
}

TEST(ManagedDirectoryTest, GarbageCollectionKeepsWhatLiveMetasHold) {
  TempDir tmp;
  auto dir = open_managed(tmp);
  ASSERT_TRUE(dir);
  // The living set below never names "meta.json"; it survives because the collection adds it.
  ASSERT_TRUE(dir->atomic_write("meta.json", bytes_of("{}\n")));
  for (const char* name : {"s1.idx", "s1.pos", "s2.idx", "s2.pos", "s3.idx"}) {
    write_segment_file(*dir, name, "x");
  }
  // Written past the managed directory, so its name is not recorded and the collection must leave
  // it alone.
  write_file(tmp / "stranger", "not ours");

  // Segment metas held somewhere, as the index's inventory tracks them.
  common::ObjectInventory<std::vector<std::string>> metas;
  auto s1 = metas.track({"s1.idx", "s1.pos"});
  auto s2 = metas.track({"s2.idx", "s2.pos"});
  // Evaluated anew by each collection, so releasing a meta between two calls is enough to make its
  // files collectable.
  LivingFiles living = [&] {
    std::unordered_set<std::string> files;
    for (const auto& meta : metas.list()) files.insert(meta->begin(), meta->end());
    return files;
  };

  // s3 was never held: it goes.
  auto first = dir->garbage_collect_index_files(living);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->deleted_files, (std::vector<std::string>{"s3.idx"}));
  EXPECT_FALSE(std::filesystem::exists(tmp / "s3.idx"));

  // s2's meta is released; one of its files is already gone.
  s2.reset();
  std::filesystem::remove(tmp / "s2.pos");
  auto second = dir->garbage_collect_index_files(living);
  ASSERT_TRUE(second);
  // "s2.pos" was already missing, yet it counts as deleted rather than failed, so its name leaves
  // the list as well.
  EXPECT_EQ(sorted(second->deleted_files), (std::vector<std::string>{"s2.idx", "s2.pos"}));
  EXPECT_TRUE(second->failed_to_delete_files.empty());

  for (const char* kept : {"meta.json", "s1.idx", "s1.pos", "stranger", ".managed.json"}) {
    EXPECT_TRUE(std::filesystem::exists(tmp / kept)) << kept;
  }
  EXPECT_EQ(sorted(dir->managed_paths()), (std::vector<std::string>{"meta.json", "s1.idx", "s1.pos"}));
  // The shortened list must have been saved, not just changed in memory.
  auto reopened = open_managed(tmp);
  ASSERT_TRUE(reopened);
  EXPECT_EQ(sorted(reopened->managed_paths()), sorted(dir->managed_paths()));

  // Nothing to delete: ".managed.json" is not rewritten.
  std::filesystem::remove(tmp / ".managed.json");
  auto third = dir->garbage_collect_index_files(living);
  ASSERT_TRUE(third);
  EXPECT_TRUE(third->deleted_files.empty());
  EXPECT_FALSE(std::filesystem::exists(tmp / ".managed.json"));
}

TEST(ManagedDirectoryTest, CollectionWaitsForTheMetaLockAndLogsDeletions) {
  TempDir tmp;
  auto dir = open_managed(tmp);
  ASSERT_TRUE(dir);
  write_segment_file(*dir, "old.idx", "x");

  // The sink also runs on the collector thread, so the lines are guarded.
  std::mutex logs_mutex;
  std::vector<std::string> logs;
  // The sink captures locals by reference, so it has to be unset before they go out of scope.
  core::set_log_sink([&](core::LogLevel level, std::string_view target, std::string_view text) {
    if (level != core::LogLevel::kInfo) return;
    std::lock_guard lock(logs_mutex);
    logs.push_back(std::string(target) + " " + std::string(text));
  });

  // A reader loading a new searcher holds the meta lock through another handle.
  auto reader = MmapDirectory::open(tmp.path());
  ASSERT_TRUE(reader);
  // Each acquire_lock() opens the file anew, and flock() locks belong to the open file, so the two
  // handles exclude each other even within one process.
  auto held = reader->acquire_lock(meta_lock);
  ASSERT_TRUE(held);
  std::atomic<bool> done = false;
  std::thread collector([&] {
    auto result = dir->garbage_collect_index_files([] { return std::unordered_set<std::string>{}; });
    EXPECT_TRUE(result);
    done = true;
  });
  // Gives the collector time to reach the lock. A slow start cannot fail the test, since the
  // collection cannot finish while the lock is held.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(done.load());
  EXPECT_TRUE(std::filesystem::exists(tmp / "old.idx"));
  // Destroys the guard, which closes its descriptor and releases the lock. This must come before
  // join(), or the collector would wait forever.
  held->reset();
  collector.join();
  core::set_log_sink(nullptr);
  EXPECT_FALSE(std::filesystem::exists(tmp / "old.idx"));
  EXPECT_EQ(logs, (std::vector<std::string>{
                      "obrinda::directory::managed_directory Garbage collect",
                      "obrinda::directory::managed_directory Deleted \"old.idx\""}));
}

TEST(ManagedDirectoryTest, ConcurrentRegistrationsAreAllSaved) {
  TempDir tmp;
  auto dir = open_managed(tmp);
  ASSERT_TRUE(dir);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      // Each thread works through its own duplicate, so only the shared list and its lock keep the
      // saves from overwriting one another.
      ManagedDirectory own(*dir);
      for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(own.register_managed_file("f" + std::to_string(t) + "_" + std::to_string(i)));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  auto reopened = open_managed(tmp);
  ASSERT_TRUE(reopened);
  // 4 threads times 5 distinct names is 20; a save made from a stale list could leave fewer in the
  // file.
  EXPECT_EQ(reopened->managed_paths().size(), 20u);
}

TEST(ManagedDirectoryTest, FailedDeletionStaysRecorded) {
  TempDir tmp;
  auto dir = open_managed(tmp);
  ASSERT_TRUE(dir);
  write_segment_file(*dir, "a.idx", "x");
  // A non-empty folder in the file's place cannot be unlinked.
  std::filesystem::remove(tmp / "a.idx");
  write_file(tmp / "a.idx/inner", "x");
  auto result = dir->garbage_collect_index_files([] { return std::unordered_set<std::string>{}; });
  // A file that cannot be deleted does not fail the collection; it is reported in the result and
  // stays recorded for the next attempt.
  ASSERT_TRUE(result);
  EXPECT_EQ(result->failed_to_delete_files, (std::vector<std::string>{"a.idx"}));
  EXPECT_EQ(dir->managed_paths(), (std::vector<std::string>{"a.idx"}));
}

TEST(ManagedDirectoryTest, DuplicatesShareTheList) {
  TempDir tmp;
  auto dir = open_managed(tmp);
  ASSERT_TRUE(dir);
  ManagedDirectory copy(*dir);
  // Writes go through the copy and the clone, and the names are read through the original, so all
  // three must use one list.
  auto boxed = dir->box_clone();
  write_segment_file(copy, "a.idx", "1");
  ASSERT_TRUE(boxed->atomic_write("meta.json", bytes_of("{}")));
  EXPECT_EQ(sorted(dir->managed_paths()), (std::vector<std::string>{"a.idx", "meta.json"}));
}

}  // namespace
}  // namespace obrinda::directory
