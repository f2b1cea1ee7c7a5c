/*
 * Exercises a directory over a real folder through its public calls, comparing the results with
 * what plain file calls see on disk. Tests build a fresh temporary folder, put files in it, open
 * the directory and then read, write, lock or damage those files. Views handed out by a read keep
 * their mapping alive, so several checks depend on when a view is dropped. Some tests also change
 * process-wide state, such as signal dispositions, file size limits and child processes, and
 * depend on the order in which it is set and restored.
 */
#include "obrinda/directory/mmap_directory.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "obrinda/common/test_bytes.hpp"
#include "obrinda/core/damage_note.hpp"
#include "testing/temp_dir.hpp"

namespace obrinda::directory {
namespace {

using nolvo::testing::TempDir;

using common::bytes_of;

// Opens the folder afresh on each call. The lock tests call it twice to get two separately opened
// directories, whereas box_clone() gives one that shares its mappings with the original.
MmapDirectory open_dir(const TempDir& tmp) {
  auto dir = MmapDirectory::open(tmp.path());
  EXPECT_TRUE(dir);
  return std::move(*dir);
}

// Names in the folder that begin with ".tmp".
std::vector<std::string> tmp_files(const TempDir& tmp) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(tmp.path())) {
    std::string name = entry.path().filename().string();
    if (name.starts_with(".tmp")) names.push_back(name);
  }
  return names;
}

// Returns a copy, so the view ends with the call and does not keep a mapping alive. The test that
// counts mapped files before and after its reads depends on this.
std::string read_all(const Directory& dir, std::string_view path) {
  auto slice = dir.open_read(path);
  EXPECT_TRUE(slice) << (slice ? "" : slice.error().debug());
  if (!slice) return {};
  auto bytes = common::read_file_slice_bytes(*slice);
  // The copy is made while the owner of the bytes is still in scope; a returned string_view would
  // dangle.
  return std::string(bytes->as_string_view());
}

TEST(MmapDirectoryTest, OpeningChecksThePath) {
  TempDir tmp;
  nolvo::testing::write_file(tmp / "file", "x");
  auto missing = MmapDirectory::open(tmp / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().debug(), "DoesNotExist(\"" + (tmp / "missing") + "\")");
  auto file = MmapDirectory::open(tmp / "file");
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().kind, core::OpenDirectoryError::Kind::kNotADirectory);
  auto dir = open_dir(tmp);
  // The expected text uses the canonical path because the temporary folder may itself be reached
  // through a symbolic link.
  EXPECT_EQ(dir.describe(), "MmapDirectory(\"" + std::filesystem::canonical(tmp.path()).string() + "\")");
}

// The three writes take different paths: "head" waits in the buffer, the 20000 bytes bypass it,
// and "tail" is buffered again. If the buffered bytes were not written out before the large block,
// "head" would land after it; comparing all 20008 bytes checks the order.
TEST(MmapDirectoryTest, WritesThenReadsThroughTheMapping) {
  TempDir tmp;
  auto dir = open_dir(tmp);
  auto handle = dir.open_write("a.idx");
  ASSERT_TRUE(handle);
  std::string big(20000, 'z');  // larger than the buffer: goes straight through
  ASSERT_TRUE(handle->write_all(std::string_view("head")));
  ASSERT_TRUE(handle->write_all(big));
  ASSERT_TRUE(handle->write_all(std::string_view("tail")));
  ASSERT_TRUE(handle->terminate());
  EXPECT_EQ(read_all(dir, "a.idx"), "head" + big + "tail");
}

// The handle goes out of scope without terminate(), so its destructor has to write the three
// buffered bytes. The file is read back after the inner block for that reason.
TEST(MmapDirectoryTest, DroppedHandleStillWritesItsBuffer) {
  TempDir tmp;
  auto dir = open_dir(tmp);
  {
    auto handle = dir.open_write("a.idx");
    ASSERT_TRUE(handle);
    ASSERT_TRUE(handle->write_all(std::string_view("abc")));
  }
  EXPECT_EQ(nolvo::testing::read_file(tmp / "a.idx"), "abc");
}

TEST(MmapDirectoryTest, OpenWriteRefusesAnExistingName) {
  TempDir tmp;
  nolvo::testing::write_file(tmp / "x", "keep me");
  auto dir = open_dir(tmp);
  auto handle = dir.open_write("x");
  ASSERT_FALSE(handle);
  EXPECT_EQ(handle.error().debug(), "FileAlreadyExists(\"x\")");
  // Checking the content as well as the error shows that the refused open did not truncate the
  // file, which an open that creates or empties would have done.
  EXPECT_EQ(nolvo::testing::read_file(tmp / "x"), "keep me");
}

TEST(MmapDirectoryTest, MissingFiles) {
  TempDir tmp;
  auto dir = open_dir(tmp);
  auto read = dir.atomic_read("meta.json");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().debug(), "FileDoesNotExist(\"meta.json\")");
  auto mapped = dir.open_read("a.idx");
  ASSERT_FALSE(mapped);
  EXPECT_EQ(mapped.error().debug(), "FileDoesNotExist(\"a.idx\")");
  auto deleted = dir.delete_file("a.idx");
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error().kind, core::DeleteError::Kind::kFileDoesNotExist);
  // For exists(), a missing file is an ordinary answer: the call succeeds and holds false, while
  // the reads and the deletion above report an error.
  auto exists = dir.exists("a.idx");
  ASSERT_TRUE(exists);
  EXPECT_FALSE(*exists);
}

TEST(MmapDirectoryTest, DeleteAndExists) {
  TempDir tmp;
  nolvo::testing::write_file(tmp / "a", "1");
  auto dir = open_dir(tmp);
  EXPECT_TRUE(*dir.exists("a"));
  ASSERT_TRUE(dir.delete_file("a"));
  EXPECT_FALSE(*dir.exists("a"));
}

TEST(MmapDirectoryTest, TwoOpensShareOneMapping) {
  TempDir tmp;
  nolvo::testing::write_file(tmp / "a", "some bytes");
  auto dir = open_dir(tmp);
  auto clone = dir.box_clone();
  {
    auto first = dir.get_file_handle("a");
    auto second = clone->get_file_handle("a");
    ASSERT_TRUE(first && second);
    auto a = (*first)->read_bytes(0, 10);
    auto b = (*second)->read_bytes(2, 10);
    ASSERT_TRUE(a && b);
    // The views start at offsets 0 and 2, so with one shared mapping the first address plus 2
    // equals the second. Two separate mappings would give equal bytes at different addresses.
    EXPECT_EQ(a->data() + 2, b->data());
    EXPECT_EQ(b->as_string_view(), "me bytes");
    EXPECT_EQ(dir.mapped_file_count(), 1u);
  }
  // Nobody holds a view: the mapping is gone and the next open maps anew.
  EXPECT_EQ(dir.mapped_file_count(), 0u);
  EXPECT_EQ(read_all(dir, "a"), "some bytes");
}

// Resident kilobytes of this process's mapping that starts at `start` (-1 when there is none).
long resident_kb_of_mapping(const void* start) {
  std::ifstream smaps("/proc/self/smaps");
  char head[32];
  // The dash belongs to the searched text: it ends the address, so a longer address with the same
  // leading digits does not match.
  std::snprintf(head, sizeof head, "%lx-", reinterpret_cast<unsigned long>(start));
  bool inside = false;
  for (std::string line; std::getline(smaps, line);) {
    if (line.rfind(head, 0) == 0) inside = true;
    else if (inside && line.rfind("Rss:", 0) == 0) return std::stol(line.substr(4));
  }
  return -1;
}

// Writes about 160 KB of varied bytes to `path` (many pages, none alike) and gives them back.
std::string write_many_pages(const std::filesystem::path& path) {
  std::string content;
  for (int i = 0; i < 64 * 1024; ++i) content += static_cast<char>('a' + i % 26) + std::to_string(i % 7);
  nolvo::testing::write_file(path, content);
  return content;
}

// A mapped file of many pages, every page read once.
class MappedManyPagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto handle = dir.get_file_handle("seg.term");
    ASSERT_TRUE(handle);
    auto read = (*handle)->read_bytes(0, content.size());
    ASSERT_TRUE(read);
    bytes = std::move(*read);
    // The comparison matters beyond its result: it touches the whole content and so brings the
    // pages into memory, which the tests below measure.
    ASSERT_EQ(bytes.as_string_view(), content);
  }

  // Members are built in this order: the folder, then the file in it, then the directory that
  // opens the folder. They are destroyed in reverse, so the view goes before the directory and the
  // folder goes last.
  TempDir tmp;
  const std::string content = write_many_pages(tmp / "seg.term");
  MmapDirectory dir = open_dir(tmp);
  common::OwnedBytes bytes;
};

// SetUp() has already dropped its handle, so the count of 1 shows that the view alone keeps the
// mapping. Releasing drops the resident pages but leaves the addresses valid; reading them again
// brings the same file bytes back, and this is not counted as a read fault.
TEST_F(MappedManyPagesTest, ReleasedPagesLeaveTheMappingAndAreReadAgainUnchanged) {
  EXPECT_EQ(dir.mapped_file_count(), 1u);
  EXPECT_GE(resident_kb_of_mapping(bytes.data()), static_cast<long>(content.size() / 1024));
  dir.release_mapped_pages();
  EXPECT_EQ(resident_kb_of_mapping(bytes.data()), 0);
  // The same view reads the same bytes again.
  EXPECT_EQ(bytes.as_string_view(), content);
  EXPECT_EQ(dir.mapped_read_faults(), 0u);
}

// The calls pin the budget between two sums: six calls of 10 reach 60 and release nothing, and the
// seventh makes 70 and releases. After that, a single call with 60 must again release nothing,
// which holds only if the sum went back to zero; carried over, it would be 130.
TEST_F(MappedManyPagesTest, MappedPagesGoOnlyOnceTheCountedFaultsPassTheBudget) {
  const long resident = resident_kb_of_mapping(bytes.data());
  ASSERT_GE(resident, static_cast<long>(content.size() / 1024));
  // A few faults at a time stay below the budget, however often they are counted...
  for (int i = 0; i < 6; ++i) dir.release_mapped_pages_past_budget(10);
  EXPECT_EQ(resident_kb_of_mapping(bytes.data()), resident);
  // ...until their sum passes it.
  dir.release_mapped_pages_past_budget(10);
  EXPECT_EQ(resident_kb_of_mapping(bytes.data()), 0);
  // Counting starts again after a release.
  ASSERT_EQ(bytes.as_string_view(), content);
  dir.release_mapped_pages_past_budget(60);
  EXPECT_EQ(resident_kb_of_mapping(bytes.data()), resident);
  dir.release_mapped_pages_past_budget(1000);
  EXPECT_EQ(resident_kb_of_mapping(bytes.data()), 0);
  EXPECT_EQ(bytes.as_string_view(), content);
}

// An empty file needs a path of its own, since mmap() refuses a length of zero. The handle is
// still valid and reports itself empty, and no cache entry is made.
TEST(MmapDirectoryTest, EmptyFileGivesAnEmptyViewAndIsNotCached) {
  TempDir tmp;
  nolvo::testing::write_file(tmp / "empty", "");
  auto dir = open_dir(tmp);
  auto handle = dir.get_file_handle("empty");
  ASSERT_TRUE(handle);
  EXPECT_TRUE((*handle)->is_empty());
  EXPECT_EQ(dir.mapped_file_count(), 0u);
}

TEST(MmapDirectoryTest, AFileCutUnderItsMappingReadsAsZerosAndIsCountedNotFatal) {
  // Positions and posting lists alike are mapped.
  for (const std::string name : {"seg.pos", "seg.idx"}) {
    SCOPED_TRACE(name);
    TempDir tmp;
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    // Four full pages and a partial one. With 4096-byte pages that is 16484 bytes, later cut to
    // 6144, so pages 0 and 1 still have file data behind them and pages 2 to 4 have none.
    const std::string content(4 * page + 100, 'k');
    nolvo::testing::write_file(tmp / name, content);
    auto dir = open_dir(tmp);
    auto handle = dir.get_file_handle(name);
    ASSERT_TRUE(handle);
    auto bytes = (*handle)->read_bytes(0, content.size());
    ASSERT_TRUE(bytes);
    EXPECT_EQ(dir.mapped_read_faults(), 0u);

    // Another program cuts the file to one page and a half.
    ASSERT_EQ(truncate((tmp / name).c_str(), static_cast<off_t>(page + page / 2)), 0);
    // The scope must exist before the bytes past the cut are touched, so that take() can hand back
    // the damage noted by those reads. Making the string_view below reads nothing yet; the
    // comparisons do.
    core::DamageScope scope;
    const std::string_view seen = bytes->as_string_view();
    EXPECT_EQ(seen.substr(0, page + page / 2), content.substr(0, page + page / 2));  // still on disk
    // Pages past the new end: zeros instead of SIGBUS; one fault covers the rest of the mapping.
    EXPECT_EQ(seen.substr(2 * page), std::string(content.size() - 2 * page, '\0'));
    EXPECT_EQ(seen.substr(3 * page, 100), std::string(100, '\0'));
    EXPECT_EQ(dir.mapped_read_faults(), 1u);
    auto damage = scope.take();
    ASSERT_TRUE(damage);
    EXPECT_EQ(damage->kind(), core::IndexEngineErrorKind::kDataCorruption);

    // Opened again (a reader's reload), the file is mapped as it is now.
    auto again = dir.get_file_handle(name);
    ASSERT_TRUE(again);
    EXPECT_EQ((*again)->length(), page + page / 2);
    EXPECT_EQ(read_all(dir, name), content.substr(0, page + page / 2));
  }
}

TEST(MmapDirectoryTest, StoresAreReadWithoutAMappingAndACutOneIsCountedDamage) {
  for (const std::string name : {"seg.store"}) {
    SCOPED_TRACE(name);
    TempDir tmp;
    const std::string content = std::string(5000, 'a') + std::string(5000, 'b');
    nolvo::testing::write_file(tmp / name, content);
    auto dir = open_dir(tmp);
    auto handle = dir.get_file_handle(name);
    ASSERT_TRUE(handle);
    EXPECT_EQ((*handle)->length(), content.size());
    EXPECT_EQ(dir.mapped_file_count(), 0u);
    // The range straddles the change of letter at 5000: ten bytes of 'a', then ten of 'b'. A read
    // at a shifted offset would give a different mix.
    auto middle = (*handle)->read_bytes(4990, 5010);
    ASSERT_TRUE(middle);
    EXPECT_EQ(middle->as_string_view(), content.substr(4990, 20));
    EXPECT_EQ(read_all(dir, name), content);
    // The end, 10001, is one past the length of 10000. A range outside the length known at opening
    // is a caller's error, reported as invalid data and apart from the end-of-file error of a
    // shortened file.
    auto outside = (*handle)->read_bytes(9990, 10001);
    ASSERT_FALSE(outside);
    EXPECT_EQ(outside.error().kind, common::IoErrorKind::kInvalidData);

    EXPECT_EQ(dir.mapped_read_faults(), 0u);
    ASSERT_EQ(truncate((tmp / name).c_str(), 6000), 0);
    core::DamageScope scope;
    // The read ends exactly at the cut, so it gets all its bytes and no damage is noted in the
    // scope, although the shortened file is already counted.
    auto before_cut = (*handle)->read_bytes(0, 6000);
    ASSERT_TRUE(before_cut);
    EXPECT_EQ(before_cut->as_string_view(), content.substr(0, 6000));
    EXPECT_EQ(scope.take(), std::nullopt);
    // Found by its length before any read meets the cut, and counted once.
    EXPECT_EQ(dir.mapped_read_faults(), 1u);
    // Now the range crosses the cut: 1000 of its 2000 bytes are left. The read fails instead of
    // filling up with zeros as a mapping does, and notes the damage, but the counter stays at 1
    // for this handle.
    auto past_cut = (*handle)->read_bytes(5000, 7000);
    ASSERT_FALSE(past_cut);
    EXPECT_EQ(past_cut.error().kind, common::IoErrorKind::kUnexpectedEof);
    EXPECT_EQ(past_cut.error().message, "failed to fill whole buffer");
    EXPECT_EQ(dir.mapped_read_faults(), 1u);
    auto damage = scope.take();
    ASSERT_TRUE(damage);
    EXPECT_EQ(damage->kind(), core::IndexEngineErrorKind::kDataCorruption);
    // Opened again, the file is read as it is now.
    EXPECT_EQ(read_all(dir, name), content.substr(0, 6000));
  }
}

TEST(MmapDirectoryTest, ReadsWithoutAMappingKeepTheirBytesWhileTheirBuffersAreUsedAgain) {
  TempDir tmp;
  std::string content;
  // Each block of 26 letters is shifted by one from the block before, so the text repeats after
  // 676 bytes instead of 26. That makes bytes from a wrong offset or another read's buffer likely
  // to differ.
  for (int i = 0; i < 300'000; ++i) content += static_cast<char>('a' + (i * 7 + i / 26) % 26);
  nolvo::testing::write_file(tmp / "seg.store", content);
  auto dir = open_dir(tmp);
  auto handle = dir.get_file_handle("seg.store");
  ASSERT_TRUE(handle);
  // Ranges of many sizes, kept and dropped in turn: a buffer let go of serves a later read, and
  // one still held is never handed out again (buffers past the largest kept size are freed).
  const std::pair<std::size_t, std::size_t> ranges[] = {
      {0, 20'000}, {100, 5'000},       {7, 19'999},      {1'000, 1'001},   {50'000, 250'000},
      {3, 3},      {60'000, 62'000},   {299'000, 300'000}, {11, 200'011}, {40, 4'040}};
  // The expected views point into the content string, which must therefore stay unchanged while
  // they are held.
  std::vector<std::pair<common::OwnedBytes, std::string_view>> held;
  for (int round = 0; round < 4; ++round) {
    for (std::size_t i = 0; i < std::size(ranges); ++i) {
      const auto [start, end] = ranges[i];
      const std::string_view expected = std::string_view(content).substr(start, end - start);
      auto bytes = (*handle)->read_bytes(start, end);
      ASSERT_TRUE(bytes);
      ASSERT_EQ(bytes->as_string_view(), expected);
      // Adding the round number changes which ranges are kept: round 0 keeps indexes 0, 3, 6 and
      // 9, round 1 keeps 2, 5 and 8. Large, small and empty ranges thus take turns at being held
      // and let go.
      if ((i + static_cast<std::size_t>(round)) % 3 == 0) held.emplace_back(std::move(*bytes), expected);
    }
    // Half of what is held goes, its buffers free for the next round's reads.
    held.erase(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(held.size() / 2));
    // Checked after the whole round of reads, so a buffer handed out again while still held would
    // show another range's bytes here.
    for (const auto& [bytes, expected] : held) ASSERT_EQ(bytes.as_string_view(), expected);
  }
}

TEST(MmapDirectoryTest, ABusErrorOutsideTheIndexStillEndsTheProcess) {
  TempDir tmp;
  auto dir = open_dir(tmp);
  nolvo::testing::write_file(tmp / "guarded", std::string(100, 'g'));
  ASSERT_TRUE(dir.get_file_handle("guarded"));  // the handler is installed
  const std::string other = tmp / "other";
  nolvo::testing::write_file(other, std::string(8192, 'o'));
  // The faulting read runs in a child because it is expected to end the process. The child
  // inherits the installed handler, but maps the other file by itself, outside the directory.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int fd = open(other.c_str(), O_RDONLY);
    void* addr = mmap(nullptr, 8192, PROT_READ, MAP_SHARED, fd, 0);
    // The file is mapped first and emptied afterwards, so the read at offset 5000 has no file data
    // behind it and raises SIGBUS. Status 2 marks a failed preparation, status 0 a read that
    // wrongly survived; the parent rejects both.
    if (addr == MAP_FAILED || ftruncate(open(other.c_str(), O_WRONLY), 0) != 0) _exit(2);
    // The volatile variable keeps the otherwise unused read from being optimised away.
    volatile char c = static_cast<const char*>(addr)[5000];
    (void)c;
    // Leaves without running destructors or exit handlers, so the child does not remove the
    // temporary folder that the parent still uses.
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // The fault went to the disposition that was there before: the default ends the process by
  // SIGBUS, a sanitizer's handler reports it and exits.
  ASSERT_FALSE(WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 2)) << status;
  if (WIFSIGNALED(status)) {
    EXPECT_EQ(WTERMSIG(status), SIGBUS);
  }
}

// The old content is longer than the new on purpose: overwriting in place without truncating would
// leave its tail behind "new".
TEST(MmapDirectoryTest, AtomicWriteReplacesWholeFile) {
  TempDir tmp;
  nolvo::testing::write_file(tmp / "meta.json", "old content that is longer");
  auto dir = open_dir(tmp);
  ASSERT_TRUE(dir.atomic_write("meta.json", bytes_of("new")));
  auto read = dir.atomic_read("meta.json");
  ASSERT_TRUE(read);
  EXPECT_EQ(std::string(read->begin(), read->end()), "new");
  EXPECT_TRUE(tmp_files(tmp).empty());
}

TEST(MmapDirectoryTest, FailedAtomicWriteLeavesNoTemporaryFile) {
  TempDir tmp;
  nolvo::testing::write_file(tmp / "meta.json", "old");
  auto dir = open_dir(tmp);

  // Writing fails: a file size limit makes the write stop with EFBIG.
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Exceeding the size limit also raises SIGXFSZ, whose default action ends the process. With the
  // signal ignored, the write returns the error instead.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  // Lowers just the soft limit, so the saved value can be put back without privileges. The 1000
  // bytes written below exceed 16.
  small.rlim_cur = 16;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  auto written = dir.atomic_write("meta.json", bytes_of(std::string(1000, 'n')));
  // The limit and the handler are restored before the checks, since a failed ASSERT returns at
  // once and would leave both in force for later tests in this process.
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(written);
  EXPECT_NE(written.error().message.find("(os error 27)"), std::string::npos);
  EXPECT_EQ(nolvo::testing::read_file(tmp / "meta.json"), "old");
  EXPECT_TRUE(tmp_files(tmp).empty());

  // Renaming fails: the target is a folder that is not empty.
  nolvo::testing::write_file(tmp / "busy/inside", "x");
  // This time the data is written in full and the rename is what fails, so the temporary file
  // exists complete and has to be removed on that path too.
  ASSERT_FALSE(dir.atomic_write("busy", bytes_of("data")));
  EXPECT_TRUE(std::filesystem::is_directory(tmp / "busy"));
  EXPECT_TRUE(tmp_files(tmp).empty());
}

TEST(MmapDirectoryTest, ConcurrentAtomicWritesNeverMix) {
  TempDir tmp;
  auto dir = open_dir(tmp);
  std::vector<std::thread> writers;
  for (char c : {'a', 'b', 'c', 'd'}) {
    // The letter is captured by value because the loop variable changes while the threads run.
    writers.emplace_back([&, c] {
      std::string content(5000, c);
      for (int i = 0; i < 5; ++i) EXPECT_TRUE(dir.atomic_write("meta.json", bytes_of(content)));
    });
  }
  for (auto& writer : writers) writer.join();
  std::string content = nolvo::testing::read_file(tmp / "meta.json");
  ASSERT_EQ(content.size(), 5000u);
  // Which writer comes last is open, so the expected text is built from the first letter found.
  // Any second letter in the 5000 bytes would mean two writers had shared a temporary file or
  // written in place.
  EXPECT_EQ(content, std::string(5000, content[0]));
  EXPECT_TRUE(tmp_files(tmp).empty());
}

// Tries the lock through a second directory and through the same one: being the holder gives no
// right to take it again. Both attempts return at once instead of waiting.
TEST(MmapDirectoryTest, WriterLockExcludesASecondHandleInTheProcess) {
  TempDir tmp;
  auto one = open_dir(tmp);
  auto two = open_dir(tmp);
  auto held = one.acquire_lock(writer_lock);
  ASSERT_TRUE(held);
  auto again = two.acquire_lock(writer_lock);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().debug(), "LockBusy");
  auto same_handle = one.acquire_lock(writer_lock);
  EXPECT_FALSE(same_handle);
  // Destroys the lock object, which releases the lock. The lock file itself stays on disk, so its
  // presence does not mean that the lock is held.
  held->reset();
  EXPECT_TRUE(std::filesystem::exists(tmp / ".obrinda-writer.lock"));
  EXPECT_TRUE(two.acquire_lock(writer_lock));
}

TEST(MmapDirectoryTest, WriterLockExcludesAnotherProcess) {
  TempDir tmp;
  int to_parent[2];
  int to_child[2];
  ASSERT_EQ(pipe(to_parent), 0);
  ASSERT_EQ(pipe(to_child), 0);
  // The fork comes before either side opens the lock file, because a flock() lock belongs to the
  // open file and a descriptor inherited through fork() would share it.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto dir = MmapDirectory::open(tmp.path());
    auto lock = dir->acquire_lock(writer_lock);
    char status = lock ? 'y' : 'n';
    (void)!write(to_parent[1], &status, 1);
    char go;
    (void)!read(to_child[0], &go, 1);
    _exit(0);
  }
  char status = 0;
  // Waits for the child's report, so the attempt below cannot run before the child has tried to
  // take the lock.
  ASSERT_EQ(read(to_parent[0], &status, 1), 1);
  ASSERT_EQ(status, 'y');
  auto dir = open_dir(tmp);
  auto busy = dir.acquire_lock(writer_lock);
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().kind, core::LockError::Kind::kLockBusy);
  ASSERT_EQ(write(to_child[1], "g", 1), 1);
  int wstatus = 0;
  // The child must be gone before the last attempt, since its lock ends with the process.
  waitpid(child, &wstatus, 0);
  for (int fd : {to_parent[0], to_parent[1], to_child[0], to_child[1]}) close(fd);
  EXPECT_TRUE(dir.acquire_lock(writer_lock));
}

TEST(MmapDirectoryTest, MetaLockWaitsForItsHolder) {
  TempDir tmp;
  auto dir = open_dir(tmp);
  auto other = open_dir(tmp);
  auto held = dir.acquire_lock(meta_lock);
  ASSERT_TRUE(held);
  std::atomic<bool> acquired = false;
  std::thread waiter([&] {
    auto lock = other.acquire_lock(meta_lock);
    acquired = lock.has_value();
  });
  // Gives the waiter time to reach the lock. A slow start cannot make the next check fail, because
  // the flag stays false as long as the lock is held here; the pause just lets a lock that does
  // not wait show itself.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(acquired.load());
  held->reset();
  // Joining before the last check ensures that the waiter has stored its result.
  waiter.join();
  EXPECT_TRUE(acquired.load());
}

TEST(MmapDirectoryTest, LockFileThatCannotBeCreatedIsIoError) {
  TempDir tmp;
  auto dir = open_dir(tmp);
  // A folder in the lock file's place cannot be opened for writing.
  std::filesystem::create_directory(tmp / ".obrinda-writer.lock");
  auto lock = dir.acquire_lock(writer_lock);
  ASSERT_FALSE(lock);
  // The kind matters: a busy lock may come free later, whereas a lock file that cannot be opened
  // is reported as a separate failure.
  EXPECT_EQ(lock.error().kind, core::LockError::Kind::kIoError);
}

TEST(MmapDirectoryTest, SyncDirectorySucceeds) {
  TempDir tmp;
  EXPECT_TRUE(open_dir(tmp).sync_directory());
}

}  // namespace
}  // namespace obrinda::directory
