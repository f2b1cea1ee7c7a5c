/*
 * Checks ZIP extraction against the real disk: archives are made in a temporary folder with zip,
 * 7z or libzip, extracted, and the resulting tree is compared with the expected one. Faults,
 * cancellation and items that appear midway come from wrappers around the real file system,
 * installed for a scope; those that aim at one entry recognise it by passing the temporary file's
 * name through entry_target. Many failure cases look at both the error text and what is left in
 * the destination. The threaded cases repeat one extraction with 0, 1 and 4 writers and compare it
 * with a run without threads. Copying, conflict listing and archive path checks are also tested
 * directly.
 */
#include "src/archive/extract.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <zip.h>

#include "platform/faulty_fs.hpp"
#include "platform/forwarding_fs.hpp"
#include "platform/fs.hpp"
#include "src/archive/internal/compress.hpp"
#include "src/archive/zip_fixture.hpp"
#include "src/file_operations/partial_file.hpp"
#include "testing/event_recorder.hpp"
#include "testing/killed_child.hpp"
#include "testing/temp_dir.hpp"

namespace nolvo::archive {
namespace {

namespace fsys = std::filesystem;
namespace pf = nolvo::platform;

// Runs `zip` in `dir` with `args` (names relative to `dir`).
void zip_in(const std::string& dir, const std::string& args) {
  // The names are resolved after the cd, so "../x.zip" lands beside `dir`. `args` reaches the
  // shell unquoted, which lets callers pass options such as -r, -0 or -P. An archive that exists
  // already is added to, and several tests build theirs in two steps that way.
  std::string cmd = "cd '" + dir + "' && zip -q " + args + " >/dev/null";
  // ASSERT leaves this helper only: the calling test goes on and fails later at the archive that
  // was not made.
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

// Every path below `root` with its kind and, for files, content: a picture of the disk.
std::vector<std::string> disk_snapshot(const std::string& root) {
  // Gives lines such as "D docs" and "F docs/c.txt gamma". Comparing two such lists shows a
  // changed content as well as an added or missing item.
  std::vector<std::string> out;
  for (auto it = fsys::recursive_directory_iterator(root); it != fsys::recursive_directory_iterator(); ++it) {
    std::string rel = fsys::relative(it->path(), root).string();
    // Tested first because is_directory() follows a link: a link to a folder would otherwise be
    // listed as a folder.
    if (it->is_symlink()) {
      out.push_back("L " + rel + " -> " + fsys::read_symlink(it->path()).string());
      it.disable_recursion_pending();
    } else if (it->is_directory()) {
      out.push_back("D " + rel);
    } else {
      out.push_back("F " + rel + " " + nolvo::testing::read_file(it->path()));
    }
  }
  // Directory iteration has no fixed order. Sorted, two snapshots can be compared, and the kind
  // letter puts folders before files in the expected lists.
  std::sort(out.begin(), out.end());
  return out;
}

// Progress updates a context received, with its own cancel flag.
struct ExtractProgress {
  std::vector<std::pair<uint32_t, std::string>> updates;
  // The callback holds `this`, so an ExtractProgress has to stay where it was built: a copy would
  // still append to the updates of the first object.
  ArchiveJobContext context{std::make_shared<std::atomic<bool>>(false),
                            [this](uint32_t percent, std::string_view detail) {
                              // Copied, since the name belongs to an entry list that is gone when
                              // the extraction returns.
                              updates.emplace_back(percent, std::string(detail));
                            }};
};

// src/ with a.txt, b.txt, docs/c.txt packed as src.zip in the temp folder (four entries).
std::string four_entry_archive(const nolvo::testing::TempDir& tmp) {
  nolvo::testing::write_file(tmp / "src/a.txt", "alpha");
  nolvo::testing::write_file(tmp / "src/b.txt", "beta");
  nolvo::testing::write_file(tmp / "src/docs/c.txt", "gamma");
  // Naming the items one by one fixes the archive order, and -r adds an entry for the folder
  // itself: a.txt, b.txt, docs, docs/c.txt. Progress lists and "the second file" in later tests
  // count on this order.
  zip_in(tmp / "src", "-r ../src.zip a.txt b.txt docs");
  return tmp / "src.zip";
}

TEST(CopyWithCancellation, CopiesInChunksAndNamesFailures) {
  // Two full chunks and a rest of 10 bytes, so the writes must be 262144, 262144 and 10 bytes
  // long. The read after them returns 0 and ends the copy.
  std::string data(kCopyChunkSize * 2 + 10, 'x');
  size_t pos = 0;
  auto reader = [&](std::span<char> buf) -> Result<size_t> {
    size_t n = std::min(buf.size(), data.size() - pos);
    std::copy_n(data.data() + pos, n, buf.data());
    pos += n;
    return n;
  };
  std::string out;
  std::vector<size_t> writes;
  auto writer = [&](std::string_view bytes) -> Result<void> {
    writes.push_back(bytes.size());
    out.append(bytes);
    return {};
  };
  ASSERT_TRUE(copy_with_cancellation(reader, writer, nullptr));
  EXPECT_EQ(out, data);
  EXPECT_EQ(writes, (std::vector<size_t>{kCopyChunkSize, kCopyChunkSize, 10}));

  auto bad_read = [](std::span<char>) -> Result<size_t> { return fail("disk gone"); };
  auto bad_write = [](std::string_view) -> Result<void> { return fail("disk full"); };
  EXPECT_EQ(copy_with_cancellation(bad_read, writer, nullptr).error().message, "Failed to read data: disk gone");
  // The first copy used up the data. Without going back to the start the reader would return 0 and
  // the failing writer would never be called.
  pos = 0;
  EXPECT_EQ(copy_with_cancellation(reader, bad_write, nullptr).error().message, "Failed to write data: disk full");

  // The flag is tested before every read: set during the first write, nothing more is read.
  std::atomic<bool> cancel{false};
  pos = 0;
  writes.clear();
  auto cancelling_writer = [&](std::string_view bytes) -> Result<void> {
    writes.push_back(bytes.size());
    cancel = true;
    return {};
  };
  // The chunk read before the flag was set is still written. The next round tests the flag before
  // reading, hence one write and a read position of exactly one chunk.
  EXPECT_EQ(copy_with_cancellation(reader, cancelling_writer, &cancel).error().message, kJobCancelled);
  EXPECT_EQ(writes.size(), 1u);
  EXPECT_EQ(pos, kCopyChunkSize);
}

TEST(ExtractZipArchive, FourEntriesReportEachBeforeWriting) {
  nolvo::testing::TempDir tmp;
  std::string archive = four_entry_archive(tmp);
  ExtractProgress progress;
  ExtractOptions options;
  options.context = &progress.context;
  // Neither "out" nor "out/deep" exists yet: the missing parents of the destination are made as
  // well.
  ASSERT_TRUE(extract_zip_archive(archive, tmp / "out/deep", options));
  EXPECT_EQ(nolvo::testing::read_file(tmp / "out/deep/a.txt"), "alpha");
  EXPECT_EQ(nolvo::testing::read_file(tmp / "out/deep/docs/c.txt"), "gamma");
  // The percentage counts the entry being reported: position 0 of 4 gives (0 * 100 + 100) / 4 =
  // 25, the last one 400 / 4 = 100. The folder entry is reported like a file.
  std::vector<std::pair<uint32_t, std::string>> expected{
      {25, "a.txt"}, {50, "b.txt"}, {75, "docs"}, {100, "docs/c.txt"}};
  EXPECT_EQ(progress.updates, expected);
}

TEST(ExtractZipArchive, EmptyArchiveCreatesTheDestinationOnly) {
  nolvo::testing::TempDir tmp;
  // The smallest valid archive: an end-of-central-directory record alone.
  nolvo::testing::write_file(tmp / "empty.zip", std::string("PK\x05\x06", 4) + std::string(18, '\0'));
  ExtractProgress progress;
  ExtractOptions options;
  options.context = &progress.context;
  // No entries means no bytes needed, so the free space is not asked for. The destination is made
  // before the entry loop, which then returns at once.
  auto done = extract_zip_archive(tmp / "empty.zip", tmp / "out", options);
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_TRUE(fsys::is_directory(tmp / "out"));
  EXPECT_TRUE(progress.updates.empty());
}

TEST(ExtractZipArchive, PasswordsMissingWrongAndUnneeded) {
  nolvo::testing::TempDir tmp;
  nolvo::testing::write_file(tmp / "src/a.txt", "plain");
  nolvo::testing::write_file(tmp / "src/b.txt", std::string(5000, 's'));
  zip_in(tmp / "src", "../mixed.zip a.txt");
  // A second run adds to the same archive, so a.txt stays unencrypted and b.txt after it needs the
  // password. One archive thus holds both kinds.
  zip_in(tmp / "src", "-P secret ../mixed.zip b.txt");
  std::string archive = tmp / "mixed.zip";

  ExtractOptions none;
  // a.txt comes first and needs no password, so there is already output to undo when b.txt fails.
  auto missing = extract_zip_archive(archive, tmp / "out1/x", none);
  ASSERT_FALSE(missing);
  // rfind with position 0 matches only at the start: this is a prefix test, as the rest of the
  // message comes from further down.
  EXPECT_EQ(missing.error().message.rfind("Failed to read zip entry: ", 0), 0u) << missing.error().message;
  EXPECT_NE(missing.error().message.find("Password required to decrypt file"), std::string::npos);
  EXPECT_FALSE(fsys::exists(tmp / "out1"));  // a.txt and both folders are gone again

  ExtractOptions wrong;
  wrong.password = "guess";
  auto refused = extract_zip_archive(archive, tmp / "out2", wrong);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, kWrongPassword);
  EXPECT_FALSE(fsys::exists(tmp / "out2"));

  ExtractOptions right;
  right.password = "secret";
  ASSERT_TRUE(extract_zip_archive(archive, tmp / "out3", right));
  EXPECT_EQ(nolvo::testing::read_file(tmp / "out3/a.txt"), "plain");  // not encrypted: the password is unused
  EXPECT_EQ(nolvo::testing::read_file(tmp / "out3/b.txt"), std::string(5000, 's'));
}

TEST(ExtractZipArchive, ExistingItemsWithoutAndWithResolutions) {
  nolvo::testing::TempDir tmp;
  std::string archive = four_entry_archive(tmp);
  nolvo::testing::write_file(tmp / "out/b.txt", "old");
  nolvo::testing::write_file(tmp / "out/keep.txt", "mine");
  // Taken before the first attempt, so that the refusal can be shown to have changed nothing,
  // keep.txt included.
  std::vector<std::string> before = disk_snapshot(tmp / "out");

  // Without resolutions nothing is written, not even a.txt that comes before the clash.
  auto refused = extract_zip_archive(archive, tmp / "out", {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, kOutputAlreadyExists);
  EXPECT_EQ(disk_snapshot(tmp / "out"), before);

  // An empty map keeps both.
  ExtractOptions keep_both;
  // An engaged but empty map differs from no map: without one any clash refuses the whole archive
  // up front, with one each clash is settled by itself, here by keeping both.
  keep_both.resolutions.emplace();
  ASSERT_TRUE(extract_zip_archive(archive, tmp / "out", keep_both));
  EXPECT_EQ(nolvo::testing::read_file(tmp / "out/b.txt"), "old");
  EXPECT_EQ(nolvo::testing::read_file(tmp / "out/b (1).txt"), "beta");

  // Replace leaves the new file and no backup.
  ExtractOptions replace;
  replace.resolutions.emplace();
  // The keep-both run has put a.txt and docs/c.txt on disk as well, so now three files are in the
  // way and each needs its own choice. The key is made from the full output path, not from the
  // name in the archive.
  for (const char* name : {"a.txt", "b.txt", "docs/c.txt"}) {
    (*replace.resolutions)[file_operations::path_key(tmp / "out" + "/" + name)] = file_operations::ConflictChoice::kReplace;
  }
  ASSERT_TRUE(extract_zip_archive(archive, tmp / "out", replace));
  EXPECT_EQ(nolvo::testing::read_file(tmp / "out/b.txt"), "beta");
  std::vector<std::string> after = disk_snapshot(tmp / "out");
  // A replaced item is kept aside until the extraction has succeeded, so that a roll-back could
  // bring it back. Once it has succeeded no such backup may remain.
  for (const std::string& item : after) EXPECT_EQ(item.find(".nvx-replaced"), std::string::npos) << item;
}

TEST(ExtractZipArchive, FileSystemFailuresAreNamedAndUndone) {
  nolvo::testing::TempDir tmp;
  std::string plain = four_entry_archive(tmp);
  nolvo::testing::write_file(tmp / "src/secret.txt", "hidden");
  // Both entries are encrypted with the password the loop passes. The second write or close then
  // belongs to secret.txt, after a.txt has gone through.
  zip_in(tmp / "src", "-P pw ../locked.zip a.txt secret.txt");
  std::string locked = tmp / "locked.zip";
  // The call of kind `call` numbered `nth`, counted from 1, fails with `code`. Where nth is 2, the
  // first file has succeeded already and must be removed again.
  struct Case {
    const char* what;
    std::string archive;
    pf::FsCall call;
    uint64_t nth;
    uint32_t code;
    std::string error;
  } cases[] = {
      {"destination", plain, pf::FsCall::kCreateDir, 1, pf::win32::kAccessDenied,
       "Failed to create directory: Access is denied. (os error 5)"},
      {"canonical", plain, pf::FsCall::kCanonicalPath, 1, pf::win32::kAccessDenied,
       "Failed to resolve destination: Access is denied. (os error 5)"},
      {"create", plain, pf::FsCall::kCreateNewFile, 2, pf::win32::kAccessDenied,
       "Failed to create file: Access is denied. (os error 5)"},
      {"write", plain, pf::FsCall::kWrite, 2, pf::win32::kDiskFull,
       "Failed to write data: There is not enough space on the disk. (os error 112)"},
      // The right password was given: a full disk is no wrong password.
      {"write encrypted", locked, pf::FsCall::kWrite, 2, pf::win32::kDiskFull,
       "Failed to write data: There is not enough space on the disk. (os error 112)"},
      {"close encrypted", locked, pf::FsCall::kCloseFile, 2, pf::win32::kDiskFull,
       "Failed to write data: There is not enough space on the disk. (os error 112)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pf::FaultyFileSystem faulty(pf::real_fs());
    faulty.fail_call(c.call, c.nth, c.code);
    // Declared after `faulty`, so this scope, which refers to it, ends first in each round.
    pf::ScopedFileSystem scope(faulty);
    ExtractOptions options;
    // Given for the plain archive too, where it is not needed and changes nothing.
    options.password = "pw";
    auto done = extract_zip_archive(c.archive, tmp / "out/x", options);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message, c.error);
    // The destination is out/x, so the parent made on the way must be gone as well, not just the
    // folder asked for.
    EXPECT_FALSE(fsys::exists(tmp / "out"));
  }
}

TEST(ExtractZipArchive, EncryptedDataThatFailsToReadMeansAWrongPassword) {
  nolvo::testing::TempDir tmp;
  std::string path = tmp / "aes.zip";
  std::string data(100000, 'q');
  int code = 0;
  zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  ASSERT_NE(zip, nullptr);
  // The last argument 0 leaves the buffer with the caller. libzip reads it in zip_close, so `data`
  // must stay alive and unchanged until then.
  zip_source_t* source = zip_source_buffer(zip, data.data(), data.size(), 0);
  zip_int64_t index = zip_file_add(zip, "a.txt", source, 0);
  ASSERT_GE(index, 0);
  // Stored data keeps its full 100,000 bytes, which puts offset 5000 well inside the encrypted
  // content rather than in a header.
  ASSERT_EQ(zip_set_file_compression(zip, index, ZIP_CM_STORE, 0), 0);
  ASSERT_EQ(zip_file_set_encryption(zip, index, ZIP_EM_AES_256, "pw"), 0);
  ASSERT_EQ(zip_close(zip), 0);
  std::string bytes = nolvo::testing::read_file(path);
  bytes[5000] ^= 0x01;  // the authentication code no longer matches
  nolvo::testing::write_file(path, bytes);
  ExtractOptions options;
  // This is the right password. Damage to encrypted data cannot be told from a wrong password by
  // the reader, and the error expected below is the one for a wrong password.
  options.password = "pw";
  auto done = extract_zip_archive(path, tmp / "out", options);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message, kWrongPassword);
  EXPECT_FALSE(fsys::exists(tmp / "out"));
}

// A small archive that expands past the destination's free space is refused before anything is
// written; one that fits exactly is extracted.
TEST(ExtractZipArchive, EntriesLargerThanTheFreeSpaceAreRefusedUpFront) {
  nolvo::testing::TempDir tmp;
  nolvo::testing::write_file(tmp / "in/zeros.bin", std::string(300000, '\0'));
  nolvo::testing::write_file(tmp / "in/docs/more.bin", std::string(200000, '\0'));
  zip_in(tmp / "in", "-r ../big.zip zeros.bin docs");
  // The recorded sizes of the two files, 300000 + 200000. The entry for the docs folder adds
  // nothing.
  const uint64_t needed = 500000;
  // Zeros deflate to almost nothing. The archive has to be far smaller than its content, or the
  // test would not show that the recorded sizes are what counts.
  ASSERT_LT(fsys::file_size(tmp / "big.zip"), 10000u);

  // The two sides of the limit: 499,999 free bytes refuse the archive, exactly 500,000 accept it,
  // because the check is needed <= free.
  for (uint64_t free : {needed - 1, needed}) {
    SCOPED_TRACE(free);
    pf::FaultyFileSystem faulty(pf::real_fs());
    faulty.limit_free_space(free);
    pf::ScopedFileSystem scope(faulty);
    auto done = extract_zip_archive(tmp / "big.zip", tmp / "out/x", {});
    EXPECT_EQ(faulty.calls(pf::FsCall::kFreeSpace), 1u);
    if (free < needed) {
      ASSERT_FALSE(done);
      EXPECT_EQ(done.error().message, "Failed to write data: There is not enough space on the disk. (os error 112)");
      // No folder and no file was even attempted, which is stronger than finding nothing on disk:
      // a roll-back would leave the same picture.
      EXPECT_EQ(faulty.calls(pf::FsCall::kCreateDir), 0u);
      EXPECT_EQ(faulty.calls(pf::FsCall::kCreateNewFile), 0u);
      EXPECT_FALSE(fsys::exists(tmp / "out"));
    } else {
      ASSERT_TRUE(done) << done.error().message;
      EXPECT_EQ(fsys::file_size(tmp / "out/x/zeros.bin"), 300000u);
    }
  }
}

// An entry that holds more than it records passes the free-space check and is stopped while it
// is written.
TEST(ExtractZipArchive, EntryLargerThanRecordedIsStoppedWhileWritten) {
  nolvo::testing::TempDir tmp;
  nolvo::testing::write_file(tmp / "in/z.txt", std::string(100000, 'z'));
  // -0 stores the data, so the 100,000 bytes lie in the archive as they are and a changed size
  // field contradicts them directly.
  zip_in(tmp / "in", "-0 ../lies.zip z.txt");
  const std::string path = tmp / "lies.zip";
  // Record 16 bytes in place of 100,000 as the uncompressed size, in both headers.
  std::string bytes = nolvo::testing::read_file(path);
  const size_t central = bytes.find(std::string("PK\x01\x02", 4));
  ASSERT_NE(central, std::string::npos);
  // The uncompressed size is at offset 22 of a local header, which starts the file here, and at
  // offset 24 of a central record. It is a 4-byte little-endian field: 10 00 00 00 is 16.
  for (size_t at : {size_t{22}, central + 24}) bytes.replace(at, 4, std::string("\x10\x00\x00\x00", 4));
  nolvo::testing::write_file(path, bytes);
  pf::FaultyFileSystem faulty(pf::real_fs());
  // The free-space check sees the 16 recorded bytes, which fit into 1000, and lets the archive
  // pass. The failure below must therefore come from reading the entry.
  faulty.limit_free_space(1000);
  pf::ScopedFileSystem scope(faulty);
  auto done = extract_zip_archive(path, tmp / "out", {});
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message, "Failed to read data: Entry size does not match its header");
  EXPECT_FALSE(fsys::exists(tmp / "out"));
}

TEST(ExtractZipArchive, SevenZipAesArchives) {
  ASSERT_EQ(std::system("command -v 7z >/dev/null 2>&1"), 0) << "7z not found: run ./scripts/setup (p7zip-full)";
  nolvo::testing::TempDir tmp;
  std::string text;
  // The numbers run through 0 to 999 in a scattered order and then repeat, for example 0, 919,
  // 838. The text compresses but is still long enough to span several blocks of the cipher and of
  // the compressors.
  for (int i = 0; text.size() < 200000; ++i) text += "row " + std::to_string(i * 7919 % 1000) + "\n";
  nolvo::testing::write_file(tmp / "in/docs/report.txt", text);
  nolvo::testing::write_file(tmp / "in/tiny.txt", "t");
  for (std::string em : {"AES256", "AES128"}) {
    for (std::string mm : {"Copy", "Deflate", "BZip2"}) {
      SCOPED_TRACE(em + " " + mm);
      std::string zip = tmp / (em + "-" + mm + ".zip");
      // `/` binds tighter than `+`, so tmp / "in" is joined to a path first and the quotes go
      // around the whole of it.
      std::string cmd = "cd '" + tmp / "in" + "' && 7z a -tzip -mm=" + mm + " -ppw -mem=" + em + " '" + zip +
                        "' docs tiny.txt >/dev/null 2>&1";
      ASSERT_EQ(std::system(cmd.c_str()), 0);
      ExtractOptions options;
      options.password = "wrong";
      // The attempts share one output folder without resolutions. The right password can succeed
      // after this only if the refused attempt left nothing in the way.
      auto refused = extract_zip_archive(zip, tmp / "out", options);
      ASSERT_FALSE(refused);
      EXPECT_EQ(refused.error().message, kWrongPassword);
      EXPECT_FALSE(fsys::exists(tmp / "out"));

      options.password = "pw";
      auto done = extract_zip_archive(zip, tmp / "out", options);
      ASSERT_TRUE(done) << done.error().message;
      // EXPECT_TRUE on the comparison keeps 200,000 characters out of the failure message.
      EXPECT_TRUE(nolvo::testing::read_file(tmp / "out/docs/report.txt") == text);
      EXPECT_EQ(nolvo::testing::read_file(tmp / "out/tiny.txt"), "t");
      // The next archive holds the same names and would be refused if these files were still
      // there.
      fsys::remove_all(tmp / "out");
    }
  }
}

TEST(ExtractZipArchive, SameNameTwiceWithoutResolutionsRollsBack) {
  nolvo::testing::TempDir tmp;
  nolvo::testing::write_file(tmp / "one/a.txt", "first");
  zip_in(tmp / "one", "../twice.zip a.txt");
  // zip would update an entry of the same name, so add b.txt and rename it to a.txt.
  nolvo::testing::write_file(tmp / "two/b.txt", "second");
  zip_in(tmp / "two", "../twice.zip b.txt");
  // zipnote reads pairs of lines: "@ b.txt" picks the entry and "@=a.txt" gives its new name. The
  // archive then holds two entries called a.txt, "first" before "second".
  ASSERT_EQ(std::system(("printf '@ b.txt\\n@=a.txt\\n' | zipnote -w '" + tmp / "twice.zip" + "'").c_str()), 0);

  // The destination does not exist, so the conflict check up front finds nothing. The second a.txt
  // meets the first during the extraction itself, and the first has to be taken away again.
  auto refused = extract_zip_archive(tmp / "twice.zip", tmp / "out", {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, kOutputAlreadyExists);
  EXPECT_FALSE(fsys::exists(tmp / "out"));

  ExtractOptions keep_both;
  keep_both.resolutions.emplace();
  ASSERT_TRUE(extract_zip_archive(tmp / "twice.zip", tmp / "out", keep_both));
  // Archive order decides who keeps the name: the earlier entry stays a.txt and the later one gets
  // the number.
  EXPECT_EQ(nolvo::testing::read_file(tmp / "out/a.txt"), "first");
  EXPECT_EQ(nolvo::testing::read_file(tmp / "out/a (1).txt"), "second");
}

TEST(ExtractZipArchive, FilesInFoldersItMadeAreNotLookedUp) {
  nolvo::testing::TempDir tmp;
  // Forty files in one folder, so one look-up per file would already pass the limit of 20 checked
  // below.
  for (int i = 0; i < 40; ++i) nolvo::testing::write_file(tmp / ("in/d/f" + std::to_string(i)), "x");
  zip_in(tmp / "in", "-r ../many.zip d");
  platform::FaultyFileSystem faulty(platform::real_fs());
  platform::ScopedFileSystem scoped(faulty);
  ASSERT_TRUE(extract_zip_archive(tmp / "many.zip", tmp / "out", {}));
  EXPECT_LT(faulty.calls(platform::FsCall::kMetadata), 20u);  // per folder, not per file
  EXPECT_EQ(nolvo::testing::read_file(tmp / "out/d/f39"), "x");
}

TEST(ExtractZipArchive, LinkLeadingOutsideIsBlocked) {
  nolvo::testing::TempDir tmp;
  nolvo::testing::write_file(tmp / "src/docs/a.txt", "alpha");
  nolvo::testing::write_file(tmp / "src/top.txt", "top");
  // top.txt is named first and so precedes the blocked folder: there is something to roll back
  // when the block comes.
  zip_in(tmp / "src", "-r ../docs.zip top.txt docs");
  fsys::create_directories(tmp / "outside");
  fsys::create_directories(tmp / "dest");
  fsys::create_directory_symlink(tmp / "outside", tmp / "dest/docs");

  // The conflict check follows the link and takes docs for an existing folder to merge with. The
  // refusal therefore comes later, while the outputs are being prepared.
  auto blocked = extract_zip_archive(tmp / "docs.zip", tmp / "dest", {});
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().message, "Zip extraction blocked due to unsafe output path");
  EXPECT_TRUE(fsys::is_empty(tmp / "outside"));
  EXPECT_FALSE(fsys::exists(tmp / "dest/top.txt"));  // written before the block, rolled back
  // The link was there before the extraction, so undoing must leave it alone.
  EXPECT_TRUE(fsys::is_symlink(tmp / "dest/docs"));
}

TEST(ExtractZipArchive, StripsTheSingleRootWhenAsked) {
  nolvo::testing::TempDir tmp;
  nolvo::testing::write_file(tmp / "src/photos/a.jpg", "a");
  nolvo::testing::write_file(tmp / "src/photos/b/c.jpg", "c");
  zip_in(tmp / "src", "-r ../photos.zip photos");
  ExtractOptions strip;
  strip.strip_single_root = true;
  ASSERT_TRUE(extract_zip_archive(tmp / "photos.zip", tmp / "named", strip));
  // photos itself is gone and b has moved up one level. Without the option the two files would be
  // under named/photos.
  EXPECT_EQ(disk_snapshot(tmp / "named"), (std::vector<std::string>{"D b", "F a.jpg a", "F b/c.jpg c"}));
}

// '\\' is an ordinary name character here: our own archive gives back the same names.
TEST(ExtractZipArchive, BackslashNamesSurviveACompressExtractRoundTrip) {
  nolvo::testing::TempDir tmp;
  nolvo::testing::write_file(tmp / "src/back\\slash.txt", "one");
  nolvo::testing::write_file(tmp / "src/a\\b/in.txt", "two");
  nolvo::testing::write_file(tmp / "src/..\\up.txt", "three");
  auto packed = compress_to_zip({{tmp / "src"}, tmp / "src.zip"}, nullptr, nullptr);
  ASSERT_TRUE(packed) << packed.error().message;
  ASSERT_TRUE(extract_zip_archive(tmp / "src.zip", tmp / "out", {}));
  // The packed folder keeps its own name as the top level, so its content comes back under
  // out/src.
  EXPECT_EQ(disk_snapshot(tmp / "out/src"), disk_snapshot(tmp / "src"));
  EXPECT_EQ(disk_snapshot(tmp / "out"), (std::vector<std::string>{"D src", "D src/a\\b", "F src/..\\up.txt three",
                                                             "F src/a\\b/in.txt two", "F src/back\\slash.txt one"}));
  // A single top-level folder whose name holds '\\' is stripped whole.
  ASSERT_TRUE(compress_to_zip({{tmp / "src/a\\b"}, tmp / "ab.zip"}, nullptr, nullptr));
  ExtractOptions strip;
  strip.strip_single_root = true;
  ASSERT_TRUE(extract_zip_archive(tmp / "ab.zip", tmp / "named", strip));
  // in.txt is directly in the destination: `a\b` was taken as one component. Read as two, it would
  // have left a folder b behind.
  EXPECT_EQ(disk_snapshot(tmp / "named"), (std::vector<std::string>{"F in.txt two"}));
}

// Writes an archive at `path` whose entries (name, data) record `host` as their host system.
void write_zip_made_on(const std::string& path, zip_uint8_t host,
                       const std::vector<std::pair<std::string, std::string>>& entries) {
  int code = 0;
  zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  ASSERT_NE(zip, nullptr);
  for (const auto& [name, data] : entries) {
    // The buffer is borrowed, not copied. It belongs to the caller's `entries`, which outlive the
    // zip_close below where the data is read.
    zip_source_t* source = zip_source_buffer(zip, data.data(), data.size(), 0);
    // ZIP_FL_ENC_RAW stores the name bytes as given, so the backslashes arrive in the archive
    // unchanged.
    zip_int64_t index = zip_file_add(zip, name.c_str(), source, ZIP_FL_ENC_RAW);
    ASSERT_GE(index, 0);
    // `host` is the system the entry claims to come from, and the attributes themselves are 0.
    // Whether an entry is a folder must then follow from its name.
    ASSERT_EQ(zip_file_set_external_attributes(zip, index, 0, host, 0), 0);
  }
  ASSERT_EQ(zip_close(zip), 0);
}

// The host system decides what '\\' is: it separates in an archive written on Windows (nothing
// climbs out), and is part of the name in one written on Unix.
TEST(ExtractZipArchive, BackslashSeparatesOnlyInArchivesMadeOnWindows) {
  nolvo::testing::TempDir tmp;
  // The second name ends in a backslash. Read as a separator that makes it a folder; read as an
  // ordinary character it is an empty file.
  const std::vector<std::pair<std::string, std::string>> entries = {{"dir\\file.txt", "f"}, {"dir\\sub\\", ""}};
  write_zip_made_on(tmp / "win.zip", ZIP_OPSYS_DOS, entries);
  ASSERT_TRUE(extract_zip_archive(tmp / "win.zip", tmp / "win", {}));
  EXPECT_EQ(disk_snapshot(tmp / "win"), (std::vector<std::string>{"D dir", "D dir/sub", "F dir/file.txt f"}));
  write_zip_made_on(tmp / "unix.zip", ZIP_OPSYS_UNIX, entries);
  ASSERT_TRUE(extract_zip_archive(tmp / "unix.zip", tmp / "unix", {}));
  // The space at the end of the second line separates the name from the content, which is empty.
  EXPECT_EQ(disk_snapshot(tmp / "unix"), (std::vector<std::string>{"F dir\\file.txt f", "F dir\\sub\\ "}));

  // The same name is tried with both hosts: from Windows it means x in the parent folder and is
  // refused, from Unix it is a plain file name inside the destination.
  write_zip_made_on(tmp / "up-win.zip", ZIP_OPSYS_DOS, {{"..\\x", "w"}});
  auto refused = extract_zip_archive(tmp / "up-win.zip", tmp / "up-win", {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Zip contains unsafe path entry");
  write_zip_made_on(tmp / "up-unix.zip", ZIP_OPSYS_UNIX, {{"..\\x", "u"}});
  ASSERT_TRUE(extract_zip_archive(tmp / "up-unix.zip", tmp / "up-unix", {}));
  EXPECT_EQ(disk_snapshot(tmp / "up-unix"), (std::vector<std::string>{"F ..\\x u"}));
  EXPECT_FALSE(fsys::exists(tmp / "x"));
}

TEST(ExtractZipArchive, DamagedEntryDataFailsAndRollsBack) {
  nolvo::testing::TempDir tmp;
  nolvo::testing::write_file(tmp / "src/a.txt", "alpha");
  nolvo::testing::write_file(tmp / "src/b.txt", "bravo-bravo");
  // Stored, so that the text of b.txt can be found and changed in the archive's bytes. a.txt
  // before it is intact and has to be rolled back.
  zip_in(tmp / "src", "-0 ../d.zip a.txt b.txt");
  // Flip one stored byte of b.txt: its CRC no longer matches.
  std::string bytes = nolvo::testing::read_file(tmp / "d.zip");
  size_t at = bytes.find("bravo-bravo");
  ASSERT_NE(at, std::string::npos);
  bytes[at] = 'B';
  nolvo::testing::write_file(tmp / "d.zip", bytes);
  auto damaged = extract_zip_archive(tmp / "d.zip", tmp / "out", {});
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error().message.rfind("Failed to read data: ", 0), 0u) << damaged.error().message;
  EXPECT_FALSE(fsys::exists(tmp / "out"));
}

// Sets the uncompressed size of the first entry in its local header and its central record.
void set_first_entry_size(const std::string& archive, uint32_t size) {
  // Works on the first entry alone: its local header must be at offset 0, and the first central
  // signature found is taken for its record.
  std::string bytes = nolvo::testing::read_file(archive);
  size_t central = bytes.find(std::string("PK\x01\x02", 4));
  ASSERT_EQ(bytes.compare(0, 4, std::string("PK\x03\x04", 4)), 0);
  ASSERT_NE(central, std::string::npos);
  // Both fields are changed, so the two headers still agree with each other and only the data
  // contradicts them. memcpy writes the machine's own byte order, which equals the ZIP order on a
  // little-endian machine.
  std::memcpy(bytes.data() + 22, &size, 4);
  std::memcpy(bytes.data() + central + 24, &size, 4);
  nolvo::testing::write_file(archive, bytes);
}

TEST(ExtractZipArchive, DataLongerOrShorterThanRecordedFails) {
  // Around the real 1000 bytes: with 999 the entry yields one byte too many, with 1001 it ends one
  // byte early.
  for (uint32_t recorded : {999u, 1001u}) {
    nolvo::testing::TempDir tmp;
    nolvo::testing::write_file(tmp / "src/a.txt", std::string(1000, 'a'));
    // Compressed, so the compressed size in the headers remains right and the mismatch shows only
    // after inflating.
    zip_in(tmp / "src", "-9 ../s.zip a.txt");
    set_first_entry_size(tmp / "s.zip", recorded);
    auto refused = extract_zip_archive(tmp / "s.zip", tmp / "out", {});
    ASSERT_FALSE(refused) << recorded;
    EXPECT_EQ(refused.error().message.rfind("Failed to read data: ", 0), 0u) << refused.error().message;
    EXPECT_FALSE(fsys::exists(tmp / "out")) << recorded;
  }
}

TEST(ExtractZipArchive, UnknownEncodingLabelWritesNothing) {
  nolvo::testing::TempDir tmp;
  std::string archive = four_entry_archive(tmp);
  ExtractOptions options;
  // The label is refused while the entries are being listed, although these ASCII names would need
  // no decoding. That is before the destination is made.
  options.encoding = "IBM437";
  auto refused = extract_zip_archive(archive, tmp / "out", options);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Unknown encoding: IBM437");
  EXPECT_FALSE(fsys::exists(tmp / "out"));
  // A known label leaves ASCII names as they are.
  options.encoding = "shift_jis";
  ASSERT_TRUE(extract_zip_archive(archive, tmp / "out", options));
  EXPECT_EQ(nolvo::testing::read_file(tmp / "out/docs/c.txt"), "gamma");
}

TEST(CollectExtractConflicts, MergesFoldersAndReportsEachClashOnce) {
  nolvo::testing::TempDir tmp;
  std::string dest = tmp / "dest";
  // The destination holds one case of each kind: a folder met by a folder (merge), a folder met by
  // a file, a file met by a folder, and a link to nothing.
  fsys::create_directories(dest + "/merge");
  nolvo::testing::write_file(dest + "/merge/x.txt", "x");
  fsys::create_directories(dest + "/file_over_dir");
  nolvo::testing::write_file(dest + "/dir_over_file", "f");
  // The target is missing, but the link itself occupies the name. A look-up that followed it would
  // report the place as free.
  fsys::create_symlink(tmp / "missing", dest + "/dangling");
  std::vector<SafeZipEntry> entries = {
      {"merge", 0, 0, true},           {"merge/x.txt", 7, 1, false},     {"merge/new.txt", 3, 2, false},
      {"file_over_dir", 42, 3, false}, {"dir_over_file", 0, 4, true},    {"dir_over_file/y", 5, 5, false},
      {"dir_over_file/z/w", 6, 6, false}, {"dangling", 9, 7, false},     {"fresh/q", 1, 8, false},
  };
  auto clashes = collect_extract_conflicts(entries, dest);
  // merge is only descended into, and merge/new.txt and fresh/q are free. dir_over_file is met
  // three times, once by itself and twice as a leading folder, but is listed once.
  ASSERT_EQ(clashes.size(), 4u);
  // Checks one clash. `i` is also the order found, which follows the entries.
  auto expect = [&](size_t i, std::optional<uint64_t> size, const char* path, bool is_dir) {
    EXPECT_EQ(clashes[i].size, size) << i;
    EXPECT_EQ(clashes[i].relative_path, path) << i;
    EXPECT_EQ(clashes[i].is_dir, is_dir) << i;
  };
  expect(0, 7, "merge/x.txt", false);
  expect(1, 42, "file_over_dir", false);
  expect(2, std::nullopt, "dir_over_file", true);
  expect(3, 9, "dangling", false);
  // With the destination itself missing, the first part of each path is already free.
  EXPECT_TRUE(collect_extract_conflicts(entries, tmp / "nowhere").empty());
}

TEST(CollectExtractConflicts, LooksUpAMissingFolderOnce) {
  nolvo::testing::TempDir tmp;
  fsys::create_directories(tmp / "dest");
  std::vector<SafeZipEntry> entries = {{"root", 0, 0, true}};
  // The whole tree lies below "root", which does not exist. Looking up one part for each entry
  // would take 53 calls: one for root, 50 for the files, one for root/sub and one for other.txt.
  for (uint32_t i = 1; i <= 50; ++i) entries.push_back({"root/sub/f" + std::to_string(i), 1, i, false});
  entries.push_back({"root/sub", 0, 51, true});
  entries.push_back({"other.txt", 1, 52, false});
  platform::FaultyFileSystem faulty(platform::real_fs());
  platform::ScopedFileSystem scoped(faulty);
  EXPECT_TRUE(collect_extract_conflicts(entries, tmp / "dest").empty());
  EXPECT_EQ(faulty.calls(platform::FsCall::kMetadata), 2u);  // "root" and "other.txt"
}

// The path that the extraction's new file at `created` is for: an entry's data is written to
// ".{name}.{pid}.{n}.nvx-part" beside `name`.
std::string entry_target(std::string_view created) {
  fsys::path path(created);
  std::string name = path.filename().string();
  // A name without this shape is returned unchanged.
  if (!name.starts_with('.') || !name.ends_with(file_operations::kPartialSuffix)) return std::string(created);
  // ".c.txt.4711.2.nvx-part" becomes ".c.txt.4711.2", then ".c.txt.4711", then ".c.txt", and loses
  // its first dot at the end. Cutting from the right keeps the dots that belong to the entry's
  // name.
  name.resize(name.size() - file_operations::kPartialSuffix.size());
  name.resize(name.rfind('.'));  // the counter
  name.resize(name.rfind('.'));  // the process id
  return (path.parent_path() / name.substr(1)).string();
}

// The real file system, except that writing the file named `watched` cancels the job `job_id`
// once `after` bytes have gone into it; counts what is written after that.
class CancellingFs final : public pf::ForwardingFileSystem {
 public:
  CancellingFs(std::string watched, std::string job_id, uint64_t after)
      : ForwardingFileSystem(pf::real_fs()),
        watched_(std::move(watched)),
        job_id_(std::move(job_id)),
        after_(after) {}

  // Plain numbers: they are changed by the writes of the one watched file, and the test reads them
  // after the job has reported its end.
  uint64_t written = 0;
  uint64_t written_after_cancel = 0;
  bool cancelled = false;

  pf::SysResult<std::unique_ptr<pf::WritableFile>> create_new_file(std::string_view p) override {
    auto file = inner().create_new_file(p);
    // Other files are handed on as they are, so their writes are not counted.
    if (!file || entry_target(p) != watched_) return file;
    return std::make_unique<Watched>(*this, std::move(*file));
  }

 private:
  class Watched final : public pf::WritableFile {
   public:
    Watched(CancellingFs& fs, std::unique_ptr<pf::WritableFile> inner) : fs_(fs), inner_(std::move(inner)) {}
    pf::SysResult<void> write(std::string_view bytes) override {
      // Tested before the flag can be set below, so the write that triggers the cancel does not
      // count as one after it. That write still goes through to the file.
      if (fs_.cancelled) fs_.written_after_cancel += bytes.size();
      fs_.written += bytes.size();
      // The flag takes the answer of cancel_archive_job, so it stays false if no running job had
      // this id, and the next write tries again.
      if (!fs_.cancelled && fs_.written >= fs_.after_) fs_.cancelled = cancel_archive_job(fs_.job_id_);
      return inner_->write(bytes);
    }
    pf::SysResult<void> sync() override { return inner_->sync(); }
    pf::SysResult<void> close() override { return inner_->close(); }

   private:
    CancellingFs& fs_;
    std::unique_ptr<pf::WritableFile> inner_;
  };

  std::string watched_;
  std::string job_id_;
  uint64_t after_;
};

using Recorder = nolvo::testing::EventRecorder;

TEST(ExtractJob, CancelInsideALargeEntryStopsWithinOneChunkAndUndoesEverything) {
  nolvo::testing::TempDir tmp;
  nolvo::testing::write_file(tmp / "src/first.txt", "first");
  std::string big(10 << 20, '\0');
  // A fixed seed gives the same bytes in each run.
  std::mt19937_64 rng(7);
  // Fills 8 bytes at a time. 10 MiB is a multiple of 8, so the last copy ends exactly at the end
  // of the string.
  for (size_t i = 0; i < big.size(); i += 8) {
    uint64_t v = rng();
    std::memcpy(big.data() + i, &v, 8);
  }
  nolvo::testing::write_file(tmp / "src/big/data.bin", big);
  big.clear();
  // Stored and in this order: first.txt is replaced before the large entry is under way, which
  // gives the roll-back an existing file to restore.
  zip_in(tmp / "src", "-0 -r ../big.zip first.txt big");
  fsys::create_directories(tmp / "dest");
  nolvo::testing::write_file(tmp / "dest/first.txt", "existing, replaced and restored");
  std::vector<std::string> before = disk_snapshot(tmp / "dest");

  const std::string job_id = "extract-cancel-test";
  // 787,432 bytes. Written in whole chunks, three make 786,432 and stay below; the fourth brings
  // 1,048,576 and cancels the job.
  CancellingFs watcher(tmp / "dest/big/data.bin", job_id, 3 * kCopyChunkSize + 1000);
  pf::ScopedFileSystem scoped(watcher);
  ArchiveJobRequest request;
  request.kind = ArchiveJobKind::ExtractHere;
  request.archive_path = tmp / "big.zip";
  request.destination_dir = tmp / "dest";
  request.per_path_resolutions = std::vector<file_operations::PathResolution>{{tmp / "dest/first.txt", "replace"}};
  Recorder recorder;
  // The job runs in the background, so the test waits for the finished event, for at most 20
  // seconds.
  ASSERT_TRUE(start_archive_job(request, job_id, recorder.sink()));
  ASSERT_TRUE(recorder.wait_for(kFinishedEvent, 1, std::chrono::seconds(20)));
  OrderedJson finished = recorder.snapshot().back().second;

  // A cancelled job is neither a success nor an error: success is false, cancelled is true and the
  // error stays null.
  EXPECT_EQ(finished.dump(),
            OrderedJson({{"jobId", job_id}, {"success", false}, {"cancelled", true}, {"error", nullptr}}).dump());
  EXPECT_TRUE(watcher.cancelled);
  // The limit can be passed by less than one chunk, as the flag is tested before each read.
  EXPECT_LE(watcher.written, 3 * kCopyChunkSize + 1000 + kCopyChunkSize);  // the chunk in flight, nothing after
  EXPECT_EQ(watcher.written_after_cancel, 0u);
  EXPECT_EQ(disk_snapshot(tmp / "dest"), before);
}

TEST(ExtractJob, NamedFolderStripsTheRootAndRefusesAFileInTheWay) {
  nolvo::testing::TempDir tmp;
  nolvo::testing::write_file(tmp / "src/photos/a.jpg", "a");
  zip_in(tmp / "src", "-r ../photos.zip photos");
  ArchiveJobRequest request;
  request.kind = ArchiveJobKind::ExtractToNamedFolder;
  request.archive_path = tmp / "photos.zip";
  // No progress callback: the extraction tests for one before it reports.
  ArchiveJobContext context{std::make_shared<std::atomic<bool>>(false), nullptr};
  auto done = run_archive_job(request, context);
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_FALSE(done->has_value());
  // The folder is named after the archive and the archive's own photos folder is dropped, so there
  // is no photos/photos.
  EXPECT_EQ(disk_snapshot(tmp / "photos"), (std::vector<std::string>{"F a.jpg a"}));

  fsys::remove_all(tmp / "photos");
  // Now a regular file has the name of the folder to be made.
  nolvo::testing::write_file(tmp / "photos", "a file");
  auto refused = run_archive_job(request, context);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Cannot create folder: " + tmp / "photos" + " already exists as a file");
}

// ---- Entries written on several threads --------------------------------------------------------

// Folders, empty files, big deflated entries, a stored entry, an AES entry (password "pw") and
// enough small files to keep every thread busy, in that archive order.
std::string mixed_archive(const nolvo::testing::TempDir& tmp) {
  // A fixed seed, so the archive content is the same in each run.
  std::mt19937_64 rng(11);
  // Random letters from a to g: they compress, but not down to nothing, so the large entries take
  // real work to inflate.
  auto text = [&rng](size_t size) {
    std::string out(size, ' ');
    for (char& c : out) c = static_cast<char>('a' + rng() % 7);
    return out;
  };
  std::string noise(300000, '\0');
  for (char& c : noise) c = static_cast<char>(rng());
  using testing::LibzipEntry;
  // The order matters to the tests below. The eight entries here have positions 0 to 7 and the
  // twenty small files 8 to 27, so stored.bin is the 5th of 28, secret.txt the 6th and big/two.txt
  // the 7th.
  std::vector<LibzipEntry> entries{
      {"docs/", ""},
      {"docs/empty.txt", ""},
      {"docs/a.txt", "alpha"},
      {"big/one.txt", text(1 << 20)},
      {"stored.bin", noise, 0, "", true},
      {"secret.txt", text(300000), ZIP_EM_AES_256, "pw"},
      {"big/two.txt", text(800000)},
      {"zero/", ""},
  };
  // Sizes from 0 to 19,000 bytes in steps of 1000; f0.txt is another empty file.
  for (int i = 0; i < 20; ++i) entries.push_back({"many/f" + std::to_string(i) + ".txt", text(1000 * i)});
  std::string path = tmp / "mixed.zip";
  // EXPECT and not ASSERT, because ASSERT needs a function that returns void.
  EXPECT_TRUE(testing::write_libzip_zip(path, entries));
  return path;
}

// The mixed archive, made once for the tests that only read it.
const std::string& shared_mixed_archive() {
  // Both are made on the first call and live until the process ends. The folder comes first, since
  // the archive is written into it.
  static nolvo::testing::TempDir dir;
  static const std::string path = mixed_archive(dir);
  return path;
}

// The real file system, except for chosen output paths: creating one fails (access denied),
// writing one fails (disk full), writing one sets a cancel flag. Counts output files open at once.
class TrippingFs final : public pf::ForwardingFileSystem {
 public:
  TrippingFs() : ForwardingFileSystem(pf::real_fs()) {}

  // Full output paths under their final names. Left empty, they match no file.
  std::string fail_create;
  std::string fail_write;
  std::string cancel_on_write;
  // Has to be set before a file named by cancel_on_write is written; extract_with_threads does so
  // from the context of its run.
  std::atomic<bool>* cancel = nullptr;
  // The highest number of output files open at once. Atomic like open_, as files may be released
  // on writer threads while the calling thread makes new ones.
  std::atomic<int> max_open{0};

  pf::SysResult<std::unique_ptr<pf::WritableFile>> create_new_file(std::string_view p) override {
    std::string target = entry_target(p);
    // Refused before anything is made, so a failed create leaves no file and does not count as
    // open.
    if (target == fail_create) return pf::sys_fail(pf::win32::kAccessDenied);
    auto file = inner().create_new_file(p);
    if (!file) return file;
    int now = ++open_;
    // Raises the maximum to `now`. A failed exchange loads the current value into `seen`, so the
    // loop ends once the value is stored or another thread has stored one at least as high.
    for (int seen = max_open.load(); now > seen && !max_open.compare_exchange_weak(seen, now);) {
    }
    return std::make_unique<Tripping>(*this, std::move(*file), target == fail_write, target == cancel_on_write);
  }

 private:
  class Tripping final : public pf::WritableFile {
   public:
    Tripping(TrippingFs& fs, std::unique_ptr<pf::WritableFile> inner, bool fails, bool cancels)
        : fs_(fs), inner_(std::move(inner)), fails_(fails), cancels_(cancels) {}
    // A file counts as open until its object is destroyed, not just until close().
    ~Tripping() override { --fs_.open_; }
    pf::SysResult<void> write(std::string_view bytes) override {
      if (fails_) return pf::sys_fail(pf::win32::kDiskFull);
      // Sets the flag and still writes the bytes, like a user who cancels while a write is under
      // way.
      if (cancels_) fs_.cancel->store(true);
      return inner_->write(bytes);
    }
    pf::SysResult<void> sync() override { return inner_->sync(); }
    pf::SysResult<void> close() override { return inner_->close(); }

   private:
    TrippingFs& fs_;
    std::unique_ptr<pf::WritableFile> inner_;
    bool fails_;
    bool cancels_;
  };

  std::atomic<int> open_{0};
};

// One extraction of the mixed archive into `dest` with `threads` writers.
struct ThreadedRun {
  Result<void> done;
  std::vector<std::pair<uint32_t, std::string>> updates;
};

ThreadedRun extract_with_threads(const std::string& archive, const std::string& dest, size_t threads,
                                 ExtractOptions options, TrippingFs* fs = nullptr) {
  // `options` is a copy, so the caller's stays without a context. The pointer set here refers to a
  // local object and is used only during the call below.
  ExtractProgress progress;
  options.context = &progress.context;
  options.writer_threads = threads;
  if (fs != nullptr) fs->cancel = progress.context.cancel.get();
  ThreadedRun run{extract_zip_archive(archive, dest, options), {}};
  // Taken after the extraction has returned, when the list is complete.
  run.updates = std::move(progress.updates);
  return run;
}

// 0 writes everything on the calling thread, 1 adds a single writer, and 4 lets entries finish out
// of order.
constexpr size_t kThreadCounts[] = {0, 1, 4};

TEST(ExtractOnThreads, SameFilesAndProgressAsOneAfterTheOther) {
  nolvo::testing::TempDir tmp;
  const std::string& archive = shared_mixed_archive();
  ExtractOptions options;
  options.password = "pw";
  // The run without threads is the model that the others are compared with, for the files as well
  // as for the progress.
  ThreadedRun one = extract_with_threads(archive, tmp / "out0", 0, options);
  ASSERT_TRUE(one.done) << one.done.error().message;
  std::vector<std::string> expected = disk_snapshot(tmp / "out0");
  EXPECT_EQ(nolvo::testing::read_file(tmp / "out0/docs/empty.txt"), "");
  EXPECT_EQ(fsys::file_size(tmp / "out0/big/one.txt"), 1u << 20);
  EXPECT_EQ(fsys::file_size(tmp / "out0/secret.txt"), 300000u);
  EXPECT_TRUE(fsys::is_directory(tmp / "out0/zero"));
  ASSERT_EQ(one.updates.size(), 28u);
  // Position 3 of 28: (3 * 100 + 100) / 28 = 14, rounded down.
  EXPECT_EQ(one.updates[3], (std::pair<uint32_t, std::string>{14, "big/one.txt"}));
  EXPECT_EQ(one.updates.back(), (std::pair<uint32_t, std::string>{100, "many/f19.txt"}));

  for (size_t threads : kThreadCounts) {
    SCOPED_TRACE(threads);
    TrippingFs fs;
    pf::ScopedFileSystem scope(fs);
    // One is added so that the run with 0 threads does not meet out0, the folder of the model. The
    // folders are out1, out2 and out5.
    std::string dest = tmp / ("out" + std::to_string(threads + 1));
    ThreadedRun run = extract_with_threads(archive, dest, threads, options, &fs);
    ASSERT_TRUE(run.done) << run.done.error().message;
    EXPECT_EQ(disk_snapshot(dest), expected);
    EXPECT_EQ(run.updates, one.updates);
    // Entries in flight are bounded: two per thread, one without threads.
    EXPECT_LE(fs.max_open.load(), static_cast<int>(std::max<size_t>(1, 2 * threads)));
  }
  // Without a count, the usable CPUs choose it.
  ExtractOptions automatic = options;
  ASSERT_TRUE(extract_zip_archive(archive, tmp / "auto", automatic));
  EXPECT_EQ(disk_snapshot(tmp / "auto"), expected);
}

// A failure midway is reported as the entries one after the other would report it: the first
// failing entry in archive order, after the progress of every entry before it; later entries made
// meanwhile, even failing ones, are rolled back with everything else.
TEST(ExtractOnThreads, FailuresMidwayAreReportedInOrderAndRolledBack) {
  nolvo::testing::TempDir tmp;
  const std::string& archive = shared_mixed_archive();
  fsys::create_directories(tmp / "dest/docs");
  nolvo::testing::write_file(tmp / "dest/docs/a.txt", "existing, replaced and restored");
  std::vector<std::string> before = disk_snapshot(tmp / "dest");
  ExtractOptions options;
  options.password = "pw";
  options.resolutions.emplace();
  (*options.resolutions)[file_operations::path_key(tmp / "dest/docs/a.txt")] = file_operations::ConflictChoice::kReplace;
  std::vector<std::pair<uint32_t, std::string>> all =
      extract_with_threads(archive, tmp / "reference", 0, options).updates;
  ASSERT_EQ(all.size(), 28u);
  // The first `count` updates of a full run, which is what a failure at entry number `count`
  // should have reported.
  auto first = [&all](size_t count) { return std::vector(all.begin(), all.begin() + count); };

  // `reported` is the failing entry's position plus one, because progress comes before the
  // outcome: stored.bin at position 4 gives 5. Where two faults are set, the expected error is
  // that of the earlier entry, even if the later one happens first on another thread.
  struct Case {
    const char* what;
    std::string fail_write;
    std::string fail_create;
    std::optional<std::string> password;
    std::string error;
    size_t reported;  // progress updates, the failing entry's included
  } cases[] = {
      {"write", "stored.bin", "", "pw", "Failed to write data: There is not enough space on the disk. (os error 112)", 5},
      {"write before a failing create", "big/one.txt", "many/f3.txt", "pw",
       "Failed to write data: There is not enough space on the disk. (os error 112)", 4},
      {"create", "", "big/two.txt", "pw", "Failed to create file: Access is denied. (os error 5)", 7},
      {"wrong password", "", "", "guess", std::string(kWrongPassword), 6},
      {"wrong password before a failing write", "big/two.txt", "", "guess", std::string(kWrongPassword), 6},
      // The entry is opened before its file is made: the password fails first.
      {"wrong password and its create fails", "", "secret.txt", "guess", std::string(kWrongPassword), 6},
  };
  for (const Case& c : cases) {
    for (size_t threads : kThreadCounts) {
      SCOPED_TRACE(std::string(c.what) + ", threads " + std::to_string(threads));
      TrippingFs fs;
      if (!c.fail_write.empty()) fs.fail_write = tmp / ("dest/" + c.fail_write);
      if (!c.fail_create.empty()) fs.fail_create = tmp / ("dest/" + c.fail_create);
      pf::ScopedFileSystem scope(fs);
      ExtractOptions failing = options;
      // Replaces the right password from `options`. With "guess" secret.txt fails while the
      // entries around it could be read.
      failing.password = c.password;
      ThreadedRun run = extract_with_threads(archive, tmp / "dest", threads, failing, &fs);
      ASSERT_FALSE(run.done);
      EXPECT_EQ(run.done.error().message, c.error);
      EXPECT_EQ(run.updates, first(c.reported));
      // The same folder serves all 18 runs, so anything left behind would also disturb the next
      // one.
      EXPECT_EQ(disk_snapshot(tmp / "dest"), before);
    }
  }

  // Without a password the encrypted entry fails as before.
  for (size_t threads : kThreadCounts) {
    // The five entries before secret.txt need no password and are reported, then the encrypted one
    // as the sixth.
    ExtractOptions none = options;
    none.password.reset();
    ThreadedRun run = extract_with_threads(archive, tmp / "dest", threads, none);
    ASSERT_FALSE(run.done);
    EXPECT_EQ(run.done.error().message.rfind("Failed to read zip entry: ", 0), 0u) << run.done.error().message;
    EXPECT_NE(run.done.error().message.find(kPasswordRequired), std::string::npos);
    EXPECT_EQ(run.updates, first(6));
    EXPECT_EQ(disk_snapshot(tmp / "dest"), before);
  }
}

TEST(ExtractOnThreads, CancelMidwayRollsEverythingBack) {
  nolvo::testing::TempDir tmp;
  const std::string& archive = shared_mixed_archive();
  fsys::create_directories(tmp / "dest/docs");
  // Replaced early in the archive, so a cancel in the large entry has to bring it back.
  nolvo::testing::write_file(tmp / "dest/docs/a.txt", "existing, replaced and restored");
  std::vector<std::string> before = disk_snapshot(tmp / "dest");
  ExtractOptions options;
  options.password = "pw";
  options.resolutions.emplace();
  (*options.resolutions)[file_operations::path_key(tmp / "dest/docs/a.txt")] = file_operations::ConflictChoice::kReplace;
  std::vector<std::pair<uint32_t, std::string>> all =
      extract_with_threads(archive, tmp / "reference", 0, options).updates;

  for (size_t threads : kThreadCounts) {
    SCOPED_TRACE(threads);
    TrippingFs fs;
    // big/two.txt is at position 6, so its progress is the seventh update.
    fs.cancel_on_write = tmp / "dest/big/two.txt";
    pf::ScopedFileSystem scope(fs);
    ThreadedRun run = extract_with_threads(archive, tmp / "dest", threads, options, &fs);
    ASSERT_FALSE(run.done);
    EXPECT_EQ(run.done.error().message, kJobCancelled);
    // The updates stop at the entry being written when the flag was set, or at one before it
    // that noticed the flag first.
    ASSERT_LE(run.updates.size(), 7u);
    // However many there are, the updates must be the beginning of a full run, with none left out
    // or out of turn.
    EXPECT_EQ(run.updates, std::vector(all.begin(), all.begin() + run.updates.size()));
    // On the calling thread the large entry is written in its own turn, after its progress. The
    // number is then exact, while with writers an entry reported earlier may see the flag.
    if (threads == 0) {
      EXPECT_EQ(run.updates.size(), 7u);
    }
    EXPECT_EQ(disk_snapshot(tmp / "dest"), before);
  }
}

TEST(ValidateArchivePath, NamesTheFolderAfterTheArchive) {
  // Only the last extension is dropped, so a.tar.gz gives a.tar. A name that is nothing but ".zip"
  // is a hidden file without an extension and stays whole.
  struct Case {
    const char* archive;
    const char* expected;
  } cases[] = {
      {"/d/photos.zip", "/d/photos"}, {"/d/a.tar.gz", "/d/a.tar"}, {"/d/.zip", "/d/.zip"},
      {"/d/plain", "/d/plain"},       {"rel.zip", "rel"},
  };
  for (const Case& c : cases) EXPECT_EQ(validate_archive_path(c.archive).value(), c.expected) << c.archive;
  EXPECT_EQ(validate_archive_path("/").error().message, "Invalid archive path");
  EXPECT_EQ(validate_archive_path("/d/..").error().message, "Invalid archive name");
  // A stem of "." or ".." would name the archive's own folder or the one above it.
  EXPECT_EQ(validate_archive_path("/d/..zip").error().message, "Invalid archive name");
  // Without ".zip" the name is "..", which would lead to the folder above.
  EXPECT_EQ(validate_archive_path("/d/...zip").error().message, "Invalid archive name");
}

// An entry's data goes to a hidden temporary file and takes its name only when complete: an item
// that comes to that name meanwhile is settled as an existing item, never written over.
class NewcomerFs final : public pf::ForwardingFileSystem {
 public:
  // `path` is the final name of the entry at which another file is to appear.
  explicit NewcomerFs(std::string path) : ForwardingFileSystem(pf::real_fs()), path_(std::move(path)) {}

  pf::SysResult<std::unique_ptr<pf::WritableFile>> create_new_file(std::string_view p) override {
    // The temporary file is made after the output path has been settled and before the rename to
    // it. A file put there now is one the earlier look-up could not see.
    if (entry_target(p) == path_) nolvo::testing::write_file(path_, "newcomer");
    return inner().create_new_file(p);
  }

 private:
  std::string path_;
};

TEST(ExtractZipArchive, AnItemThatAppearsAtAnEntrysNameIsNeverWrittenOver) {
  nolvo::testing::TempDir tmp;
  std::string archive = four_entry_archive(tmp);
  struct Case {
    const char* what;
    std::optional<file_operations::ConflictChoice> choice;  // none: no resolutions
    bool succeeds;
    std::vector<std::string> after;
  };
  // Without resolutions a.txt and b.txt are rolled back, but the newcomer was not made by the
  // extraction. It stays, and so do the two folders that hold it.
  const Case cases[] = {
      {"no resolutions", std::nullopt, false, {"D x", "D x/docs", "F x/docs/c.txt newcomer"}},
      {"keep both", file_operations::ConflictChoice::kKeepBoth, true,
       {"D x", "D x/docs", "F x/a.txt alpha", "F x/b.txt beta", "F x/docs/c (1).txt gamma",
        "F x/docs/c.txt newcomer"}},
      {"skip", file_operations::ConflictChoice::kSkip, true,
       {"D x", "D x/docs", "F x/a.txt alpha", "F x/b.txt beta", "F x/docs/c.txt newcomer"}},
      {"replace", file_operations::ConflictChoice::kReplace, true,
       {"D x", "D x/docs", "F x/a.txt alpha", "F x/b.txt beta", "F x/docs/c.txt gamma"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each choice starts from a missing destination, so the newcomer is the only item in the way.
    fsys::remove_all(tmp / "out");
    NewcomerFs newcomer(tmp / "out/x/docs/c.txt");
    pf::ScopedFileSystem scope(newcomer);
    ExtractOptions options;
    if (c.choice) {
      options.resolutions.emplace();
      (*options.resolutions)[file_operations::path_key(tmp / "out/x/docs/c.txt")] = *c.choice;
    }
    auto done = extract_zip_archive(archive, tmp / "out/x", options);
    EXPECT_EQ(done.has_value(), c.succeeds);
    if (!done) {
      EXPECT_EQ(done.error().message, kOutputAlreadyExists);
    }
    // The snapshot also shows that no temporary file remains, including for the skipped entry,
    // whose data had been written already.
    EXPECT_EQ(disk_snapshot(tmp / "out"), c.after);
  }
}

TEST(ExtractZipArchive, SameNameTwiceReplacedKeepsTheLaterEntryOrRollsBackWhole) {
  nolvo::testing::TempDir tmp;
  nolvo::testing::write_file(tmp / "one/a.txt", "first");
  zip_in(tmp / "one", "../twice.zip a.txt");
  nolvo::testing::write_file(tmp / "two/b.txt", "second");
  zip_in(tmp / "two", "../twice.zip b.txt");
  ASSERT_EQ(std::system(("printf '@ b.txt\\n@=a.txt\\n' | zipnote -w '" + tmp / "twice.zip" + "'").c_str()), 0);
  // A third entry after the two of the same name gives the second half of the test a place to
  // fail.
  nolvo::testing::write_file(tmp / "three/c.txt", "third");
  zip_in(tmp / "three", "../twice.zip c.txt");
  ExtractOptions replace;
  replace.resolutions.emplace();
  (*replace.resolutions)[file_operations::path_key(tmp / "out/a.txt")] = file_operations::ConflictChoice::kReplace;
  ASSERT_TRUE(extract_zip_archive(tmp / "twice.zip", tmp / "out", replace));
  // The first a.txt is itself replaced by the second one. Its backup is dropped at the end like
  // that of a file that was there before.
  EXPECT_EQ(disk_snapshot(tmp / "out"), (std::vector<std::string>{"F a.txt second", "F c.txt third"}));

  // A failure after the second entry undoes both, the first one's stay aside included.
  TrippingFs fs;
  // Both entries called a.txt come earlier in the archive and are in place when this failure is
  // reported.
  fs.fail_create = tmp / "again/c.txt";
  pf::ScopedFileSystem scope(fs);
  (*replace.resolutions)[file_operations::path_key(tmp / "again/a.txt")] = file_operations::ConflictChoice::kReplace;
  ASSERT_FALSE(extract_zip_archive(tmp / "twice.zip", tmp / "again", replace));
  // The folder can only vanish if the file set aside for the second a.txt is removed too.
  EXPECT_FALSE(fsys::exists(tmp / "again"));
}

// An extraction killed part-way (SIGKILL, a real process): every file under its final name is
// whole; what was being written is only under a hidden temporary name.
constexpr const char* kKilledExtractEnv = "NOLVO_KILLED_EXTRACT_FOLDER";

// In the child: the second write of "big3.bin" makes `marker` and waits to be killed (at most a
// minute, so a child left alone ends by itself).
class StallingExtract final : public pf::ForwardingFileSystem {
 public:
  StallingExtract(std::string watched, std::string marker)
      : ForwardingFileSystem(pf::real_fs()), watched_(std::move(watched)), marker_(std::move(marker)) {}

  pf::SysResult<std::unique_ptr<pf::WritableFile>> create_new_file(std::string_view p) override {
    auto file = inner().create_new_file(p);
    if (!file || entry_target(p) != watched_) return file;
    // The wrapper gets its own copy of the marker's path.
    return std::make_unique<Stalling>(std::move(*file), marker_);
  }

 private:
  class Stalling final : public pf::WritableFile {
   public:
    Stalling(std::unique_ptr<pf::WritableFile> inner, std::string marker)
        : inner_(std::move(inner)), marker_(std::move(marker)) {}
    pf::SysResult<void> write(std::string_view bytes) override {
      // The first write has gone through, so the temporary file already holds a part of the data
      // when the process stops here.
      if (++writes_ == 2) {
        // Written directly, not through the wrapped file system. Its appearance tells the parent
        // that it may kill this process.
        nolvo::testing::write_file(marker_, "stalled");
        std::this_thread::sleep_for(std::chrono::minutes(1));
      }
      return inner_->write(bytes);
    }
    pf::SysResult<void> sync() override { return inner_->sync(); }
    pf::SysResult<void> close() override { return inner_->close(); }

   private:
    std::unique_ptr<pf::WritableFile> inner_;
    std::string marker_;
    // Counts the writes of this one file.
    int writes_ = 0;
  };

  std::string watched_;
  std::string marker_;
};

TEST(ExtractZipArchive, KilledExtractChild) {
  const char* folder = std::getenv(kKilledExtractEnv);
  // In an ordinary run the variable is not set and the test is skipped. The next test starts it in
  // a process of its own, with the variable naming the shared folder.
  if (!folder) GTEST_SKIP() << "the child of KilledMidExtractionLeavesOnlyWholeFiles";
  std::string root = folder;
  StallingExtract stalling(root + "/dest/big3.bin", root + "/stalled");
  pf::ScopedFileSystem scoped(stalling);
  (void)extract_zip_archive(root + "/files.zip", root + "/dest", {});
}

TEST(ExtractZipArchive, KilledMidExtractionLeavesOnlyWholeFiles) {
  nolvo::testing::TempDir tmp;
  std::mt19937_64 rng(11);
  // Random data of 1 MiB takes at least four writes of up to 256 KiB, so the second write of
  // big3.bin is in the middle of it.
  for (int i = 0; i < 6; ++i) {
    std::string data(1 << 20, '\0');
    for (size_t k = 0; k < data.size(); k += 8) {
      uint64_t v = rng();
      std::memcpy(data.data() + k, &v, 8);
    }
    nolvo::testing::write_file(tmp / ("src/big" + std::to_string(i) + ".bin"), data);
  }
  for (int i = 0; i < 50; ++i) nolvo::testing::write_file(tmp / ("src/small" + std::to_string(i)), "small " + std::to_string(i));
  // "." packs the folder in whatever order it is read, so which files come before big3.bin is not
  // fixed. The checks below therefore hold for any number of finished files.
  zip_in(tmp / "src", "-r ../files.zip .");

  // Runs the test above in a child process and hands it this temporary folder through the
  // environment variable.
  nolvo::testing::KilledChild child("ExtractZipArchive.KilledExtractChild", kKilledExtractEnv, tmp.path());
  ASSERT_TRUE(child.started());
  // Waits for the marker and then kills the child, so no destructor and no roll-back runs there.
  ASSERT_TRUE(child.kill_when(tmp / "stalled")) << "the child never reached the middle of the extraction";

  int temporaries = 0;
  for (const auto& e : fsys::recursive_directory_iterator(tmp / "dest")) {
    if (!e.is_regular_file()) continue;
    std::string name = e.path().filename().string();
    // Hidden and with the suffix of a partial file: these may hold any part of an entry and are
    // only counted.
    if (name.starts_with('.') && name.ends_with(file_operations::kPartialSuffix)) {
      ++temporaries;
      continue;
    }
    // A finished file has the same relative path as its source, which makes the comparison direct.
    std::string source = tmp / ("src/" + fsys::relative(e.path(), tmp / "dest").string());
    ASSERT_TRUE(fsys::exists(source)) << name;
    // The sizes are compared first, since they make a short message; the contents are compared as
    // a plain yes or no.
    EXPECT_EQ(fsys::file_size(e.path()), fsys::file_size(source)) << name;
    EXPECT_TRUE(nolvo::testing::read_file(e.path()) == nolvo::testing::read_file(source)) << name;
  }
  EXPECT_GE(temporaries, 1);  // big3.bin at least, stopped part-way
  // Its data was incomplete, so the final name must still be free.
  EXPECT_FALSE(fsys::exists(tmp / "dest/big3.bin"));
}

}  // namespace
}  // namespace nolvo::archive
