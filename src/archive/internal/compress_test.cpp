/*
 * Runs the packer on real temporary folders and checks the result in two ways:
 * parse_central_directory reads the raw ZIP fields, and the zipinfo and unzip commands, which must
 * be installed, act as independent readers. Most tests go through compress_to_zip; the size-limit
 * test calls write_zip_entries directly because only that function accepts a lower limit. Failure
 * tests also look at the destination, since a refused or cancelled job must leave no archive
 * there. Names that depend on listing order are sorted before they are compared.
 */
#include "src/archive/internal/compress.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/faulty_fs.hpp"
#include "testing/temp_dir.hpp"

namespace nolvo::archive {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using nolvo::testing::TempDir;
using nolvo::testing::write_file;

// The callback holds a pointer to this object, so the object must stay in place and outlive the
// job that uses it.
struct Progress {
  std::vector<uint32_t> percents;
  std::vector<std::string> details;
  CompressProgress callback() {
    return [this](uint32_t percent, std::string_view detail) {
      percents.push_back(percent);
      // The name arrives as a view, so it is copied into a string of its own to outlast the call.
      details.emplace_back(detail);
    };
  }
};

// Output and exit status of a shell command.
std::pair<std::string, int> run(const std::string& command) {
  std::string out;
  // In a chain joined with && the added redirection applies to the last command only, so error
  // text from earlier ones is not captured.
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  // pclose waits for the command and returns a wait status, from which WEXITSTATUS takes the exit
  // code.
  int status = ::pclose(pipe);
  return {out, WEXITSTATUS(status)};
}

std::vector<std::string> folder_items(const std::string& dir) {
  std::vector<std::string> items;
  for (const auto& e : std::filesystem::directory_iterator(dir)) items.push_back(e.path().filename().string());
  // directory_iterator promises no order, so sorting makes the result comparable.
  std::sort(items.begin(), items.end());
  return items;
}

// ZIP numbers are little-endian: the bytes 50 4B read as 0x4B50. Going through unsigned char keeps
// a byte of 0x80 or more from turning negative and setting the upper bits.
uint16_t u16(const std::string& b, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}
// The low half comes first: "PK\x01\x02" gives 0x4B50 | 0x0201 << 16 = 0x02014B50, the signature
// checked for each central record below.
uint32_t u32(const std::string& b, size_t at) { return u16(b, at) | static_cast<uint32_t>(u16(b, at + 2)) << 16; }

// One central-directory record, as far as these tests look at it.
struct CentralEntry {
  std::string name;
  uint16_t flags = 0;
  uint16_t method = 0;
  uint16_t dos_time = 0;
  uint16_t dos_date = 0;
  uint32_t external = 0;
  uint16_t version_needed = 0;     // central record
  uint16_t local_version_needed = 0;
  uint32_t compressed = 0;
  uint32_t size = 0;
  uint32_t local_compressed = 0;
  uint32_t local_size = 0;
  bool zip64_extra = false;        // in the central or the local header
  bool zip64_end_record = false;
};

// Starts from the end record, walks the central records it points to, and follows each one to its
// local header so that both copies of the sizes can be compared. It expects a well-formed archive;
// offsets are not checked against the length of the string.
std::vector<CentralEntry> parse_central_directory(const std::string& zip) {
  // Searched from the back because the end record closes the file, while the same four bytes could
  // turn up earlier in compressed data.
  size_t end = zip.rfind(std::string("PK\x05\x06", 4));
  EXPECT_NE(end, std::string::npos);
  // In the end record, offset 10 holds the total number of entries and offset 16 the position of
  // the first central record.
  uint16_t count = u16(zip, end + 10);
  size_t at = u32(zip, end + 16);
  bool zip64_end = zip.find(std::string("PK\x06\x06", 4)) != std::string::npos;
  std::vector<CentralEntry> entries;
  for (uint16_t i = 0; i < count; ++i) {
    EXPECT_EQ(u32(zip, at), 0x02014b50u);
    CentralEntry e;
    e.version_needed = u16(zip, at + 6);
    e.flags = u16(zip, at + 8);
    e.compressed = u32(zip, at + 20);
    e.size = u32(zip, at + 24);
    e.method = u16(zip, at + 10);
    e.dos_time = u16(zip, at + 12);
    e.dos_date = u16(zip, at + 14);
    // Three variable parts follow the 46 fixed bytes of a central record: name, extra field and
    // comment.
    uint16_t name_len = u16(zip, at + 28), extra_len = u16(zip, at + 30), comment_len = u16(zip, at + 32);
    e.external = u32(zip, at + 38);
    size_t local = u32(zip, at + 42);
    e.name = zip.substr(at + 46, name_len);
    // An extra field is a run of blocks, each with a two-byte id, a two-byte length and that many
    // bytes of data. Id 0x0001 is the ZIP64 block; the bound p + 4 keeps the header of each block
    // inside the field.
    auto has_zip64 = [&](size_t extra, size_t len) {
      for (size_t p = extra; p + 4 <= extra + len; p += 4 + u16(zip, p + 2)) {
        if (u16(zip, p) == 0x0001) return true;
      }
      return false;
    };
    e.local_version_needed = u16(zip, local + 4);
    e.local_compressed = u32(zip, local + 18);
    e.local_size = u32(zip, local + 22);
    // A local header has 30 fixed bytes, then the name, whose length is at offset 26, then the
    // extra field, whose length is at offset 28.
    size_t local_extra = local + 30 + u16(zip, local + 26);
    e.zip64_extra = has_zip64(at + 46 + name_len, extra_len) || has_zip64(local_extra, u16(zip, local + 28));
    e.zip64_end_record = zip64_end;
    entries.push_back(e);
    // For "Photos/" with no extra field and no comment the step is 46 + 7 = 53 bytes.
    at += 46 + name_len + extra_len + comment_len;
  }
  return entries;
}

TEST(CompressTest, FolderGivesEntriesInOrderWithOneUtcTimeAndLevelSix) {
  TempDir tmp;
  write_file(tmp / "Photos/a.jpg", std::string(5000, 'x') + "jpeg data");
  ASSERT_EQ(::mkdir((tmp / "Photos/empty").c_str(), 0755), 0);
  Progress progress;
  // The writer reads the clock once somewhere between these two readings, so they bracket the
  // stamp.
  std::time_t before = std::time(nullptr);
  // The folder "out" does not exist yet; compress_to_zip has to create it.
  auto result = compress_to_zip({{tmp / "Photos"}, tmp / "out/Photos.zip"}, progress.callback(), nullptr);
  std::time_t after = std::time(nullptr);
  ASSERT_TRUE(result) << result.error().message;

  std::vector<CentralEntry> entries = parse_central_directory(nolvo::testing::read_file(tmp / "out/Photos.zip"));
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].name, "Photos/");
  // The two items come in listing order.
  std::vector<std::string> rest{entries[1].name, entries[2].name};
  std::sort(rest.begin(), rest.end());
  EXPECT_THAT(rest, ElementsAre("Photos/a.jpg", "Photos/empty/"));
  // Each call comes before its entry is written, so 100 is reported while the last entry is still
  // to be done.
  EXPECT_THAT(progress.percents, ElementsAre(33, 66, 100));
  EXPECT_EQ(progress.details, (std::vector<std::string>{entries[0].name, entries[1].name, entries[2].name}));

  // The start time in UTC, to the two seconds of MS-DOS time.
  auto dos = [](std::time_t t) {
    std::tm tm{};
    gmtime_r(&t, &tm);
    return std::pair<uint16_t, uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2),
                                         ((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
  };
  for (const CentralEntry& e : entries) {
    SCOPED_TRACE(e.name);
    EXPECT_EQ(e.dos_time, entries[0].dos_time);
    EXPECT_EQ(e.dos_date, entries[0].dos_date);
    EXPECT_FALSE(e.zip64_extra);
    EXPECT_FALSE(e.zip64_end_record);
  }
  auto stamp = std::pair<uint16_t, uint16_t>(entries[0].dos_time, entries[0].dos_date);
  // The clock may tick over to the next two-second step during the job, so either bracket is
  // accepted.
  EXPECT_TRUE(stamp == dos(before) || stamp == dos(after));
  // Looked up by name because the file may come before or after the empty folder.
  auto file = std::find_if(entries.begin(), entries.end(), [](auto& e) { return e.name == "Photos/a.jpg"; });
  // Method 8 is deflate.
  EXPECT_EQ(file->method, 8);
  EXPECT_EQ(file->flags & 0x6, 0);  // deflate "normal": levels 3 to 7

  auto [info, info_status] = run("zipinfo -v '" + (tmp / "out/Photos.zip") + "'");
  EXPECT_EQ(info_status, 0) << info;
  EXPECT_THAT(info, HasSubstr("compression sub-type (deflation):               normal"));
  EXPECT_THAT(info, ::testing::Not(HasSubstr("Zip64")));
  auto [test, test_status] = run("unzip -t '" + (tmp / "out/Photos.zip") + "'");
  EXPECT_EQ(test_status, 0) << test;
  EXPECT_THAT(test, HasSubstr("No errors detected"));
}

TEST(CompressTest, ContentsSurviveUnzip) {
  TempDir tmp;
  std::string big;
  // The largest product, 199999 * 7919 = 1583792081, still fits an int. The text comes to about 2
  // MB, which is below kParallelFileLimit, so this file is deflated ahead.
  for (int i = 0; i < 200000; ++i) big += std::to_string(i * 7919) + ",";
  write_file(tmp / "src/big.txt", big);
  write_file(tmp / "src/sub/small.txt", "small");
  // An empty file must also survive: read_small_file gives it a one-byte buffer and its first read
  // already reports the end.
  write_file(tmp / "notes.txt", "");
  auto result = compress_to_zip({{tmp / "src", tmp / "notes.txt"}, tmp / "a.zip"}, nullptr, nullptr);
  ASSERT_TRUE(result) << result.error().message;
  auto [out, status] = run("cd '" + tmp.path() + "' && mkdir x && cd x && unzip -q ../a.zip");
  ASSERT_EQ(status, 0) << out;
  EXPECT_EQ(nolvo::testing::read_file(tmp / "x/src/big.txt"), big);
  EXPECT_EQ(nolvo::testing::read_file(tmp / "x/src/sub/small.txt"), "small");
  EXPECT_EQ(nolvo::testing::read_file(tmp / "x/notes.txt"), "");
}

// Sources are read and the archive written through the file system in force.
TEST(CompressTest, FilesGoThroughTheFileSystemInForce) {
  TempDir tmp;
  write_file(tmp / "src/a.txt", "a");
  platform::FaultyFileSystem faulty(platform::real_fs());
  platform::ScopedFileSystem scoped(faulty);
  // The file is opened twice: deflate_batch swallows the first failure and leaves the slot empty,
  // then copy_file_into opens it again and returns the error. The injected failure must therefore
  // hold for both calls.
  faulty.fail_path(platform::FsCall::kOpenFile, tmp / "src/a.txt", platform::win32::kSharingViolation);
  auto unreadable = compress_to_zip({{tmp / "src"}, tmp / "a.zip"}, nullptr, nullptr);
  ASSERT_FALSE(unreadable);
  EXPECT_THAT(unreadable.error().message,
              ::testing::HasSubstr(platform::SysError{platform::win32::kSharingViolation}.to_string()));
  // The archive had already been opened when the source failed, so its absence shows that
  // compress_to_zip removed it.
  EXPECT_FALSE(std::filesystem::exists(tmp / "a.zip"));

  // This time the archive itself cannot be opened, so `created` stays false and there is nothing
  // to remove.
  faulty.fail_path(platform::FsCall::kOpenFile, tmp / "b.zip", platform::win32::kAccessDenied);
  auto unwritable = compress_to_zip({{tmp / "src"}, tmp / "b.zip"}, nullptr, nullptr);
  ASSERT_FALSE(unwritable);
  EXPECT_THAT(unwritable.error().message,
              ::testing::HasSubstr(platform::SysError{platform::win32::kAccessDenied}.to_string()));
}

TEST(CompressTest, RefusalsBeforeWriting) {
  TempDir tmp;
  write_file(tmp / "A/report.pdf", "a");
  write_file(tmp / "B/report.pdf", "b");
  write_file(tmp / "W/notes.txt", "n");
  struct Case {
    std::vector<std::string> sources;
    std::string destination;
    std::string error;  // prefix of the failure
  };
  // Selecting folder A twice plans "A/", "A/report.pdf", "A/", "A/report.pdf"; the first repeat is
  // the folder, so that is the name in the message. Two files from different folders clash because
  // only their last path part is kept.
  std::vector<Case> cases = {
      {{tmp / "A/report.pdf", tmp / "B/report.pdf"}, tmp / "out/1.zip",
       "Duplicate entry name in archive: report.pdf"},
      {{tmp / "A", tmp / "A"}, tmp / "out/2.zip", "Duplicate entry name in archive: A/"},
      {{tmp / "W"}, tmp / "W/W.zip", "__ARCHIVE_DESTINATION_INSIDE_SELECTED_FOLDER__"},
      {{tmp / "missing"}, tmp / "out/3.zip", "Failed to resolve path: "},
      {{}, tmp / "out/4.zip", "No sources to compress"},
      {{tmp / "W/notes.txt"}, "/", "Invalid destination path"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    auto result = compress_to_zip({c.sources, c.destination}, nullptr, nullptr);
    ASSERT_FALSE(result);
    EXPECT_THAT(result.error().message, StartsWith(c.error));
    // The root folder exists in any case, so its presence says nothing about the refused job.
    if (c.destination != "/") {
      EXPECT_FALSE(std::filesystem::exists(c.destination));
    }
  }
  EXPECT_THAT(folder_items(tmp / "W"), ElementsAre("notes.txt"));

  // A file inside the folder of the destination is fine.
  auto accepted = compress_to_zip({{tmp / "W/notes.txt"}, tmp / "W/W.zip"}, nullptr, nullptr);
  // The check for a destination inside a source applies to folders only; a plain file is refused
  // only if it is the archive path itself.
  ASSERT_TRUE(accepted) << accepted.error().message;
  EXPECT_EQ(run("unzip -t '" + (tmp / "W/W.zip") + "'").second, 0);
}

TEST(CompressTest, CancelLeavesNothingBehind) {
  TempDir tmp;
  write_file(tmp / "src/one.txt", "1");
  write_file(tmp / "src/two.bin", std::string(3 << 20, 'z'));
  ASSERT_EQ(::mkdir((tmp / "out").c_str(), 0755), 0);
  std::atomic<bool> cancel{false};
  int calls = 0;
  auto progress = [&](uint32_t, std::string_view) {
    // The first call is for "src/" and the second for its first file. Both files were deflated
    // ahead in the batch begun at "src/", so the flag is seen just before the prepared data would
    // be added, and no third call follows.
    if (++calls == 2) cancel = true;
  };
  auto result = compress_to_zip({{tmp / "src"}, tmp / "out/a.zip"}, progress, &cancel);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, kJobCancelled);
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(folder_items(tmp / "out").empty());
}

TEST(CompressTest, CancelDuringTheCopyOfOneLargeFile) {
  TempDir tmp;
  // At exactly 4194304 bytes the file is not above kParallelFileLimit, so it is deflated ahead,
  // and the flag set by the callback is seen by the test before add_deflated_entry.
  write_file(tmp / "big.bin", std::string(4 << 20, 'q'));
  ASSERT_EQ(::mkdir((tmp / "out").c_str(), 0755), 0);
  std::atomic<bool> cancel{false};
  std::vector<uint32_t> percents;
  // Set after the entry has started, so the copy itself sees it.
  auto progress = [&](uint32_t percent, std::string_view) {
    percents.push_back(percent);
    cancel = true;
  };
  auto result = compress_to_zip({{tmp / "big.bin"}, tmp / "out/a.zip"}, progress, &cancel);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, kJobCancelled);
  // A single entry reports 100 straight away: (0 * 100 + 100) / 1.
  EXPECT_THAT(percents, ElementsAre(100));
  EXPECT_TRUE(folder_items(tmp / "out").empty());
}

TEST(CompressTest, FileOfFourGibibytesIsRefused) {
  TempDir tmp;
  ASSERT_EQ(::mkdir((tmp / "out").c_str(), 0755), 0);
  write_file(tmp / "huge.bin", "");
  // Only the length matters: the size is compared with the limit before any data is read, so the
  // test is quick and needs little disk space.
  ASSERT_EQ(::truncate((tmp / "huge.bin").c_str(), 4294967295LL), 0);  // sparse
  auto result = compress_to_zip({{tmp / "huge.bin"}, tmp / "out/a.zip"}, nullptr, nullptr);
  ASSERT_FALSE(result);
  EXPECT_THAT(result.error().message, StartsWith("Failed to write data: "));
  // The refusal comes after the archive was opened, so an empty folder proves the cleanup.
  EXPECT_TRUE(folder_items(tmp / "out").empty());
}

// An entry whose sizes fit in 32 bits is written in the plain form, however close to the limit;
// one that reaches it is refused. The limit of 4 GiB is lowered here so the data stays small.
TEST(CompressTest, EntriesJustBelowTheSizeLimitAreWrittenPlain) {
  TempDir tmp;
  constexpr uint64_t kLimit = 1 << 20;
  std::string text;
  // The numbers repeat after 977 lines, so this text deflates to far less than its own size.
  for (int i = 0; text.size() < kLimit; ++i) text += "line " + std::to_string(i % 977) + "\n";
  std::string noise;
  uint32_t x = 7;
  while (noise.size() < kLimit - 1) {
    // Unsigned arithmetic wraps by definition and the seed is fixed, so the noise is the same on
    // each run. The shift keeps the high bits, and the cast takes the lower eight of those.
    x = x * 1103515245 + 12345;
    noise += static_cast<char>(x >> 23);
  }
  write_file(tmp / "fits.txt", text.substr(0, kLimit - 1));
  write_file(tmp / "reaches.txt", text.substr(0, kLimit));
  write_file(tmp / "noise.bin", noise);  // fits, but its deflated form is larger than itself

  bool created = false;
  // One source under two names is allowed, as write_zip_entries compares no names. The limit
  // applies to each entry, not to their sum, so two entries of 1048575 bytes both pass.
  auto fits = write_zip_entries(tmp / "fits.zip", {{tmp / "fits.txt", "fits.txt"}, {tmp / "fits.txt", "again.txt"}},
                                2, created, nullptr, nullptr, kLimit);
  ASSERT_TRUE(fits) << fits.error().message;
  std::vector<CentralEntry> entries = parse_central_directory(nolvo::testing::read_file(tmp / "fits.zip"));
  ASSERT_EQ(entries.size(), 2u);
  for (const CentralEntry& e : entries) {
    SCOPED_TRACE(e.name);
    EXPECT_FALSE(e.zip64_extra);
    EXPECT_FALSE(e.zip64_end_record);
    // Version 20 means 2.0, enough for deflate and folders; ZIP64 would call for 45.
    EXPECT_EQ(e.version_needed, 20);
    EXPECT_EQ(e.local_version_needed, 20);
    EXPECT_EQ(e.size, kLimit - 1);
    EXPECT_EQ(e.local_size, e.size);
    // With no data descriptor, the local header itself must carry the final sizes.
    EXPECT_EQ(e.local_compressed, e.compressed);
    EXPECT_EQ(e.flags & 0x8, 0);  // no data descriptor
  }
  auto [test, status] = run("unzip -t '" + (tmp / "fits.zip") + "'");
  EXPECT_EQ(status, 0) << test;

  // reaches.txt is refused for its size of 1048576 before it is read. noise.bin, at 1048575 bytes,
  // passes that check, but its deflated form reaches the limit, so it is streamed and refused by
  // the writer.
  struct Case {
    std::string file;
  } refused[] = {{"reaches.txt"}, {"noise.bin"}};
  for (const Case& c : refused) {
    SCOPED_TRACE(c.file);
    // Called directly, write_zip_entries leaves its partial file behind; the second round simply
    // replaces it.
    auto result = write_zip_entries(tmp / "refused.zip", {{tmp / c.file, c.file}}, 1, created, nullptr, nullptr,
                                    kLimit);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "Failed to write data: 1048576 bytes or more need ZIP64, which is off");
  }
}

// The same at the real limit: 4,294,967,294 bytes of a sparse file. Deflating them takes about
// 20 seconds, so it runs only on request (--gtest_also_run_disabled_tests).
TEST(CompressTest, DISABLED_FileJustUnderFourGibibytesIsWrittenPlain) {
  TempDir tmp;
  write_file(tmp / "big.bin", "");
  ASSERT_EQ(::truncate((tmp / "big.bin").c_str(), 4294967294LL), 0);
  // Far above kParallelFileLimit, so the data goes through copy_file_into in pieces instead of
  // being held in memory.
  auto result = compress_to_zip({{tmp / "big.bin"}, tmp / "a.zip"}, nullptr, nullptr);
  ASSERT_TRUE(result) << result.error().message;
  std::vector<CentralEntry> entries = parse_central_directory(nolvo::testing::read_file(tmp / "a.zip"));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_FALSE(entries[0].zip64_extra);
  EXPECT_FALSE(entries[0].zip64_end_record);
  EXPECT_EQ(entries[0].version_needed, 20);
  EXPECT_EQ(entries[0].local_version_needed, 20);
  // The largest size the plain form can state, since 0xFFFFFFFF in a 32-bit size field is the
  // ZIP64 marker.
  EXPECT_EQ(entries[0].size, 4294967294u);
  EXPECT_EQ(entries[0].local_size, 4294967294u);
}

TEST(CompressTest, LinksToFoldersAreLinkEntriesLinksToFilesAreCopies) {
  TempDir tmp;
  write_file(tmp / "target/inner.txt", "inner");
  write_file(tmp / "src/file.txt", "data");
  ASSERT_EQ(::symlink("../target", (tmp / "src/to_dir").c_str()), 0);
  ASSERT_EQ(::symlink("file.txt", (tmp / "src/to_file").c_str()), 0);
  // The target does not exist, so following the link fails and it is stored as a link.
  ASSERT_EQ(::symlink("nowhere", (tmp / "src/broken").c_str()), 0);
  auto result = compress_to_zip({{tmp / "src"}, tmp / "a.zip"}, nullptr, nullptr);
  ASSERT_TRUE(result) << result.error().message;
  std::vector<std::string> names;
  for (const CentralEntry& e : parse_central_directory(nolvo::testing::read_file(tmp / "a.zip"))) {
    names.push_back(e.name);
    if (e.name == "src/to_dir" || e.name == "src/broken") {
      // The upper 16 bits hold the Unix mode: 0120000 for a symbolic link plus permissions 0777.
      EXPECT_EQ(e.external >> 16, 0120777u) << e.name;
    }
  }
  std::sort(names.begin(), names.end());
  EXPECT_THAT(names, ElementsAre("src/", "src/broken", "src/file.txt", "src/to_dir", "src/to_file"));
  auto [out, status] = run("cd '" + tmp.path() + "' && mkdir x && cd x && unzip -q ../a.zip");
  ASSERT_EQ(status, 0) << out;
  EXPECT_EQ(nolvo::testing::read_file(tmp / "x/src/to_file"), "data");
  // Only the stored text is compared; the target need not exist below "x".
  EXPECT_EQ(std::filesystem::read_symlink(tmp / "x/src/to_dir").string(), "../target");
}

TEST(CompressTest, NoFilesOrFoldersGiveAnEmptyArchive) {
  TempDir tmp;
  // A pipe stands for an item that is neither file nor folder; a plain blocking open for reading
  // would wait until a writer appeared.
  ASSERT_EQ(::mkfifo((tmp / "pipe").c_str(), 0644), 0);
  Progress progress;
  auto result = compress_to_zip({{tmp / "pipe"}, tmp / "a.zip"}, progress.callback(), nullptr);
  ASSERT_TRUE(result) << result.error().message;
  // With no entries the writing loop never runs, so nothing is reported, not even 100.
  EXPECT_TRUE(progress.percents.empty());
  EXPECT_TRUE(parse_central_directory(nolvo::testing::read_file(tmp / "a.zip")).empty());
  // An empty archive is just the end record, which is 22 bytes long without a comment.
  EXPECT_EQ(std::filesystem::file_size(tmp / "a.zip"), 22u);

  // Inside a folder such items are left out too.
  ASSERT_TRUE(std::filesystem::create_directory(tmp / "dir"));
  ASSERT_EQ(::mkfifo((tmp / "dir/pipe").c_str(), 0644), 0);
  ASSERT_TRUE(compress_to_zip({{tmp / "dir"}, tmp / "b.zip"}, nullptr, nullptr));
  std::vector<CentralEntry> entries = parse_central_directory(nolvo::testing::read_file(tmp / "b.zip"));
  // The folder keeps its own entry although the only item in it was left out.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "dir/");
}

}  // namespace
}  // namespace nolvo::archive
