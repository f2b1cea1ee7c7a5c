/*
 * Tests the listing jobs and batch queries by building folders, running a job on the test's own
 * thread and comparing names, counts, link facts and error texts. Real entries in a TempDir cover
 * what the host can create; a FakeFileSystem installed by ScopedFileSystem covers junctions,
 * attributes and failing calls. For sort order, stable_sorted_listing lists the same folder and
 * stable-sorts it as the reference, so the folder must stay unchanged between the two listings.
 * Some tests are sized to reach the parallel building and sorting paths as well as the serial
 * ones.
 */
#include "src/dir_reader/read.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/fake_fs.hpp"
#include "src/dir_reader/entry.hpp"
#include "src/dir_reader/path_text.hpp"
#include "testing/temp_dir.hpp"

namespace nolvo::dir_reader {
namespace {

using platform::FakeFileSystem;
using platform::FsCall;
using testing::TempDir;
using testing::write_file;

// Creates one level only, so the parent must exist. The assertion leaves just this helper; the
// calling test goes on after a failure.
void make_dir(const std::string& path) { ASSERT_EQ(::mkdir(path.c_str(), 0755), 0) << path; }
// The target is stored as the text given: a relative one is resolved from the link's own folder,
// and it need not exist.
void make_symlink(const std::string& target, const std::string& at) { ASSERT_EQ(::symlink(target.c_str(), at.c_str()), 0); }

std::vector<std::string> names(const ReadDirResult& r) {
  std::vector<std::string> out;
  for (const DirEntry& e : r.entries) out.push_back(e.name);
  return out;
}

// The reference points into `r`, so the result must outlive it.
const DirEntry& entry_named(const ReadDirResult& r, std::string_view name) {
  auto it = std::find_if(r.entries.begin(), r.entries.end(), [&](const DirEntry& e) { return e.name == name; });
  EXPECT_NE(it, r.entries.end()) << name;
  return *it;
}

// A .lnk file whose LinkInfo names `target` as its local base path.
std::string shortcut_bytes(std::string_view target) {
  std::string b;
  // Appends four bytes, lowest first: 0x1C becomes 1C 00 00 00.
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) b += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  u32(0x4C);
  for (int v : {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}) {
    b += static_cast<char>(v);
  }
  u32(0x2);  // HasLinkInfo
  // Fills the header up to the 76 bytes (0x4C) announced in its first field. 4 + 16 + 4 = 24 bytes
  // are written so far, so 52 zeros follow.
  b.append(76 - b.size(), '\0');
  // The LinkInfo header is seven 32-bit fields, 28 bytes, and the path text starts right after it.
  // For a target of 2 bytes the total size is 28 + 2 + 2 = 32, the path begins at offset 28, and
  // the empty suffix is at 28 + 2 + 1 = 31, the last byte.
  const uint32_t header = 0x1C;
  u32(header + static_cast<uint32_t>(target.size()) + 2);  // LinkInfoSize
  u32(header);
  u32(0x1);  // VolumeIDAndLocalBasePath
  u32(0);    // no VolumeID in this fixture
  u32(header);
  u32(0);
  u32(header + static_cast<uint32_t>(target.size()) + 1);
  b += target;
  b += '\0';
  b += '\0';  // empty suffix
  u32(0);
  return b;
}

TEST(ReadDir, FoldersFirstThenNamesIgnoringCase) {
  TempDir dir;
  make_dir(dir / "b");
  write_file(dir / "A.txt", "aaa");
  write_file(dir / "c.txt", "");
  auto r = read_dir_entries_job(dir.path(), {});
  ASSERT_TRUE(r.has_value()) << r.error().message;
  // "b" comes first only because it is a folder; by key alone "a.txt" would precede it.
  EXPECT_EQ(names(*r), (std::vector<std::string>{"b", "A.txt", "c.txt"}));
  EXPECT_EQ(r->dir_count, 1u);
  EXPECT_EQ(r->file_count, 2u);
  EXPECT_EQ(r->total_count, 3u);
  EXPECT_EQ(r->path, dir.path());
  // The bound also checks the unit: the same moment in seconds would be about a thousand times
  // smaller.
  EXPECT_GT(r->opened_directory_times.modified_time, 1'600'000'000'000u);

  const DirEntry& a = entry_named(*r, "A.txt");
  EXPECT_EQ(a.path, dir / "A.txt");
  EXPECT_EQ(a.size, 3u);
  EXPECT_EQ(a.mime, "text/plain");
  EXPECT_FALSE(a.is_hidden);

  // The order of the keys in the JSON is checked as well as their presence, so moving a field in
  // the conversion fails here.
  OrderedJson j = *r;
  std::vector<std::string> keys;
  for (auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"path", "entries", "total_count", "dir_count", "file_count",
                                            "opened_directory_times"}));
  keys.clear();
  // Entry 1 is "A.txt", the first one after the folder.
  for (auto& [k, v] : j["entries"][1].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "ext", "path", "size", "item_count", "modified_time",
                                            "accessed_time", "created_time", "mime", "is_file", "is_dir",
                                            "is_symlink", "is_hidden", "link_type", "link_target", "link_status",
                                            "hard_link_count"}));
  // An absent value is written as null; its key is not left out.
  EXPECT_EQ(dump_compact(j["entries"][1]["link_type"]), "null");
  // The 17 characters are the opening brace, the quoted key and the colon; the number after them
  // varies from run to run.
  EXPECT_EQ(dump_compact(j["opened_directory_times"]).substr(0, 17), "{\"modified_time\":");
}

// From kParallelBuildThreshold entries on, records are built on several threads: each must land
// at its own place, folders first and names in order ignoring case, with its own size.
TEST(ReadDir, ManyEntriesBuiltInParallelKeepOrderAndContent) {
  TempDir dir;
  // 192 files and 10 folders pass the threshold of 64 for building in parallel, while both groups
  // stay far below the 8192 entries from which sorting is sliced.
  constexpr size_t kFiles = 3 * kParallelBuildThreshold;
  std::vector<std::string> expected;
  for (size_t i = 0; i < 10; ++i) {
    std::string name = fmt::format("Dir{:03}", i);
    make_dir(dir / name);
    expected.push_back(name);
  }
  for (size_t i = 0; i < kFiles; ++i) {
    // The mixed case tells the two orders apart: by raw bytes "B" comes before "a", by lower-cased
    // key every "afile" name comes before every "Bfile" name.
    std::string name = fmt::format("{}file{:04}.txt", i % 2 == 0 ? "a" : "B", i);
    // The size equals the number in the name, so a record that landed in another entry's place, or
    // took its metadata, is noticed.
    write_file(dir / name, std::string(i, 'x'));
  }
  std::vector<std::string> files;
  for (size_t i = 0; i < kFiles; i += 2) files.push_back(fmt::format("afile{:04}.txt", i));
  for (size_t i = 1; i < kFiles; i += 2) files.push_back(fmt::format("Bfile{:04}.txt", i));
  expected.insert(expected.end(), files.begin(), files.end());

  // Repeated because the split of work among threads can differ from run to run.
  for (int round = 0; round < 3; ++round) {
    auto r = read_dir_entries_job(dir.path(), {});
    ASSERT_TRUE(r.has_value()) << r.error().message;
    ASSERT_EQ(names(*r), expected);
    EXPECT_EQ(r->dir_count, 10u);
    EXPECT_EQ(r->file_count, kFiles);
    for (const DirEntry& e : r->entries) {
      EXPECT_EQ(e.path, dir / e.name);
      if (e.is_dir) continue;
      // Skips one letter and "file", five characters, and reads the four digits: "Bfile0007.txt"
      // must have size 7.
      EXPECT_EQ(e.size, std::stoul(e.name.substr(5, 4))) << e.name;
      EXPECT_EQ(e.ext, "txt");
    }
  }
}

// An empty extension and an absent one are kept apart: "notes." has "" and still gets the general
// media type, while ".env" has neither extension nor type. A folder such as "x.zip" has an
// extension but no media type. Only the part after the last dot counts, in lower case.
TEST(ReadDir, ExtensionsAndMediaTypes) {
  TempDir dir;
  make_dir(dir / "x.zip");
  write_file(dir / "archive.tar.gz", "");
  write_file(dir / "notes.", "");
  write_file(dir / ".env", "");
  write_file(dir / "PHOTO.JPG", "");
  auto r = read_dir_entries_job(dir.path(), {});
  ASSERT_TRUE(r.has_value());
  struct Case {
    std::string_view name;
    std::optional<std::string> ext;
    std::optional<std::string_view> mime;
  } cases[] = {
      {"x.zip", "zip", std::nullopt},
      {"archive.tar.gz", "gz", "application/gzip"},
      {"notes.", "", "application/octet-stream"},
      {".env", std::nullopt, std::nullopt},
      {"PHOTO.JPG", "jpg", "image/jpeg"},
  };
  for (const Case& c : cases) {
    const DirEntry& e = entry_named(*r, c.name);
    EXPECT_EQ(e.ext, c.ext) << c.name;
    EXPECT_EQ(e.mime, c.mime) << c.name;
  }
}

TEST(ReadDir, SymbolicLinks) {
  TempDir dir;
  make_dir(dir / "real");
  write_file(dir / "file.txt", "12345");
  make_symlink("real", dir / "to-dir");
  make_symlink("file.txt", dir / "to-file");
  make_symlink("gone", dir / "a-dangling");

  for (bool targets : {false, true}) {
    ReadDirOptions options;
    options.include_shortcut_targets = targets;
    auto r = read_dir_entries_job(dir.path(), options);
    ASSERT_TRUE(r.has_value());
    // "to-dir" is sorted among the folders because its target is one. "a-dangling" is neither
    // folder nor file, yet it is listed and sorted with the rest.
    EXPECT_EQ(names(*r), (std::vector<std::string>{"real", "to-dir", "a-dangling", "file.txt", "to-file"}));
    EXPECT_EQ(r->dir_count, 2u);
    EXPECT_EQ(r->file_count, 2u);
    // Five entries are listed but four counted: the total is the sum of folders and files, and the
    // dangling link is in neither.
    EXPECT_EQ(r->total_count, 4u);

    const DirEntry& dangling = entry_named(*r, "a-dangling");
    EXPECT_TRUE(dangling.is_symlink);
    EXPECT_FALSE(dangling.is_file);
    EXPECT_FALSE(dangling.is_dir);
    EXPECT_EQ(dangling.size, 0u);
    EXPECT_EQ(dangling.link.link_type, LinkType::kSymlink);

    const DirEntry& to_dir = entry_named(*r, "to-dir");
    EXPECT_TRUE(to_dir.is_dir && to_dir.is_symlink);
    const DirEntry& to_file = entry_named(*r, "to-file");
    EXPECT_TRUE(to_file.is_file && to_file.is_symlink);
    // The size of the target's content "12345"; the link's own size would be 8, the length of
    // "file.txt".
    EXPECT_EQ(to_file.size, 5u);

    if (targets) {
      EXPECT_EQ(to_dir.link.link_target, dir / "real");  // relative target joined to the link's folder
      EXPECT_EQ(to_dir.link.link_status, LinkStatus::kValid);
      EXPECT_EQ(dangling.link.link_target, dir / "gone");
      EXPECT_EQ(dangling.link.link_status, LinkStatus::kBroken);
    } else {
      EXPECT_EQ(to_dir.link.link_target, std::nullopt);
      EXPECT_EQ(to_dir.link.link_status, std::nullopt);
    }
    EXPECT_EQ(to_dir.link.hard_link_count, std::nullopt);
  }
}

TEST(ReadDir, HardLinkCountsOnlyWhenAsked) {
  TempDir dir;
  write_file(dir / "one", "");
  write_file(dir / "two", "");
  ASSERT_EQ(::link((dir / "two").c_str(), (dir / "two-again").c_str()), 0);
  ReadDirOptions options;
  options.include_hard_link_counts = true;
  auto r = read_dir_entries_job(dir.path(), options);
  ASSERT_TRUE(r.has_value());
  const DirEntry& two = entry_named(*r, "two");
  // Two names for one file make it a hard link, whereas "one", with a count of 1, gets the count
  // but no link type. No target is given, since neither name is the original of the other.
  EXPECT_EQ(two.link.link_type, LinkType::kHardlink);
  EXPECT_EQ(two.link.link_status, LinkStatus::kValid);
  EXPECT_EQ(two.link.hard_link_count, 2u);
  EXPECT_EQ(two.link.link_target, std::nullopt);
  const DirEntry& one = entry_named(*r, "one");
  EXPECT_EQ(one.link.link_type, std::nullopt);
  EXPECT_EQ(one.link.hard_link_count, 1u);

  // With the default options "two" looks like a plain file: without the count there is nothing to
  // recognise a hard link by.
  auto plain = read_dir_entries_job(dir.path(), {});
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(entry_named(*plain, "two").link.link_type, std::nullopt);
  EXPECT_EQ(entry_named(*plain, "two").link.hard_link_count, std::nullopt);
}

TEST(ReadDir, ItemCountsAndDirectoriesOnly) {
  TempDir dir;
  write_file(dir / "full/a", "");
  write_file(dir / "full/.dot", "");
  make_dir(dir / "full/sub");
  make_dir(dir / "empty");
  write_file(dir / "file", "");
  ReadDirOptions options;
  options.include_item_counts = true;
  options.directories_only = true;
  auto r = read_dir_entries_job(dir.path(), options);
  ASSERT_TRUE(r.has_value());
  // "file" is dropped while the entries are built, before anything is counted, so it is missing
  // from the totals too.
  EXPECT_EQ(names(*r), (std::vector<std::string>{"empty", "full"}));
  EXPECT_EQ(r->total_count, 2u);
  EXPECT_EQ(r->file_count, 0u);
  // Counts the direct items "a", ".dot" and "sub". Leaving out hidden ones, as below, drops ".dot"
  // and gives 2.
  EXPECT_EQ(entry_named(*r, "full").item_count, 3u);
  EXPECT_EQ(entry_named(*r, "empty").item_count, 0u);

  options.include_hidden_item_counts = false;
  auto no_hidden = read_dir_entries_job(dir.path(), options);
  ASSERT_TRUE(no_hidden.has_value());
  EXPECT_EQ(entry_named(*no_hidden, "full").item_count, 2u);

  // An empty folder is a successful listing: zero counts, but the folder's own times are still
  // filled in.
  auto only_dirs = read_dir_entries_job(dir / "full/sub", options);
  ASSERT_TRUE(only_dirs.has_value());
  EXPECT_TRUE(only_dirs->entries.empty());
  EXPECT_EQ(only_dirs->total_count, 0u);
  EXPECT_GT(only_dirs->opened_directory_times.modified_time, 0u);
}

TEST(ReadDir, ErrorsNameThePathAsGiven) {
  TempDir dir;
  write_file(dir / "f.txt", "");
  // The doubled slash must come back unchanged, which shows that error texts are not normalised
  // the way result paths are.
  std::string missing = dir / "nothing//";
  EXPECT_EQ(read_dir_entries_job(missing, {}).error().message, "Path does not exist: " + missing);
  EXPECT_EQ(read_dir_entries_job(dir / "f.txt", {}).error().message, "Path is not a directory: " + (dir / "f.txt"));

  FakeFileSystem fake;
  fake.add_dir("/locked");
  fake.add_dir("/unlistable");
  // The two folders fail at different steps. A failure of the first metadata call gets a prefix
  // with the path; a failure of the listing itself passes on the system's text alone.
  fake.fail(FsCall::kMetadataFollow, "/locked", platform::win32::kAccessDenied);
  fake.fail(FsCall::kListDir, "/unlistable", platform::win32::kAccessDenied);
  platform::ScopedFileSystem scope(fake);
  EXPECT_EQ(read_dir_entries_job("/locked", {}).error().message,
            "Failed to access path: /locked: Access is denied. (os error 5)");
  EXPECT_EQ(read_dir_entries_job("/unlistable", {}).error().message, "Access is denied. (os error 5)");
}

// The system error's kind reaches the caller with its text: a folder that vanishes or locks
// between its metadata and its listing answers NotFound or AccessDenied, not just a text.
TEST(ReadDir, ListingErrorsKeepTheirKind) {
  struct Case {
    uint32_t code;
    ErrorKind kind;
    std::string_view text;
  };
  const Case cases[] = {
      {platform::win32::kFileNotFound, ErrorKind::kNotFound, "The system cannot find the file specified. (os error 2)"},
      {platform::win32::kAccessDenied, ErrorKind::kAccessDenied, "Access is denied. (os error 5)"},
      {platform::win32::kIoDevice, ErrorKind::kOther,
       "The request could not be performed because of an I/O device error. (os error 1117)"},
  };
  for (const Case& c : cases) {
    FakeFileSystem fake;
    fake.add_dir("/d");
    // Only the listing fails; the metadata call before it succeeds, so the error comes from the
    // later step. The text job is used, so the kind must also survive being forwarded from
    // list_sorted.
    fake.fail(FsCall::kListDir, "/d", c.code);
    platform::ScopedFileSystem scope(fake);
    auto listed = read_dir_text_job("/d", {});
    ASSERT_FALSE(listed.has_value()) << c.code;
    EXPECT_EQ(listed.error().message, c.text) << c.code;
    EXPECT_EQ(listed.error().kind, c.kind) << c.code;
  }
}

// Enumeration order on ext4 is a hash order: check the sort against it, below and above the
// parallel threshold, with names that differ only in case.
// (not folder, name) of each item of `dir`: enumeration order, stable-sorted folders first and
// then by lower-cased name.
std::vector<std::pair<bool, std::string>> stable_sorted_listing(const std::string& dir) {
  std::vector<std::pair<bool, std::string>> items;
  // Asks the real file system directly, in the same enumeration order the job is expected to meet;
  // that order decides between equal keys.
  auto listed = platform::real_fs().list_dir(dir, [&](std::string_view name) {
    struct stat st;
    ::stat((dir + "/" + std::string(name)).c_str(), &st);
    items.emplace_back(!S_ISDIR(st.st_mode), std::string(name));
  });
  EXPECT_TRUE(listed.has_value());
  // The flag is true for non-folders, so folders sort first. Only a stable sort can serve as
  // reference here, because names differing just in case compare equal.
  std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return !a.first;
    return lower_text(a.second) < lower_text(b.second);
  });
  return items;
}

TEST(ReadDir, EqualKeysKeepTheEnumerationOrder) {
  // 20 entries are built serially and 400 in parallel, since the threshold is 64.
  for (int count : {20, 400}) {
    TempDir dir;
    for (int i = 0; i < count; ++i) {
      std::string name = "n" + std::to_string(i % 7);
      // Four bits of i choose the case of four letters, so different names share a key. i = 1
      // gives "n1Xxxx.txt-0" and i = 8 gives "n1xxxX.txt-0", both with the key "n1xxxx.txt-0".
      // Folders end in i itself, so their keys differ.
      for (int bit = 0; bit < 4; ++bit) name += (i >> bit) & 1 ? 'X' : 'x';
      name += (i & 16) ? ".TXT" : ".txt";
      if (i % 5 == 0) {
        make_dir(dir / (name + std::to_string(i)));
      } else if (i < 128 || count > 128) {
        write_file(dir / (name + "-" + std::to_string(i / 128)), "");
      }
    }
    std::vector<std::pair<bool, std::string>> expected = stable_sorted_listing(dir.path());
    std::vector<std::string> expected_names;
    for (auto& [not_dir, name] : expected) expected_names.push_back(name);

    auto r = read_dir_entries_job(dir.path(), {});
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(names(*r), expected_names) << count;

    ReadDirOptions only_dirs;
    only_dirs.directories_only = true;
    auto dirs = read_dir_entries_job(dir.path(), only_dirs);
    ASSERT_TRUE(dirs.has_value());
    size_t folder_count = std::count_if(expected.begin(), expected.end(), [](const auto& e) { return !e.first; });
    // Folders lead the expected list, so cutting it to their number leaves exactly what a listing
    // of folders only should hold.
    expected_names.resize(folder_count);
    EXPECT_EQ(names(*dirs), expected_names) << count;
    EXPECT_EQ(dirs->dir_count, folder_count);
  }
}

// Names that share a long prefix, that are prefixes of one another, or that differ only in case
// or past their first eight differing bytes, in both groups.
TEST(ReadDir, LongSharedPrefixesSortByWholeNames) {
  TempDir dir;
  // sort_group skips the bytes all keys of a group share and compares the next eight as one
  // number. The tails strain that step: "" ends where the shared part does and pads with zeros,
  // while "abcdefgh0" and "abcdefgh1" have equal heads and need the whole keys compared.
  const std::string prefix = "Shared prefix longer than a word ";
  const char* tails[] = {"", "a", "A", "a.b", "ab", "abcdefgh1", "abcdefgh0", "ABCDEFGH0x", "b", "\xC3\xA9", "\xC3\x89z",
                         "z", "abcdefgh", "-", "~"};
  int i = 0;
  for (const char* tail : tails) {
    // Six copies per tail, with 0 to 5 dots added. Every third entry is a folder, so copies 0 and
    // 3 of each tail go to the folder group and the other four to the files.
    for (int copy = 0; copy < 6; ++copy, ++i) {
      std::string name = prefix + tail + std::string(copy, '.');
      if (i % 3 == 0) {
        make_dir(dir / name);
      } else {
        write_file(dir / name, "");
      }
    }
  }
  std::vector<std::string> expected_names;
  for (auto& [not_dir, name] : stable_sorted_listing(dir.path())) expected_names.push_back(name);
  auto r = read_dir_entries_job(dir.path(), {});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(names(*r), expected_names);
}

// A group of more than 8192 entries is sorted in slices on several threads and merged: the
// order must still be the stable one, ties across slices included.
TEST(ReadDir, LargeGroupsSortedInSlices) {
  TempDir dir;
  for (int i = 0; i < 8300; ++i) {
    // 7919 shares no factor with 4150, so each run of 4150 values of i visits every key once, in
    // scattered order. i = 0 makes "k00000.dat" and i = 4150 makes "K00000.dat", which tie once
    // lower-cased.
    int key = (i * 7919) % 4150;  // every key twice, once per case
    write_file(dir / fmt::format("{}{:05}.dat", i < 4150 ? "k" : "K", key), "");
  }
  std::vector<std::string> expected_names;
  for (auto& [not_dir, name] : stable_sorted_listing(dir.path())) expected_names.push_back(name);
  auto r = read_dir_entries_job(dir.path(), {});
  ASSERT_TRUE(r.has_value());
  // All keys share "k0", so the eight bytes after it, such as "4149.dat", are the whole remainder.
  // Heads are equal only for tied names, and those must fall back to the enumeration index, even
  // when the two lie in different slices.
  EXPECT_EQ(names(*r), expected_names);
}

TEST(ReadDir, ShortcutsToFoldersAndFiles) {
  TempDir dir;
  make_dir(dir / "target");
  write_file(dir / "doc.txt", "");
  write_file(dir / "to-folder.lnk", shortcut_bytes(dir / "target"));
  write_file(dir / "to-file.LNK", shortcut_bytes(dir / "doc.txt"));
  write_file(dir / "to-gone.lnk", shortcut_bytes(dir / "gone"));
  write_file(dir / "garbage.lnk", "not a shortcut");
  write_file(dir / "too-long.lnk", shortcut_bytes("/" + std::string(32767, 'x')));  // no room for the NUL

  auto off = read_dir_entries_job(dir.path(), {});
  ASSERT_TRUE(off.has_value());
  // Without targets the type rests on the extension alone, so even "garbage.lnk" counts as a
  // shortcut. With targets the content is read and must make sense.
  EXPECT_EQ(entry_named(*off, "to-folder.lnk").link.link_type, LinkType::kShortcut);
  EXPECT_EQ(entry_named(*off, "to-folder.lnk").link.link_target, std::nullopt);
  EXPECT_EQ(entry_named(*off, "garbage.lnk").link.link_type, LinkType::kShortcut);

  ReadDirOptions options;
  options.include_shortcut_targets = true;
  auto on = read_dir_entries_job(dir.path(), options);
  ASSERT_TRUE(on.has_value());
  const DirEntry& folder = entry_named(*on, "to-folder.lnk");
  EXPECT_EQ(folder.link.link_target, dir / "target");
  EXPECT_EQ(folder.link.link_status, LinkStatus::kValid);
  EXPECT_EQ(entry_named(*on, "to-gone.lnk").link.link_status, LinkStatus::kBroken);
  // An unreadable shortcut falls back to the hard-link rule, which is off here.
  EXPECT_EQ(entry_named(*on, "garbage.lnk").link.link_type, std::nullopt);
  EXPECT_EQ(entry_named(*on, "too-long.lnk").link.link_type, std::nullopt);

  // The target has to be an existing folder. The calls after this one each miss one condition: the
  // target is a file, the target is gone, the extension is not "lnk", or the shortcut itself does
  // not exist.
  EXPECT_EQ(resolve_windows_directory_shortcut(dir / "to-folder.lnk"), dir / "target");
  EXPECT_EQ(resolve_windows_directory_shortcut(dir / "to-file.LNK"), std::nullopt);
  EXPECT_EQ(resolve_windows_directory_shortcut(dir / "to-gone.lnk"), std::nullopt);
  EXPECT_EQ(resolve_windows_directory_shortcut(dir / "doc.txt"), std::nullopt);
  EXPECT_EQ(resolve_windows_directory_shortcut(dir / "missing.lnk"), std::nullopt);
}

TEST(ReadDir, FifosAreListedButNeverOpened) {
  TempDir dir;
  // Opening a FIFO for reading blocks until a writer comes, so a listing that opened it would hang
  // here. The name ends in ".lnk" and targets are asked for, which is when a shortcut's content
  // would be read.
  ASSERT_EQ(::mkfifo((dir / "pipe.lnk").c_str(), 0644), 0);
  ReadDirOptions options;
  options.include_shortcut_targets = true;
  options.include_hard_link_counts = true;
  auto r = read_dir_entries_job(dir.path(), options);
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->entries.size(), 1u);
  // A FIFO is neither folder nor link, and so it is reported as a file.
  EXPECT_TRUE(r->entries[0].is_file);
  EXPECT_EQ(r->entries[0].link.hard_link_count, 1u);
}

TEST(ReadDir, WindowsOnlyBranchesThroughTheFake) {
  FakeFileSystem fake;
  fake.add_dir("/r/target");
  fake.add_junction("/r/j", "/r/target");
  fake.add_junction("/r/broken", "/r/gone");
  fake.add_file("/r/hidden.txt").attributes |= platform::file_attr::kHidden;
  fake.add_file("/r/.dot");
  fake.add_reparse_point("/r/placeholder", 0x9000001A, platform::file_attr::kArchive);
  // "placeholder" and "synced" carry the same tag, but only this one fails when links are
  // followed. It is left out of the listing below, while "synced" is listed as an ordinary entry
  // of 9 bytes.
  fake.fail(FsCall::kMetadataFollow, "/r/placeholder", 362);
  fake.add_reparse_point("/r/synced", 0x9000001A, platform::file_attr::kArchive).size = 9;
  // A time before 1970 would be negative; the record's unsigned field shows 0 instead, as it does
  // for a missing creation time.
  fake.add_file("/r/old").modified = platform::FileTime{-5, 0};
  fake.add_file("/r/nobirth").has_created = false;
  platform::ScopedFileSystem scope(fake);

  ReadDirOptions options;
  options.include_shortcut_targets = true;
  auto r = read_dir_entries_job("/r", options);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(names(*r),
            (std::vector<std::string>{"j", "target", ".dot", "broken", "hidden.txt", "nobirth", "old", "synced"}));
  const DirEntry& j = entry_named(*r, "j");
  EXPECT_TRUE(j.is_symlink && j.is_dir);
  EXPECT_EQ(j.link.link_type, LinkType::kJunction);
  EXPECT_EQ(j.link.link_target, "/r/target");
  EXPECT_EQ(j.link.link_status, LinkStatus::kValid);
  const DirEntry& broken = entry_named(*r, "broken");
  EXPECT_EQ(broken.link.link_status, LinkStatus::kBroken);
  EXPECT_FALSE(broken.is_dir);  // its own metadata carries the directory bit, but it is a link: sorted with files
  EXPECT_TRUE(entry_named(*r, "hidden.txt").is_hidden);
  // In a record, hidden means the file attribute, not a leading dot. The item counts at the end of
  // this test treat both as hidden.
  EXPECT_FALSE(entry_named(*r, ".dot").is_hidden);
  EXPECT_EQ(entry_named(*r, "synced").size, 9u);
  EXPECT_FALSE(entry_named(*r, "synced").is_symlink);
  EXPECT_EQ(entry_named(*r, "old").modified_time, 0u);
  EXPECT_EQ(entry_named(*r, "nobirth").created_time, 0u);
  EXPECT_EQ(entry_named(*r, "nobirth").modified_time, 1'600'000'000'000u);

  auto no_targets = read_dir_entries_job("/r", {});
  ASSERT_TRUE(no_targets.has_value());
  EXPECT_EQ(entry_named(*no_targets, "j").link.link_type, LinkType::kJunction);
  EXPECT_EQ(entry_named(*no_targets, "j").link.link_target, std::nullopt);
  EXPECT_EQ(entry_named(*no_targets, "j").link.link_status, std::nullopt);

  // A sharing violation means the path is there.
  fake.fail(FsCall::kMetadataFollow, "/r/busy", platform::win32::kSharingViolation);
  EXPECT_EQ(path_exists_following_links("/r/busy"), true);
  EXPECT_EQ(path_exists_following_links("/r/gone"), false);

  // Item counts leave out the hidden attribute and dot names only when asked.
  EXPECT_EQ(count_dir_items("/r", true), 8u);
  EXPECT_EQ(count_dir_items("/r", false), 6u);
}

TEST(ReadDirEntry, OnePath) {
  TempDir dir;
  make_symlink("gone", dir / "dangling");
  write_file(dir / "sub/a", "");
  // Following the link finds nothing, so the job looks at the entry itself and still builds a
  // record because that is a link. A path with no entry at all fails instead.
  auto dangling = read_dir_entry_job(dir / "dangling");
  ASSERT_TRUE(dangling.has_value());
  EXPECT_TRUE(dangling->is_symlink);
  EXPECT_EQ(dangling->link.link_status, LinkStatus::kBroken);
  auto sub = read_dir_entry_job(dir / "sub");
  ASSERT_TRUE(sub.has_value());
  EXPECT_EQ(sub->item_count, 1u);
  EXPECT_EQ(read_dir_entry_job(dir / "none").error().message, "Path does not exist: " + (dir / "none"));
  auto root = read_dir_entry_job("/");
  ASSERT_TRUE(root.has_value());
  // The root has no last name, so its whole path serves as the name.
  EXPECT_EQ(root->name, "/");
  EXPECT_EQ(root->ext, std::nullopt);
  EXPECT_TRUE(root->is_dir);
  EXPECT_TRUE(root->item_count.has_value());

  FakeFileSystem fake;
  fake.add_file("/x/denied");
  // The two failures take different branches. Here the existence test itself fails, and its system
  // error is reported. For "/x/unreadable" that test succeeds, but the entry's own metadata cannot
  // be read, so no record is built and the text carries no system error.
  fake.fail(FsCall::kMetadataFollow, "/x/denied", platform::win32::kAccessDenied);
  fake.add_file("/x/unreadable");
  fake.fail(FsCall::kMetadata, "/x/unreadable", platform::win32::kAccessDenied);
  platform::ScopedFileSystem scope(fake);
  EXPECT_EQ(read_dir_entry_job("/x/denied").error().message,
            "Failed to access path: /x/denied: Access is denied. (os error 5)");
  EXPECT_EQ(read_dir_entry_job("/x/unreadable").error().message, "Failed to read path: /x/unreadable");
}

TEST(Batches, LinkMetadataAndItemCounts) {
  TempDir dir;
  write_file(dir / "f", "");
  write_file(dir / "d/one", "");
  make_symlink("f", dir / "l");
  ReadDirOptions options;
  options.include_shortcut_targets = true;
  options.include_hard_link_counts = true;
  // The missing path is skipped and the second "l" is a repeat, so two results remain in the order
  // given. Callers must match results by path, not by position.
  std::vector<std::string> paths = {dir / "l", dir / "missing", dir / "f", dir / "l"};
  auto links = read_link_metadata_job(paths, options);
  ASSERT_EQ(links.size(), 2u);
  EXPECT_EQ(links[0].path, dir / "l");
  EXPECT_EQ(links[0].link.link_type, LinkType::kSymlink);
  EXPECT_EQ(links[0].link.link_target, dir / "f");
  EXPECT_EQ(links[1].link.hard_link_count, 1u);
  OrderedJson j = links[0];
  // The link facts stand beside "path" and not in an object of their own. The count is null for a
  // symbolic link even though counts were asked for.
  EXPECT_EQ(dump_compact(j), "{\"path\":\"" + (dir / "l") + "\",\"link_type\":\"symlink\",\"link_target\":\"" +
                                 (dir / "f") + "\",\"link_status\":\"valid\",\"hard_link_count\":null}");

  // Only two paths count: "f" is a file, the second "d" a repeat, and one is missing. The last
  // folder holds "f", "d" and "l", hence 3.
  std::vector<std::string> folders = {dir / "d", dir / "f", dir / "d", dir / "missing", dir.path()};
  auto counts = count_dir_items_job(folders, {});
  ASSERT_EQ(counts.size(), 2u);
  EXPECT_EQ(counts[0].path, dir / "d");
  EXPECT_EQ(counts[0].item_count, 1u);
  EXPECT_EQ(counts[1].item_count, 3u);
}

}  // namespace
}  // namespace nolvo::dir_reader
