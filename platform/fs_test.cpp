/*
 * Pins down the behaviour of the real POSIX file system, and in places of the fake one, mostly as
 * the Windows error code or Windows-style metadata each operation yields. The tests on the real
 * one build their items in a temporary folder, largely with raw POSIX calls, so the code under
 * test is not what prepares its own input. They then call `real_fs()` directly and read the result
 * back through metadata, file contents or `stat`. Steps inside a test build on each other: a file
 * renamed, linked or removed early on is what later expectations rely on, so reordering lines
 * changes their meaning.
 */
#include "platform/fs.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "platform/fake_fs.hpp"
#include "platform/file_copy.hpp"
#include "testing/temp_dir.hpp"

namespace nolvo::platform {
namespace {

// Returns the names in the order the listing yields them, so a caller comparing against a real
// folder has to sort first. A listing that fails to start is recorded as a test failure, but the
// helper still returns, with an empty list.
std::vector<std::string> names_of(FileSystem& f, const std::string& path) {
  std::vector<std::string> names;
  auto ok = f.list_dir(path, [&](std::string_view name) { names.emplace_back(name); });
  EXPECT_TRUE(ok.has_value());
  return names;
}

TEST(PosixFs, MetadataInWindowsTerms) {
  testing::TempDir dir;
  testing::write_file(dir / "f.txt", "hello");
  ::mkdir((dir / "d").c_str(), 0755);
  ::symlink("f.txt", (dir / "to-file").c_str());
  ::symlink("missing", (dir / "dangling").c_str());
  ::link((dir / "f.txt").c_str(), (dir / "f2.txt").c_str());

  auto file = real_fs().metadata(dir / "f.txt", Follow::kNo);
  ASSERT_TRUE(file.has_value());
  EXPECT_TRUE(file->is_file());
  EXPECT_EQ(file->size, 5u);
  // The `link` call above gave the same file a second name, so the count is 2 from either name.
  EXPECT_EQ(file->hard_links, 2u);
  // A loose lower bound (a moment in 2020): it only proves that a plausible time in seconds was
  // filled in, not zero or another unit.
  EXPECT_GT(file->modified.seconds, 1'600'000'000);

  auto folder = real_fs().metadata(dir / "d", Follow::kNo);
  ASSERT_TRUE(folder.has_value());
  EXPECT_TRUE(folder->is_dir());
  EXPECT_FALSE(folder->is_hidden());

  auto link = real_fs().metadata(dir / "to-file", Follow::kNo);
  ASSERT_TRUE(link.has_value());
  EXPECT_TRUE(link->is_link());
  EXPECT_EQ(link->reparse_tag, reparse_tag::kSymlink);
  EXPECT_EQ(real_fs().read_reparse_tag(dir / "to-file"), reparse_tag::kSymlink);
  // For an item that exists but is no link, the real file system answers tag 0 here rather than an
  // error.
  EXPECT_EQ(real_fs().read_reparse_tag(dir / "f.txt"), 0u);
  auto followed = real_fs().metadata(dir / "to-file", Follow::kYes);
  ASSERT_TRUE(followed.has_value());
  EXPECT_TRUE(followed->is_file());
  EXPECT_EQ(followed->size, 5u);
  EXPECT_EQ(real_fs().read_link(dir / "to-file"), "f.txt");

  auto dangling = real_fs().metadata(dir / "dangling", Follow::kYes);
  ASSERT_FALSE(dangling.has_value());
  EXPECT_TRUE(is_not_found(dangling.error()));
  EXPECT_EQ(real_fs().metadata(dir / "f2.txt", Follow::kYes)->hard_links, 2u);

  // The parent `nope` is absent, not just the last name, which Windows reports as 3 instead of 2.
  // POSIX has the single error ENOENT for both, so the two cases have to be told apart separately.
  auto missing = real_fs().metadata(dir / "nope/x", Follow::kNo);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code, win32::kPathNotFound);
  // The explicit length 3 keeps the NUL inside the string. Passed on as a C string the path would
  // end at "a" and name a different item, so it has to be rejected as an invalid name.
  EXPECT_EQ(real_fs().metadata(std::string("a\0b", 3), Follow::kNo).error().code, win32::kInvalidName);
}

TEST(PosixFs, ListsItemsWithoutDots) {
  testing::TempDir dir;
  testing::write_file(dir / "a", "");
  testing::write_file(dir / ".hidden", "");
  ::mkdir((dir / "sub").c_str(), 0755);
  auto names = names_of(real_fs(), dir.path());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".hidden", "a", "sub"}));

  // Listing a plain file must fail at the start, with code 3, and not come back as an empty
  // folder.
  auto on_file = real_fs().list_dir(dir / "a", [](std::string_view) {});
  ASSERT_FALSE(on_file.has_value());
  EXPECT_EQ(on_file.error().code, win32::kPathNotFound);
}

TEST(PosixFs, ListingTellsItemKinds) {
  testing::TempDir dir;
  testing::write_file(dir / "f", "x");
  ::mkdir((dir / "d").c_str(), 0755);
  ::symlink("d", (dir / "to-d").c_str());
  // Neither folder nor link, so the pipe is expected as `kFile`, although it is not a regular
  // file.
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0644), 0);
  std::vector<std::pair<std::string, ItemKind>> items;
  auto ok = real_fs().list_dir_kinds(dir.path(), [&](std::string_view n, ItemKind k) { items.emplace_back(n, k); });
  ASSERT_TRUE(ok.has_value());
  std::sort(items.begin(), items.end());
  // The kinds match what metadata() says of each item (Unknown only where the listing cannot tell).
  ASSERT_EQ(items.size(), 4u);
  for (const auto& [name, kind] : items) {
    // Some file systems leave the entry type out of their listing; such an item is acceptable and
    // simply has nothing to compare.
    if (kind == ItemKind::kUnknown) continue;
    auto meta = real_fs().metadata(dir / name, Follow::kNo);
    ASSERT_TRUE(meta.has_value());
    // Read with `Follow::kNo`, so `to-d` counts as a link although its target is a folder.
    ItemKind expected = meta->is_link() ? ItemKind::kLink : meta->is_dir() ? ItemKind::kFolder : ItemKind::kFile;
    EXPECT_EQ(kind, expected) << name;
  }

  // A file system without its own listing of kinds leaves every kind to metadata().
  FakeFileSystem fake;
  fake.add_dir("/r/sub");
  fake.add_file("/r/a", "x");
  // The comparison in the callback adds 1 for an unknown kind and 0 otherwise, so the two items
  // below `/r` must give exactly 2.
  int unknown = 0;
  ASSERT_TRUE(fake.list_dir_kinds("/r", [&](std::string_view, ItemKind k) { unknown += k == ItemKind::kUnknown; })
                  .has_value());
  EXPECT_EQ(unknown, 2);
}

// Metadata read by name in an open folder equals metadata() of the joined path, errors included,
// for the real file system (relative statx) and for one without its own (the joined path).
TEST(PosixFs, OpenFolderReadsItemsAsTheirJoinedPaths) {
  testing::TempDir dir;
  testing::write_file(dir / "f.txt", "hello");
  ::mkdir((dir / "d").c_str(), 0755);
  testing::write_file(dir / "d/inner", "xy");
  ::symlink("f.txt", (dir / "link").c_str());
  ::symlink("missing", (dir / "dangling").c_str());
  // One byte over the longest allowed name, to make both ways of reading fail on length and
  // compare their errors.
  std::string long_name(NAME_MAX + 1, 'n');
  // Beyond plain items, the list holds names where a relative lookup could easily differ from a
  // joined path: the empty name (joined, it is the folder with a trailing slash), names with a
  // further component, the parent, and a name whose length 7 keeps its NUL and the `x` after it.
  const std::string names[] = {"f.txt", "d", "link", "dangling", "absent", "", "d/inner", "d/absent", "..",
                               std::string("f.txt\0x", 7), long_name};
  // Two failures match only if both code and text agree; a failure never matches a success. For
  // successes the access time, creation time and device are left out of the comparison.
  auto same = [](const SysResult<FileMetadata>& a, const SysResult<FileMetadata>& b) {
    if (a.has_value() != b.has_value()) return false;
    if (!a) return a.error().code == b.error().code && a.error().to_string() == b.error().to_string();
    return a->attributes == b->attributes && a->size == b->size && a->file_id == b->file_id &&
           a->modified.seconds == b->modified.seconds && a->modified.nanoseconds == b->modified.nanoseconds &&
           a->hard_links == b->hard_links;
  };
  FakeFileSystem fake;
  fake.add_file("/r/a", "x");
  fake.add_dir("/r/sub");
  struct Case {
    FileSystem* fs;
    std::string folder;
  };
  // The second case ends in a slash, so joining must not depend on how the folder path was
  // spelled. The fake goes through the default `open_folder`, the real one through its own.
  for (const Case& c : {Case{&real_fs(), dir.path()}, Case{&real_fs(), dir.path() + "/"}, Case{&fake, "/r"}}) {
    auto folder = c.fs->open_folder(c.folder);
    ASSERT_TRUE(folder.has_value());
    for (const std::string& name : names) {
      std::string joined = c.folder.ends_with('/') ? c.folder + name : c.folder + "/" + name;
      EXPECT_TRUE(same((*folder)->item_metadata(name), c.fs->metadata(joined, Follow::kNo))) << c.folder << " " << name;
    }
    // These two exist only in the fake, giving it successful reads to compare; in the temporary
    // folder they are absent and both ways must fail alike.
    for (const char* name : {"a", "sub"}) {
      EXPECT_TRUE(same((*folder)->item_metadata(name), c.fs->metadata(c.folder + "/" + name, Follow::kNo))) << name;
    }
  }
}

TEST(PosixFs, NeverOpensAFifo) {
  testing::TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "pipe.lnk").c_str(), 0644), 0);
  // Opening a FIFO without a writer would block; the refusal must come first.
  auto read = real_fs().read_file_prefix(dir / "pipe.lnk", 100);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().code, win32::kAccessDenied);
  auto listed = real_fs().list_dir(dir / "pipe.lnk", [](std::string_view) {});
  EXPECT_FALSE(listed.has_value());
  auto meta = real_fs().metadata(dir / "pipe.lnk", Follow::kYes);
  ASSERT_TRUE(meta.has_value());
  // `is_file()` follows the Windows view and is true for a pipe; code that needs actual data has
  // to ask `is_regular()`.
  EXPECT_TRUE(meta->is_file());

  testing::write_file(dir / "f", "0123456789");
  // The file holds ten bytes; a limit of 4 returns just the first four.
  EXPECT_EQ(real_fs().read_file_prefix(dir / "f", 4), "0123");
}

TEST(FakeFs, JunctionsHiddenItemsAndScriptedFailures) {
  FakeFileSystem f;
  f.add_dir("/r/target");
  f.add_junction("/r/j", "/r/target");
  // The returned entry can still be changed after it was added, which is how the hidden bit gets
  // in.
  f.add_file("/r/h.txt", "x").attributes |= file_attr::kHidden;
  // The name-surrogate bit 0x20000000 is not set in 0x9000001A, so this is a reparse point that
  // `is_link()` must deny. The junction and symlink tags begin with 0xA and do have the bit.
  f.add_reparse_point("/r/cloud", 0x9000001A, file_attr::kArchive);
  // The rule covers only the following variant of `metadata`, so reading the item itself with
  // `Follow::kNo` below still succeeds.
  f.fail(FsCall::kMetadataFollow, "/r/cloud", win32::kSharingViolation);

  // No sorting here: the fake lists items in the order they were added.
  EXPECT_EQ(names_of(f, "/r"), (std::vector<std::string>{"target", "j", "h.txt", "cloud"}));
  auto own = f.metadata("/r/j", Follow::kNo);
  ASSERT_TRUE(own.has_value());
  EXPECT_TRUE(own->is_link());
  EXPECT_EQ(f.read_reparse_tag("/r/j"), reparse_tag::kMountPoint);
  EXPECT_TRUE(f.metadata("/r/j", Follow::kYes)->is_dir());
  EXPECT_TRUE(f.metadata("/r/h.txt", Follow::kYes)->is_hidden());
  EXPECT_FALSE(f.metadata("/r/cloud", Follow::kNo)->is_link());
  EXPECT_EQ(f.metadata("/r/cloud", Follow::kYes).error().code, win32::kSharingViolation);
  // `/r` exists and only the last name is absent, giving 2; in the next line the folder `/q` is
  // absent too, giving 3.
  EXPECT_EQ(f.metadata("/r/nothing", Follow::kNo).error().code, win32::kFileNotFound);
  EXPECT_EQ(f.metadata("/q/nothing", Follow::kNo).error().code, win32::kPathNotFound);

  // Declared after `f`, so it is destroyed first and the previous file system is back in force
  // before the fake goes away.
  ScopedFileSystem scope(f);
  EXPECT_EQ(&fs(), &f);
}

TEST(PosixFs, CreateFilesAndFolders) {
  testing::TempDir dir;
  auto file = real_fs().create_new_file(dir / "new.txt");
  ASSERT_TRUE(file.has_value());
  ASSERT_TRUE((*file)->write("abc").has_value());
  ASSERT_TRUE((*file)->sync().has_value());
  // Closed explicitly because an error of the implicit close in the destructor would be lost.
  ASSERT_TRUE((*file)->close().has_value());
  EXPECT_EQ(testing::read_file(dir / "new.txt"), "abc");

  ::symlink("missing", (dir / "dangling").c_str());
  // Taken names, a dangling link included, fail; exclusive create with 80, mkdir with 183.
  EXPECT_EQ(real_fs().create_new_file(dir / "new.txt").error().code, win32::kFileExists);
  EXPECT_EQ(real_fs().create_new_file(dir / "dangling").error().code, win32::kFileExists);
  // The refused creation must not have gone through the dangling link and made its target.
  EXPECT_FALSE(real_fs().metadata(dir / "missing", Follow::kNo).has_value());
  EXPECT_EQ(real_fs().create_dir(dir / "new.txt").error().code, win32::kAlreadyExists);
  EXPECT_EQ(real_fs().create_new_file(dir / "no/such").error().code, win32::kPathNotFound);
  EXPECT_EQ(real_fs().create_new_file(std::string(dir / "a") + '\0' + "b").error().code, win32::kInvalidName);

  ASSERT_TRUE(real_fs().create_dir(dir / "d").has_value());
  EXPECT_TRUE(real_fs().metadata(dir / "d", Follow::kNo)->is_dir());
  EXPECT_EQ(real_fs().create_dir(dir / "x/y").error().code, win32::kPathNotFound);
  ASSERT_TRUE(real_fs().sync_dir(dir / "d").has_value());

  ASSERT_TRUE(create_dir_all(real_fs(), dir / "a/b/c").has_value());
  EXPECT_TRUE(real_fs().metadata(dir / "a/b/c", Follow::kNo)->is_dir());
  // Repeating the call on a complete path must succeed, unlike `create_dir`, which fails with 183
  // on anything already there.
  EXPECT_TRUE(create_dir_all(real_fs(), dir / "a/b/c").has_value());
  ::symlink("a", (dir / "to-a").c_str());
  EXPECT_TRUE(create_dir_all(real_fs(), dir / "to-a").has_value());
  EXPECT_EQ(create_dir_all(real_fs(), dir / "new.txt").error().code, win32::kAlreadyExists);
  // Here the obstacle is an ancestor that is a file. The answer is still 183, not the "path not
  // found" that a missing parent gives.
  EXPECT_EQ(create_dir_all(real_fs(), dir / "new.txt/sub").error().code, win32::kAlreadyExists);

  testing::write_file(dir / "d/f", "x");
  // The folder must survive this refusal: the next two steps empty it and then remove it
  // successfully.
  EXPECT_EQ(real_fs().remove_dir(dir / "d").error().code, win32::kDirNotEmpty);
  ASSERT_TRUE(real_fs().remove_file(dir / "d/f").has_value());
  ASSERT_TRUE(real_fs().remove_dir(dir / "d").has_value());
  EXPECT_FALSE(real_fs().metadata(dir / "d", Follow::kNo).has_value());
}

TEST(PosixFs, RenameAndLinks) {
  testing::TempDir dir;
  testing::write_file(dir / "a", "A");
  testing::write_file(dir / "b", "B");
  // The refused rename must leave both files as they were, since the next rename moves the same
  // `a` over `b`.
  EXPECT_EQ(real_fs().rename(dir / "a", dir / "b", RenameMode::NoReplace).error().code, win32::kAlreadyExists);
  EXPECT_EQ(testing::read_file(dir / "b"), "B");
  ASSERT_TRUE(real_fs().rename(dir / "a", dir / "b", RenameMode::Replace).has_value());
  EXPECT_EQ(testing::read_file(dir / "b"), "A");
  ASSERT_TRUE(real_fs().rename(dir / "b", dir / "c", RenameMode::NoReplace).has_value());
  // `b` became `c` in the line above, so the source no longer exists.
  EXPECT_EQ(real_fs().rename(dir / "b", dir / "d", RenameMode::Replace).error().code, win32::kFileNotFound);
  ::mkdir((dir / "folder").c_str(), 0755);
  // Replacing applies to files only; a file cannot take the place of a folder, even an empty one,
  // and gets 5.
  EXPECT_EQ(real_fs().rename(dir / "c", dir / "folder", RenameMode::Replace).error().code, win32::kAccessDenied);

  ASSERT_TRUE(real_fs().create_symlink("c", dir / "link").has_value());
  EXPECT_EQ(real_fs().read_link(dir / "link"), "c");
  EXPECT_EQ(real_fs().create_symlink("c", dir / "link").error().code, win32::kAlreadyExists);
  ASSERT_TRUE(real_fs().create_hard_link(dir / "c", dir / "hard").has_value());
  EXPECT_EQ(real_fs().metadata(dir / "c", Follow::kNo)->hard_links, 2u);
  EXPECT_EQ(real_fs().create_hard_link(dir / "c", dir / "hard").error().code, win32::kAlreadyExists);
  // Both sides are resolved, so the test also holds when the temporary folder itself is reached
  // through a link.
  EXPECT_EQ(real_fs().canonical_path(dir / "link"), real_fs().canonical_path(dir / "c"));
  EXPECT_FALSE(real_fs().canonical_path(dir / "nothing").has_value());
}

// The share's quick opening: plain names below the root open, and everything a link, a "..",
// an absolute or over-long name could lead elsewhere by is refused (the caller's slow way,
// which resolves links, decides those).
TEST(PosixFs, OpensCachedFilesBelowARootOnly) {
  testing::TempDir dir;
  // Lies beside `root`, not in it: the file that the escaping paths further down try to reach.
  testing::write_file(dir / "secret.txt", "S");
  testing::write_file(dir / "root/a.txt", "A");
  testing::write_file(dir / "root/sub/b.txt", "B");
  // Starts and ends with two dots but is an ordinary name, so a check for ".." must compare whole
  // components, not prefixes.
  testing::write_file(dir / "root/..h..", "H");
  ASSERT_EQ(::mkfifo((dir / "root/pipe").c_str(), 0644), 0);
  // Each pair is a link's stored target and its name inside `root`. Relative targets count from
  // `root`, so `../secret.txt` and `..` lead out of it, while `loop` points at itself and can
  // never be resolved.
  for (auto [target, name] : std::initializer_list<std::pair<std::string, std::string>>{
           {"a.txt", "in_link"},
           {dir / "root/a.txt", "abs_link"},
           {"../secret.txt", "out_link"},
           {"..", "dir_out"},
           {"sub", "sub_link"},
           {"nowhere", "dangling"},
           {"loop", "loop"}}) {
    ASSERT_EQ(::symlink(target.c_str(), (dir / "root/" + name).c_str()), 0) << name;
  }
  ASSERT_EQ(::symlink("root", (dir / "root_link").c_str()), 0);
  std::string deep;
  // Forty names of 90 letters plus a slash make 3640 bytes, 3645 with the file name. Each name and
  // the relative path stay within Linux's limits of 255 and 4096, so this long path must open.
  for (int i = 0; i < 40; ++i) deep += std::string(90, static_cast<char>('a' + i % 26)) + "/";
  testing::write_file(dir / "root/" + deep + "d.txt", "D");

  // Warms the lookup cache the way any earlier request does.
  auto open = [&](const std::string& root, std::string_view relative) {
    (void)real_fs().metadata(root + "/" + std::string(relative), Follow::kYes);
    // The result of the warming call is dropped because many of the paths below are meant to fail.
    // Without it, a path could be refused merely for being uncached, and the test would say
    // nothing about the rule it is after.
    return real_fs().open_cached_below(root, relative);
  };
  struct Opens {
    std::string root, relative, content;
  };
  // Empty and "." components and a ".." that stays below the root are accepted. `root_link` shows
  // that links are refused only in the relative part, not in the root.
  for (const Opens& k : std::initializer_list<Opens>{{dir / "root", "a.txt", "A"},
                                                      {dir / "root", "./sub//b.txt", "B"},
                                                      {dir / "root", "sub/../a.txt", "A"},
                                                      {dir / "root", "..h..", "H"},
                                                      {dir / "root_link", "sub/b.txt", "B"},
                                                      {dir / "root", deep + "d.txt", "D"}}) {
    auto file = open(k.root, k.relative);
    ASSERT_TRUE(file.has_value()) << k.relative;
    char bytes[8];
    auto got = (*file)->read_cached(bytes);
    ASSERT_TRUE(got.has_value()) << k.relative;
    // The view is built from the returned count, as the buffer is neither cleared nor terminated.
    EXPECT_EQ(std::string_view(bytes, *got), k.content) << k.relative;
  }

  // With a PATH_MAX of 4096 this is 2048 + 1 + 4096 = 6145 bytes, over the limit for a whole path,
  // and both of its names are over the limit for one name.
  const std::string too_long = std::string(PATH_MAX / 2, 'x') + "/" + std::string(PATH_MAX, 'y');
  // Some of these would end at a file inside the root, yet are refused for the way they take:
  // `in_link` and `sub_link/b.txt` use a link, and `../root/a.txt` climbs above the root before
  // coming back. Others name something that is no regular file, and `a.txt/` demands a folder by
  // its trailing slash.
  for (std::string_view relative :
       {"in_link", "abs_link", "out_link", "dir_out/secret.txt", "dir_out/root/a.txt", "sub_link/b.txt",
        "sub_link/../a.txt", "dangling", "loop", "loop/a.txt", "../secret.txt", "sub/../../secret.txt",
        "../root/a.txt", "sub", ".", "sub/..", "pipe", "", "a.txt/", "missing", "/etc/hostname"}) {
    EXPECT_FALSE(open(dir / "root", relative).has_value()) << relative;
  }
  // Length 7 keeps the NUL and the `x`; cut at the NUL, the name would be `a.txt`, which opens.
  EXPECT_FALSE(real_fs().open_cached_below(dir / "root", std::string_view("a.txt\0x", 7)).has_value());
  EXPECT_FALSE(real_fs().open_cached_below(dir / "root", too_long).has_value());
  EXPECT_FALSE(real_fs().open_cached_below(dir / "root/a.txt", "b").has_value());  // the root is no folder
  EXPECT_FALSE(real_fs().open_cached_below(dir / "gone", "a.txt").has_value());
  FakeFileSystem fake;
  EXPECT_FALSE(fake.open_cached_below("/", "a").has_value());
}

TEST(PosixFs, FreeSpaceAgreesWithDf) {
  nolvo::testing::TempDir dir;
  auto free = real_fs().free_space(dir.path());
  ASSERT_TRUE(free.has_value());
  // `-B1` makes `df` count in single bytes, the unit of `free_space`, and `tail -1` drops the
  // header line so that the scan meets a number first.
  std::string cmd = "df --output=avail -B1 '" + dir.path() + "' | tail -1";
  FILE* pipe = ::popen(cmd.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  unsigned long long df = 0;
  ASSERT_EQ(std::fscanf(pipe, "%llu", &df), 1);
  ::pclose(pipe);
  // The machine is shared: others write meanwhile.
  const uint64_t slack = 256ull << 20;
  // Both values are unsigned, so the smaller is subtracted from the larger; the other way round
  // the difference would wrap to a huge number. Up to 256 MiB of drift is tolerated.
  EXPECT_LT(*free > df ? *free - df : df - *free, slack) << *free << " vs " << df;
  EXPECT_EQ(real_fs().free_space(dir / "missing").error().code, win32::kFileNotFound);
}

TEST(PosixFs, CopyFile) {
  testing::TempDir dir;
  // 3 MiB, so that a copy done in chunks needs more than one; the cancellation at the end of the
  // test relies on this.
  std::string big(3 << 20, 'z');
  testing::write_file(dir / "src", big);
  ::chmod((dir / "src").c_str(), 0640);
  testing::write_file(dir / "dst", "old content that is longer");
  auto copied = real_fs().copy_file(dir / "src", dir / "dst", nullptr);
  ASSERT_TRUE(copied.has_value());
  EXPECT_EQ(*copied, big.size());
  EXPECT_EQ(testing::read_file(dir / "dst"), big);
  struct stat st;
  ASSERT_EQ(::stat((dir / "dst").c_str(), &st), 0);
  // The mask strips the file-type bits from `st_mode`, leaving the permission and set-id bits.
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  // A copy onto itself, also through a link, must not truncate the source.
  ::symlink("src", (dir / "alias").c_str());
  EXPECT_EQ(real_fs().copy_file(dir / "src", dir / "alias", nullptr).error().code, win32::kSharingViolation);
  EXPECT_EQ(testing::read_file(dir / "src").size(), big.size());
  EXPECT_EQ(real_fs().copy_file(dir / "none", dir / "x", nullptr).error().code, win32::kFileNotFound);
  // A folder as the source is refused with 5.
  EXPECT_EQ(real_fs().copy_file(dir.path(), dir / "x", nullptr).error().code, win32::kAccessDenied);

  // A new target gets the mode and times of the source; an empty source gives an empty target.
  testing::write_file(dir / "small", "abc");
  ::chmod((dir / "small").c_str(), 0777);
  // The first entry is the access time and the second the modification time; only the second is
  // checked on the copy, to the nanosecond.
  const struct timespec times[2] = {{1'000'000'000, 5}, {1'100'000'000, 7}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "small").c_str(), times, 0), 0);
  ASSERT_EQ(real_fs().copy_file(dir / "small", dir / "new", nullptr), 3u);
  EXPECT_EQ(testing::read_file(dir / "new"), "abc");
  ASSERT_EQ(::stat((dir / "new").c_str(), &st), 0);
  // Full 0777 must arrive: with a common umask of 022, a mode given only at creation would end up
  // as 0755.
  EXPECT_EQ(st.st_mode & 07777, 0777u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1'100'000'000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 7);
  testing::write_file(dir / "empty", "");
  // `new` still holds "abc" from the previous copy, so the old bytes must go even though there is
  // nothing to write.
  EXPECT_EQ(real_fs().copy_file(dir / "empty", dir / "new", nullptr), 0u);
  EXPECT_EQ(testing::read_file(dir / "new"), "");
  EXPECT_EQ(real_fs().copy_file(dir / "small", dir / "new", nullptr), 3u);
  EXPECT_EQ(testing::read_file(dir / "new"), "abc");
  // The same file by its own name or by a second name is refused untouched.
  EXPECT_EQ(real_fs().copy_file(dir / "small", dir / "small", nullptr).error().code, win32::kSharingViolation);
  ::link((dir / "small").c_str(), (dir / "hard").c_str());
  // A hard link has a different path but is the same file, so comparing path texts could not
  // detect this case.
  EXPECT_EQ(real_fs().copy_file(dir / "small", dir / "hard", nullptr).error().code, win32::kSharingViolation);
  EXPECT_EQ(testing::read_file(dir / "small"), "abc");

  // A source that grows while it is copied is copied to its end, not to its size at open.
  testing::write_file(dir / "growing", "abc");
  int checks = 0;
  auto grew = real_fs().copy_file(dir / "growing", dir / "grown", [&] {
    // The first question comes before any data is copied and the second after the original 3
    // bytes, so the file grows to 6 in between. Answering false throughout means the copy is never
    // cancelled.
    if (++checks == 2) testing::write_file(dir / "growing", "abcdef");  // after the first chunk
    return false;
  });
  ASSERT_TRUE(grew);
  EXPECT_EQ(*grew, 6u);
  EXPECT_EQ(testing::read_file(dir / "grown"), "abcdef");

  // Cancelled after the first chunk: 1235 and no partial target. (A clone would have no chunks.)
  CopyCalls no_clone = system_copy_calls();
  // Only the clone step is replaced, the other calls remain the system's. It fails the way a file
  // system without cloning does, with -1 and `errno` set, which sends the copy down the chunked
  // path.
  no_clone.clone = [](int, int) {
    errno = EOPNOTSUPP;
    return -1;
  };
  auto chunked = posix_fs_with_copy_calls(no_clone);
  int asked = 0;
  // The first question gets false and the second true, so the copy stops with some data already
  // written and a partial target to clean up.
  auto cancelled = chunked->copy_file(dir / "src", dir / "partial", [&] { return ++asked > 1; });
  EXPECT_EQ(cancelled.error().code, win32::kRequestAborted);
  EXPECT_FALSE(real_fs().metadata(dir / "partial", Follow::kNo).has_value());
}

}  // namespace
}  // namespace nolvo::platform
