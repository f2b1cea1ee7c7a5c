// Renaming partial video downloads.

#include <sys/stat.h>

#include <atomic>
#include <map>

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "platform/forwarding_fs.hpp"
#include "runtime/runtime.hpp"
#include "src/extensions/misc.hpp"
#include "testing/temp_dir.hpp"

namespace nolvo::extensions {
namespace {

// Cuts the waits to 1 ms but keeps ten attempts, which the failure counts below rely on.
const PartFileTiming kFast{std::chrono::milliseconds(1), std::chrono::milliseconds(1), 10};

Result<uint32_t> rename_in(const std::string& directory, const PartFileTiming& timing = kFast) {
  return runtime::runtime().block_on(rename_part_files_to_ts(directory, timing));
}

bool exists(const std::string& path) {
  struct stat st;
  // lstat does not follow links and goes straight to the system, so an installed FlakyRenames has
  // no part in the answer.
  return ::lstat(path.c_str(), &st) == 0;
}

// Fails the first `failures` renames of each source with "access denied".
class FlakyRenames : public platform::ForwardingFileSystem {
 public:
  FlakyRenames(int failures) : ForwardingFileSystem(platform::real_fs()), failures_(failures) {}
  platform::SysResult<void> rename(std::string_view from, std::string_view to, platform::RenameMode mode) override {
    // Attempts are counted per source path, and the count rises before the comparison: with 3
    // failures, calls 1 to 3 fail and the fourth reaches the real rename.
    if (++attempts_[std::string(from)] <= failures_) return platform::sys_fail(platform::win32::kAccessDenied);
    return ForwardingFileSystem::rename(from, to, mode);
  }

 private:
  int failures_;
  std::map<std::string, int> attempts_;
};

TEST(PartFiles, RenamesCandidatesOnly) {
  testing::TempDir dir;
  // Together with the folder made below, three entries qualify: "clip", the bare suffix and "x".
  // "clip.ts" is taken beforehand, which forces "clip (1).ts", and the upper-case name must stay
  // as it is.
  for (const char* name : {"clip.mp4.part", "clip.ts", "a.MP4.PART", "a.part", "a.mp4", ".mp4.part"}) {
    testing::write_file(dir / name, "x");
  }
  ::mkdir((dir / "x.mp4.part").c_str(), 0755);
  EXPECT_EQ(rename_in(dir.path()).value(), 3u);
  for (const char* name : {"clip (1).ts", "clip.ts", ".ts", "x.ts", "a.MP4.PART", "a.part", "a.mp4"}) {
    EXPECT_TRUE(exists(dir / name)) << name;
  }
  EXPECT_TRUE(S_ISDIR([&] { struct stat st; ::stat((dir / "x.ts").c_str(), &st); return st.st_mode; }()));
  EXPECT_FALSE(exists(dir / "clip.mp4.part"));

  testing::TempDir empty;
  EXPECT_EQ(rename_in(empty.path()).value(), 0u);
  EXPECT_EQ(rename_in(dir / "none").error().message, "Directory does not exist: " + (dir / "none"));
  auto file = rename_in(dir / "a.mp4");
  ASSERT_FALSE(file);
  EXPECT_TRUE(file.error().message.starts_with("Failed to read directory: ")) << file.error().message;
}

TEST(PartFiles, RetriesFailingRenames) {
  testing::TempDir dir;
  testing::write_file(dir / "v.mp4.part", "x");
  {
    // Declared before the scope object, so it is destroyed after it and stays valid for as long as
    // it is installed.
    FlakyRenames flaky(3);
    platform::ScopedFileSystem scoped(flaky);
    EXPECT_EQ(rename_in(dir.path()).value(), 1u) << "counted after three failures";
  }
  EXPECT_TRUE(exists(dir / "v.ts"));

  testing::write_file(dir / "w.mp4.part", "x");
  std::vector<std::string> warnings;
  // Retries are logged at info level, so this keeps only the final warning, one per entry rather
  // than one per attempt.
  log::set_sink([&](const log::Record& r) {
    if (r.level == log::Level::Warn) warnings.emplace_back(r.message);
  });
  {
    // Equal to kFast.attempts, so even the last allowed attempt fails; with 9 the tenth would
    // succeed.
    FlakyRenames flaky(10);
    platform::ScopedFileSystem scoped(flaky);
    EXPECT_EQ(rename_in(dir.path()).value(), 0u) << "all ten attempts failed";
  }
  // The sink refers to the local vector, so it is removed before that vector goes out of scope.
  log::set_sink(nullptr);
  EXPECT_TRUE(exists(dir / "w.mp4.part"));
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], "Failed to rename " + (dir / "w.mp4.part") + " after 10 attempts: Access is denied. (os error 5)");
}

}  // namespace
}  // namespace nolvo::extensions
