/*
 * Checks both ways of writing a file atomically against real temporary folders. A recording file
 * system shows which temporary names are tried, and a faulty one makes a chosen step fail; each is
 * put in place by a ScopedFileSystem for the length of a scope. Most tests end by comparing the
 * full list of names in the folder, so a forgotten temporary file fails them as surely as wrong
 * content.
 */
#include "src/file_operations/atomic_write.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/faulty_fs.hpp"
#include "platform/forwarding_fs.hpp"
#include "testing/temp_dir.hpp"

namespace nolvo::file_operations {
namespace {

// Lists hidden files as well, which is how a leftover ".name.pid.n.tmp" shows up.
std::set<std::string> names_in(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// Rebuilds the name the writer should choose, using this process's own id because the write
// happens in the same process.
std::string temp_name(const std::string& name, int n) {
  return "." + name + "." + std::to_string(::getpid()) + "." + std::to_string(n) + ".tmp";
}

// Records the names the write creates and renames, and passes everything to the real system.
class WriteRecorder final : public platform::ForwardingFileSystem {
 public:
  WriteRecorder() : ForwardingFileSystem(platform::real_fs()) {}

  std::vector<std::string> created;
  std::vector<std::string> renamed_from;

  platform::SysResult<std::unique_ptr<platform::WritableFile>> create_new_file(std::string_view p) override {
    // The name is noted before the call is passed on, so attempts refused because the name is
    // taken are recorded too.
    created.emplace_back(p);
    return inner().create_new_file(p);
  }
  platform::SysResult<void> rename(std::string_view a, std::string_view b, platform::RenameMode m) override {
    renamed_from.emplace_back(a);
    return inner().rename(a, b, m);
  }
};

// The counter is process-wide: this test must be the first atomic write of its process (ctest
// runs each test in a process of its own; in one run of the binary it comes first).
TEST(AtomicWrite, FirstWriteUsesCounterZeroAndLeftoversAreSkipped) {
  testing::TempDir dir;
  // A second folder shows that the counter belongs to the process and does not restart for another
  // folder.
  testing::TempDir other;
  WriteRecorder recorder;
  // Declared after the recorder, so the scope ends before the recorder is destroyed.
  platform::ScopedFileSystem scope(recorder);

  ASSERT_TRUE(write_file_atomically(dir / "settings.json", "{\"a\":1}").has_value());
  EXPECT_EQ(recorder.created, (std::vector<std::string>{dir / temp_name("settings.json", 0)}));
  // The one file that was created must also be the one that was renamed, which rules out a direct
  // write to the target.
  EXPECT_EQ(recorder.renamed_from, recorder.created);
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"settings.json"}));
  EXPECT_EQ(testing::read_file(dir / "settings.json"), "{\"a\":1}");

  // The next write of the process, to any target, takes 1; a leftover with 1 is skipped.
  recorder.created.clear();
  // The first write took 0, so this file occupies exactly the name that the next write tries
  // first.
  testing::write_file(other / temp_name("settings.json", 1), "leftover");
  ASSERT_TRUE(write_file_atomically(other / "settings.json", "new").has_value());
  // The attempt with 1 fails because the name exists, and the loop moves on to 2.
  EXPECT_EQ(recorder.created, (std::vector<std::string>{other / temp_name("settings.json", 1),
                                                         other / temp_name("settings.json", 2)}));
  EXPECT_EQ(testing::read_file(other / temp_name("settings.json", 1)), "leftover");
  EXPECT_EQ(testing::read_file(other / "settings.json"), "new");
  // The foreign leftover stays untouched, while the writer's own file with number 2 has become
  // settings.json.
  EXPECT_EQ(names_in(other.path()), (std::set<std::string>{"settings.json", temp_name("settings.json", 1)}));
}

TEST(AtomicWrite, ReplacesAndCreatesParents) {
  testing::TempDir dir;
  testing::write_file(dir / "f.json", "old");
  ASSERT_TRUE(write_file_atomically(dir / "f.json", "new").has_value());
  EXPECT_EQ(testing::read_file(dir / "f.json"), "new");
  // Neither "a" nor "a/b" exists yet, so more than one level has to be created.
  ASSERT_TRUE(write_file_atomically(dir / "a/b/c.json", "deep").has_value());
  EXPECT_EQ(testing::read_file(dir / "a/b/c.json"), "deep");
  EXPECT_EQ(names_in(dir / "a/b"), (std::set<std::string>{"c.json"}));
}

TEST(AtomicWrite, ConcurrentWritersEachReplaceTheWhole) {
  testing::TempDir dir;
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop changes it while the threads run; dir is shared by
    // reference and outlives them thanks to the joins below.
    writers.emplace_back([&, t] {
      // Each writer fills its content with a single letter, so a mixture of two writes would be
      // visible.
      std::string content(64 * 1024, static_cast<char>('a' + t));
      for (int i = 0; i < 20; ++i) EXPECT_TRUE(write_file_atomically(dir / "shared.json", content).has_value());
    });
  }
  for (auto& w : writers) w.join();
  std::string last = testing::read_file(dir / "shared.json");
  ASSERT_EQ(last.size(), 64u * 1024);
  // Any writer may have come last, but the file must consist of one letter throughout: the first
  // one, whichever it is.
  EXPECT_EQ(last.find_first_not_of(last[0]), std::string::npos);
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"shared.json"}));
}

TEST(AtomicWrite, RefusalsAndFailures) {
  testing::TempDir dir;
  EXPECT_EQ(write_file_atomically("/", "x").error().message, "Path \"/\" has no parent directory");
  // The parent is created before the name is checked.
  EXPECT_EQ(write_file_atomically(dir / "made/..", "x").error().message,
            "Path \"" + (dir / "made/..") + "\" has no valid file name");
  // The refused write above still created the parent of "made/..".
  EXPECT_TRUE(std::filesystem::is_directory(dir / "made"));
  // A plain file where a folder is needed makes the creation of the parent fail.
  testing::write_file(dir / "plain", "");
  EXPECT_EQ(write_file_atomically(dir / "plain/x.json", "x").error().message,
            "Failed to create parent directory \"" + (dir / "plain") +
                "\": Cannot create a file when that file already exists. (os error 183)");

  testing::write_file(dir / "t.json", "old");
  struct Case {
    platform::FsCall call;
    uint32_t code;
    std::string prefix;
  };
  // The cases follow the order of the steps in write_file_atomically. The folder flush must stay
  // last: it leaves "new" in t.json, and a case after it would no longer find "old".
  const Case cases[] = {
      {platform::FsCall::kCreateNewFile, 5, "Failed to create temporary file \""},
      {platform::FsCall::kWrite, 112, "Failed to write temporary file \""},
      {platform::FsCall::kSyncFile, 1117, "Failed to flush temporary file \""},
      {platform::FsCall::kRename, 5, "Failed to atomically replace \"" + (dir / "t.json") + "\" with \""},
      {platform::FsCall::kSyncDir, 1117, "Failed to atomically replace \""},
  };
  for (const Case& c : cases) {
    // A fresh faulty file system for each case keeps an earlier failure from affecting the next
    // one.
    platform::FaultyFileSystem faulty(platform::real_fs());
    faulty.fail_call(c.call, 1, c.code);
    platform::ScopedFileSystem scope(faulty);
    auto r = write_file_atomically(dir / "t.json", "new");
    ASSERT_FALSE(r.has_value());
    // rfind with position 0 tests only the start of the message; the rest holds a temporary name
    // with a changing number.
    EXPECT_EQ(r.error().message.rfind(c.prefix, 0), 0u) << r.error().message;
    if (c.call == platform::FsCall::kSyncDir) continue;  // the rename itself went through
    EXPECT_EQ(testing::read_file(dir / "t.json"), "old") << r.error().message;
    // "made" and "plain" remain from the checks above; a temporary file would be an extra name.
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"made", "plain", "t.json"})) << r.error().message;
  }
  platform::FaultyFileSystem faulty(platform::real_fs());
  faulty.fail_call(platform::FsCall::kRename, 1, 5);
  platform::ScopedFileSystem scope(faulty);
  std::string text = write_file_atomically(dir / "t.json", "new").error().message;
  // The last 32 characters are the whole system text. A failed rename reports code 5 in the form
  // 0x80070005, unlike the "(os error 183)" form above.
  EXPECT_EQ(text.substr(text.size() - 32), ": Access is denied. (0x80070005)");
}

TEST(AtomicFileWriterTest, WritesPiecesThenClaimsAFreeNameOrLeavesNothing) {
  testing::TempDir dir;
  testing::write_file(dir / "taken.txt", "old");
  auto writer = AtomicFileWriter::create(dir.path(), "upload");
  ASSERT_TRUE(writer);
  // Only the start is compared, because the process id and the counter value that follow vary.
  EXPECT_TRUE(writer->temp_path().starts_with(dir / ".upload."));
  ASSERT_TRUE(writer->write("new "));
  ASSERT_TRUE(writer->write("content"));
  ASSERT_TRUE(writer->flush());
  // A taken name is never replaced; the temporary file stays for the next try.
  auto taken = writer->commit_no_replace(dir / "taken.txt");
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().code, platform::win32::kAlreadyExists);
  EXPECT_EQ(testing::read_file(dir / "taken.txt"), "old");
  // The same writer commits again without a new flush, since the refused rename left its temporary
  // file complete.
  ASSERT_TRUE(writer->commit_no_replace(dir / "free.txt"));
  EXPECT_EQ(testing::read_file(dir / "free.txt"), "new content");
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"free.txt", "taken.txt"}));

  // Dropped before a commit: the temporary file goes.
  {
    // The inner block ends the writer's life without a commit, so its destructor has to remove the
    // partial file.
    auto dropped = AtomicFileWriter::create(dir.path(), "upload");
    ASSERT_TRUE(dropped);
    ASSERT_TRUE(dropped->write("partial"));
  }
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"free.txt", "taken.txt"}));
}

}  // namespace
}  // namespace nolvo::file_operations
