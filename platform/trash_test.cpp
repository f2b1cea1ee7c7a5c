/*
 * Runs the trash functions on real files. Tests of the home trash keep both XDG_DATA_HOME and the
 * items in one temporary folder, so the two share a file system and the home trash is chosen. One
 * test puts its item on /dev/shm instead, to reach the per-volume folder. Encoding and mount
 * parsing are checked on fixed text, apart from one lookup in the live mount table.
 */
#include "platform/trash.hpp"

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include <gtest/gtest.h>

#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

namespace nolvo::platform {
namespace {

namespace stdfs = std::filesystem;
using testing::TempDir;

// Points XDG_DATA_HOME at a temporary folder for one test.
struct ScopedDataHome : testing::ScopedEnv {
  explicit ScopedDataHome(const std::string& dir) : ScopedEnv("XDG_DATA_HOME", dir) {}
};

// list_trash also reports the trash folders of mounted volumes, so entries from elsewhere on the
// machine are filtered out here.
std::vector<TrashEntry> entries_in(const std::string& trash_dir) {
  auto all = list_trash();
  EXPECT_TRUE(all.has_value());
  std::vector<TrashEntry> out;
  for (auto& e : *all) {
    if (e.trash_dir == trash_dir) out.push_back(e);
  }
  return out;
}

TEST(TrashTest, PathEncodingRoundTrips) {
  EXPECT_EQ(trash_encode_path("/a b/ü%.txt"), "/a%20b/%C3%BC%25.txt");
  EXPECT_EQ(trash_decode_path("/a%20b/%C3%BC%25.txt"), "/a b/ü%.txt");
  // z is no hex digit and %4 lacks its second one, so both escapes pass through unchanged.
  EXPECT_EQ(trash_decode_path("/bad%zz%4"), "/bad%zz%4");
}

TEST(TrashTest, ParsesMountinfoAndFindsRemoteMounts) {
  // The first line has the optional field shared:1 and the others have none, so the type sits at
  // different positions. The last line nests a local mount inside a network one.
  const std::string text =
      "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
      "30 22 0:40 / /mnt/nas rw - nfs4 nas:/x rw\n"
      "31 22 0:41 / /mnt/my\\040share rw - cifs //h/s rw\n"
      "32 22 0:42 / /mnt/ssh rw - fuse.sshfs u@h: rw\n"
      "33 30 0:43 / /mnt/nas/local rw - tmpfs tmpfs rw\n";
  auto mounts = parse_mountinfo(text);
  ASSERT_EQ(mounts.size(), 5u);
  EXPECT_EQ(mounts[2].path, "/mnt/my share");
  struct Case {
    const char* path;
    const char* mount;
    bool remote;
  } cases[] = {
      {"/home/u/a", "/", false},           {"/mnt/nas/x", "/mnt/nas", true},
      {"/mnt/nasty", "/", false},          {"/mnt/my share/d", "/mnt/my share", true},
      {"/mnt/ssh", "/mnt/ssh", true},      {"/mnt/nas/local/f", "/mnt/nas/local", false},
  };
  // /mnt/nas/local/f lies inside three of the mounts, /, /mnt/nas and /mnt/nas/local. The longest
  // wins, so it is local although the mount around it is remote.
  for (const Case& c : cases) {
    const MountPoint* m = mount_for(c.path, mounts);
    ASSERT_NE(m, nullptr) << c.path;
    EXPECT_EQ(m->path, c.mount) << c.path;
    EXPECT_EQ(is_remote_fs_type(m->fs_type), c.remote) << c.path;
  }
  // This asks the live system: missing names are cut off until an existing folder is found, so the
  // path need not exist.
  EXPECT_TRUE(trash_available("/tmp/surely/missing/file"));
}

TEST(TrashTest, TrashesListsAndRestoresInHomeTrash) {
  TempDir tmp;
  ScopedDataHome home(tmp / "data");
  testing::write_file(tmp / "docs/a b%.txt", "one");
  auto entry = move_to_trash(tmp / "docs/a b%.txt");
  ASSERT_TRUE(entry.has_value()) << entry.error().to_string();
  const std::string trash = tmp / "data/Trash";
  EXPECT_EQ(entry->trash_dir, trash);
  EXPECT_FALSE(stdfs::exists(tmp / "docs/a b%.txt"));
  EXPECT_EQ(testing::read_file(trash + "/files/a b%.txt"), "one");
  const std::string info = testing::read_file(trash + "/info/a b%.txt.trashinfo");
  EXPECT_NE(info.find("[Trash Info]\nPath=" + trash_encode_path(tmp / "docs/a b%.txt") + "\n"),
            std::string::npos);
  EXPECT_NE(info.find("\nDeletionDate="), std::string::npos);

  auto listed = entries_in(trash);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].name, "a b%.txt");
  EXPECT_EQ(listed[0].original_path, tmp / "docs/a b%.txt");
  // The listed time has been through the text of the record, so a second of difference is allowed.
  EXPECT_LE(std::abs(listed[0].deletion_time - entry->deletion_time), 1);

  // The original folder is gone: restore makes it again.
  stdfs::remove(tmp / "docs");
  ASSERT_TRUE(restore_from_trash(listed[0]).has_value());
  EXPECT_EQ(testing::read_file(tmp / "docs/a b%.txt"), "one");
  EXPECT_TRUE(entries_in(trash).empty());
  EXPECT_FALSE(stdfs::exists(trash + "/info/a b%.txt.trashinfo"));
}

TEST(TrashTest, NameClashesGetTheNextFreeNameAndListInOrder) {
  TempDir tmp;
  ScopedDataHome home(tmp / "data");
  std::vector<std::string> names;
  // a.txt is made anew in each round. Its first record blocks the plain name in the second round,
  // and a (1).txt is taken as well by the third.
  for (int i = 0; i < 3; ++i) {
    testing::write_file(tmp / "a.txt", std::to_string(i));
    auto entry = move_to_trash(tmp / "a.txt");
    ASSERT_TRUE(entry.has_value()) << entry.error().to_string();
    names.push_back(entry->name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "a (1).txt", "a (2).txt"}));
  // A file part left without info is not reused.
  testing::write_file(tmp / "data/Trash/files/b", "orphan");
  testing::write_file(tmp / "b", "new");
  auto b = move_to_trash(tmp / "b");
  ASSERT_TRUE(b.has_value());
  // The record for b could be created, but the orphan in files/ made the code drop it and go on to
  // b (1).
  EXPECT_EQ(b->name, "b (1)");

  auto listed = entries_in(tmp / "data/Trash");
  // Four, not five: the orphan has no record and is not listed.
  ASSERT_EQ(listed.size(), 4u);
  for (size_t i = 1; i < listed.size(); ++i) {
    EXPECT_TRUE(listed[i - 1].deletion_time < listed[i].deletion_time ||
                (listed[i - 1].deletion_time == listed[i].deletion_time &&
                 listed[i - 1].info_mtime_ns <= listed[i].info_mtime_ns));
  }
  EXPECT_EQ(listed[0].name, "a.txt");
  EXPECT_EQ(listed[3].name, "b (1)");
}

TEST(TrashTest, RestoreNeverOverwrites) {
  TempDir tmp;
  ScopedDataHome home(tmp / "data");
  testing::write_file(tmp / "x", "old");
  auto entry = move_to_trash(tmp / "x");
  ASSERT_TRUE(entry.has_value());
  testing::write_file(tmp / "x", "newer");
  auto r = restore_from_trash(*entry);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, win32::kAlreadyExists);
  EXPECT_EQ(testing::read_file(tmp / "x"), "newer");
  // The refused rename left the record in place, so the item can still be restored later.
  EXPECT_EQ(entries_in(tmp / "data/Trash").size(), 1u);
}

TEST(TrashTest, LinksAndFoldersAreTrashedThemselves) {
  TempDir tmp;
  ScopedDataHome home(tmp / "data");
  testing::write_file(tmp / "dir/inner.txt", "in");
  // link points to dir, so following it would move the folder. The checks below show that only the
  // link went.
  stdfs::create_symlink(tmp / "dir", tmp / "link");
  ASSERT_TRUE(move_to_trash(tmp / "link").has_value());
  EXPECT_TRUE(stdfs::is_symlink(tmp / "data/Trash/files/link"));
  EXPECT_TRUE(stdfs::exists(tmp / "dir/inner.txt"));
  ASSERT_TRUE(move_to_trash(tmp / "dir/").has_value());
  EXPECT_EQ(testing::read_file(tmp / "data/Trash/files/dir/inner.txt"), "in");
}

TEST(TrashTest, RefusesBadPaths) {
  TempDir tmp;
  ScopedDataHome home(tmp / "data");
  EXPECT_EQ(move_to_trash("relative/x").error().code, win32::kInvalidParameter);
  EXPECT_EQ(move_to_trash("/").error().code, win32::kInvalidParameter);
  EXPECT_EQ(move_to_trash(tmp / "missing").error().code, win32::kFileNotFound);
  // This and the case above fail in the same lstat. Here the parent folder is missing too, and
  // from_errno is given the path to tell the two apart.
  EXPECT_EQ(move_to_trash(tmp / "no/such").error().code, win32::kPathNotFound);
  // The slash in the name is enough for a refusal before any folder is made or file moved.
  TrashEntry evil{tmp / "data/Trash", "../../x", tmp / "y", 0, 0};
  EXPECT_EQ(restore_from_trash(evil).error().code, win32::kInvalidParameter);
}

// Another implementation (Debian's trash-cli) reads our entries, when it is installed.
TEST(TrashTest, TrashListReadsOurEntries) {
  if (::access("/usr/bin/trash-list", X_OK) != 0) GTEST_SKIP() << "trash-list is not installed";
  TempDir tmp;
  ScopedDataHome home(tmp / "data");
  testing::write_file(tmp / "docs/r\u00e9sum\u00e9 #1.txt", "x");
  testing::write_file(tmp / "docs/plain", "y");
  ASSERT_TRUE(move_to_trash(tmp / "docs/r\u00e9sum\u00e9 #1.txt").has_value());
  ASSERT_TRUE(move_to_trash(tmp / "docs/plain").has_value());
  const std::string command = "XDG_DATA_HOME='" + tmp.path() + "/data' /usr/bin/trash-list 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buf[4096];
  while (size_t n = ::fread(buf, 1, sizeof buf, pipe)) output.append(buf, n);
  ::pclose(pipe);
  // The space before and the newline after pin down the whole path; the accents and the # show
  // that the other program could undo the encoding.
  EXPECT_NE(output.find(" " + (tmp / "docs/r\u00e9sum\u00e9 #1.txt") + "\n"), std::string::npos) << output;
  EXPECT_NE(output.find(" " + (tmp / "docs/plain") + "\n"), std::string::npos) << output;
}

TEST(TrashTest, OtherVolumeUsesTopdirTrash) {
  // Two file systems are needed: on a single device the home trash would be chosen.
  struct stat shm, tmpst;
  if (::stat("/dev/shm", &shm) != 0 || ::stat(::testing::TempDir().c_str(), &tmpst) != 0 ||
      shm.st_dev == tmpst.st_dev) {
    GTEST_SKIP() << "/dev/shm is not a separate file system";
  }
  TempDir tmp;
  ScopedDataHome home(tmp / "data");
  const std::string uid = std::to_string(::getuid());
  const std::string trash = "/dev/shm/.Trash-" + uid;
  // The user may have a real trash here, so the folder is removed at the end only if it was not
  // there before.
  const bool existed = stdfs::exists(trash);
  // The process id keeps parallel runs apart. item.substr(9) below drops the 9 bytes of /dev/shm/
  // and leaves the path relative to the mount.
  const std::string item = "/dev/shm/nolvo-trash-test-" + std::to_string(::getpid());
  testing::write_file(item, "shm");
  auto entry = move_to_trash(item);
  ASSERT_TRUE(entry.has_value()) << entry.error().to_string();
  EXPECT_EQ(entry->trash_dir, trash);
  const std::string name = entry->name;
  const std::string info = testing::read_file(trash + "/info/" + name + ".trashinfo");
  // Relative to the volume's top folder.
  EXPECT_NE(info.find("\nPath=" + trash_encode_path(item.substr(9)) + "\n"), std::string::npos);
  auto listed = entries_in(trash);
  bool found = false;
  // The folder may hold other entries, so the test looks for its own instead of counting.
  for (auto& e : listed) found |= e.name == name && e.original_path == item;
  EXPECT_TRUE(found);
  EXPECT_TRUE(restore_from_trash(*entry).has_value());
  EXPECT_EQ(testing::read_file(item), "shm");
  stdfs::remove(item);
  if (!existed) stdfs::remove_all(trash);
}

}  // namespace
}  // namespace nolvo::platform
