/*
 * Runs the whole listing against fake disks, fake network letters and a fake `wsl` program, then
 * compares the paths, names, sizes and JSON that come out. The fixture holds the fakes and passes
 * them to the listing together with a path policy, so each test only fills in what it needs. The
 * last test lists the real machine and checks only rules that hold for whatever drives it has.
 */
#include "src/drives/internal/drives.hpp"

#include <cstdlib>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "src/drives/internal/wsl.hpp"
#include "testing/fake_program.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

namespace nolvo::drives {
namespace {

using platform::Disk;
using platform::DiskKind;
using platform::DriveType;
using platform::FakeNetworkDrives;
using platform::PathPolicy;

// Keeps the order of the list, so one comparison checks both the selection and the sorting.
std::vector<std::string> paths_of(const std::vector<DriveInfo>& drives) {
  std::vector<std::string> paths;
  for (const DriveInfo& d : drives) paths.push_back(d.path);
  return paths;
}

// The pointer leads into `drives`, so the vector must stay alive and unchanged while it is used;
// null means no such path.
const DriveInfo* find(const std::vector<DriveInfo>& drives, std::string_view path) {
  for (const DriveInfo& d : drives) {
    if (d.path == path) return &d;
  }
  return nullptr;
}

Disk disk(std::string mount_point, std::string label, uint64_t total, uint64_t available,
          DiskKind kind = DiskKind::kSsd, std::string file_system = "NTFS") {
  Disk d;
  d.kind = kind;
  d.name = std::move(label);
  d.file_system = std::move(file_system);
  d.mount_point = std::move(mount_point);
  d.total_space = total;
  d.available_space = available;
  return d;
}

// Disks, letters and a fake `wsl` first on PATH.
class DrivesTest : public ::testing::Test {
 protected:
  // Every call in a test goes through the same WSL cache, so a second call may be answered from
  // the first one's names.
  std::vector<DriveInfo> list(PathPolicy policy) { return list_system_drives(disks_, letters_, wsl_cache_, policy); }

  // Declared first because the fake program and PATH below are both built from its path.
  testing::TempDir dir_;
  testing::FakeProgram wsl_{dir_.path(), "wsl"};
  // The old PATH stays behind the fake's directory, so the fake is found first and other programs
  // remain reachable.
  testing::ScopedEnv path_{"PATH", dir_.path() + ":" + std::string(std::getenv("PATH"))};
  WslDistributionCache wsl_cache_;
  platform::FakeDisks disks_;
  FakeNetworkDrives letters_;
};

TEST_F(DrivesTest, LocalDisksUnderTheWindowsPolicy) {
  // Six disks cover a size of zero, a repeated root, two trailing backslashes, an unknown kind,
  // and a network file system with more free than total.
  disks_.disks = {disk("D:\\", "Data", 1000, 530), disk("C:\\", "", 2000, 1000, DiskKind::kHdd),
                  disk("E:\\", "Card", 0, 0), disk("D:\\", "Again", 10, 5),
                  disk("F:\\\\", "", 200, 1, DiskKind::kUnknown, "exFAT"), disk("G:\\", "Share", 100, 150,
                                                                               DiskKind::kSsd, "NFS4")};
  std::vector<DriveInfo> drives = list(PathPolicy::Windows);
  EXPECT_EQ(paths_of(drives), (std::vector<std::string>{"C:/", "D:/", "F://", "G:/"}));

  const DriveInfo* d = find(drives, "D:/");
  ASSERT_NE(d, nullptr);
  // Comparing the dumped text pins the key order and the ".0" as well as the values: 1000 - 530 =
  // 470 used, or 47.0 percent.
  EXPECT_EQ(nlohmann::ordered_json(*d).dump(),
            R"j({"name":"Data (D:)","path":"D:/","mount_point":"D:\\","file_system":"NTFS","drive_type":"SSD",)j"
            R"j("total_space":1000,"available_space":530,"used_space":470,"percent_used":47.0,"is_removable":false,)j"
            R"j("is_read_only":false,"is_mounted":true,"device_path":"Data"})j");

  const DriveInfo* c = find(drives, "C:/");
  EXPECT_EQ(c->name, "Local Disk (C:)");
  // The fallback name does not reach the device path, which holds the bare label.
  EXPECT_EQ(c->device_path, "");
  EXPECT_EQ(c->drive_type, "HDD");
  EXPECT_EQ(c->percent_used, 50.0);

  // Every trailing backslash leaves the name; 99.5 % rounds away from zero.
  const DriveInfo* f = find(drives, "F://");
  EXPECT_EQ(f->name, "Local Disk (F:)");
  EXPECT_EQ(f->drive_type, "Unknown");
  EXPECT_EQ(f->percent_used, 100.0);

  // A network file system makes a network drive; more free than total is 0 used.
  const DriveInfo* g = find(drives, "G:/");
  EXPECT_EQ(g->drive_type, "Network");
  EXPECT_EQ(g->used_space, 0u);
  EXPECT_EQ(g->percent_used, 0.0);
}

TEST_F(DrivesTest, MountPointsStayAsTheyAreUnderPosix) {
  Disk root = disk("/", "", 4000, 1000, DiskKind::kSsd, "ext4");
  root.is_read_only = true;
  // Here the backslash is part of the directory name, so it has to come through in the path, the
  // name and the mount point.
  Disk usb = disk("/media/me/USB\\STICK", "USB", 100, 100, DiskKind::kUnknown, "vfat");
  usb.is_removable = true;
  disks_.disks = {disk("/mnt/data", "Data", 100, 53, DiskKind::kHdd, "ext4"), root, usb,
                  disk("/mnt/bad\xFF", "", 10, 5, DiskKind::kHdd, "ext4")};
  std::vector<DriveInfo> drives = list(PathPolicy::Posix);
  // The invalid byte 0xFF comes out as the three-byte replacement character. That path sorts
  // before "/mnt/data" because 'b' is below 'd'.
  EXPECT_EQ(paths_of(drives),
            (std::vector<std::string>{"/", "/media/me/USB\\STICK", "/mnt/bad\xEF\xBF\xBD", "/mnt/data"}));
  EXPECT_EQ(drives[0].name, "Local Disk (/)");
  EXPECT_TRUE(drives[0].is_read_only);
  // 3000 of 4000 used.
  EXPECT_EQ(drives[0].percent_used, 75.0);
  EXPECT_EQ(drives[1].name, "USB (/media/me/USB\\STICK)");
  EXPECT_EQ(drives[1].mount_point, "/media/me/USB\\STICK");
  EXPECT_TRUE(drives[1].is_removable);
  EXPECT_EQ(drives[3].name, "Data (/mnt/data)");
  EXPECT_EQ(drives[3].mount_point, "/mnt/data");
  EXPECT_EQ(drives[3].device_path, "Data");
}

TEST_F(DrivesTest, MappedNetworkLetters) {
  // One volume record with the read-only flag, reused by letters that differ in their type or
  // size.
  platform::VolumeInformation projects{"Projects", "NTFS", platform::kFileReadOnlyVolume};
  letters_.letters["Y:\\"] = {DriveType::kRemote, projects, platform::DiskFreeSpace{1000, 250}};
  // The volume query fails but the size is known, so Z: is still listed, with fallback texts.
  letters_.letters["Z:\\"] = {DriveType::kRemote, std::unexpected(platform::SysError{59}),
                              platform::DiskFreeSpace{400, 100}};
  // X: has no size, W: has a size of zero and V: is not remote, so none of the three is listed.
  letters_.letters["X:\\"] = {DriveType::kRemote, projects, std::unexpected(platform::SysError{53})};
  letters_.letters["W:\\"] = {DriveType::kRemote, projects, platform::DiskFreeSpace{0, 0}};
  letters_.letters["V:\\"] = {DriveType::kFixed, projects, platform::DiskFreeSpace{10, 5}};
  // The explicit length keeps the NUL and the bytes after it in the label, so the cut at the first
  // NUL is what gets tested.
  letters_.letters["U:\\"] = {DriveType::kRemote, platform::VolumeInformation{std::string("Lab\0junk", 8), "SMB\0x"},
                              platform::DiskFreeSpace{10, 5}};
  // The same root as the local disk below; the local one is listed first and wins.
  letters_.letters["D:\\"] = {DriveType::kRemote, projects, platform::DiskFreeSpace{10, 5}};
  disks_.disks = {disk("D:\\", "Data", 1000, 530)};

  std::vector<DriveInfo> drives = list(PathPolicy::Windows);
  EXPECT_EQ(paths_of(drives), (std::vector<std::string>{"D:/", "U:/", "Y:/", "Z:/"}));
  EXPECT_EQ(find(drives, "D:/")->name, "Data (D:)");  // the local disk keeps its root

  const DriveInfo* z = find(drives, "Z:/");
  EXPECT_EQ(z->name, "Network Drive (Z:)");
  EXPECT_EQ(z->file_system, "Network");
  EXPECT_EQ(z->mount_point, "Z:\\");
  EXPECT_EQ(z->device_path, "Z:\\");
  EXPECT_EQ(z->drive_type, "Network");
  EXPECT_FALSE(z->is_removable);
  // Without volume information there are no flags to read, so the drive counts as writable.
  EXPECT_FALSE(z->is_read_only);
  EXPECT_EQ(z->percent_used, 75.0);

  const DriveInfo* y = find(drives, "Y:/");
  EXPECT_EQ(y->name, "Projects (Y:)");
  EXPECT_EQ(y->file_system, "NTFS");
  EXPECT_TRUE(y->is_read_only);
  EXPECT_EQ(y->available_space, 250u);

  const DriveInfo* u = find(drives, "U:/");
  EXPECT_EQ(u->name, "Lab (U:)");
  EXPECT_EQ(u->file_system, "SMB");
}

// The distributions are added last, but their paths start with '/', which sorts below the letters.
TEST_F(DrivesTest, WslDistributionsComeFirst) {
  // The repeated name gives the same path twice, and the second is skipped.
  wsl_.script(testing::utf16le("Ubuntu\r\nDebian\r\nUbuntu\r\n"));
  disks_.disks = {disk("D:\\", "Data", 1000, 530), disk("C:\\", "", 2000, 1000)};
  std::vector<DriveInfo> drives = list(PathPolicy::Windows);
  EXPECT_EQ(paths_of(drives),
            (std::vector<std::string>{"//wsl.localhost/Debian/", "//wsl.localhost/Ubuntu/", "C:/", "D:/"}));
  // A distribution has no size, so the size fields stay at zero.
  EXPECT_EQ(nlohmann::ordered_json(drives[0]).dump(),
            R"j({"name":"Debian","path":"//wsl.localhost/Debian/","mount_point":"//wsl.localhost/Debian/",)j"
            R"j("file_system":"WSL","drive_type":"WSL","total_space":0,"available_space":0,"used_space":0,)j"
            R"j("percent_used":0.0,"is_removable":false,"is_read_only":false,"is_mounted":true,)j"
            R"j("device_path":"//wsl.localhost/Debian/"})j");

  // Within 30 s the cached names serve the next list.
  list(PathPolicy::Windows);
  EXPECT_EQ(wsl_.runs(), 1u);
}

TEST(SystemDrives, ThisMachine) {
  std::vector<DriveInfo> drives = list_system_drives();
  for (size_t i = 0; i < drives.size(); ++i) {
    if (i > 0) {
      // Strictly less checks two rules at once: the paths are sorted and none occurs twice.
      EXPECT_LT(drives[i - 1].path, drives[i].path);
    }
    if (drives[i].drive_type != "WSL") {
      EXPECT_GT(drives[i].total_space, 0u) << drives[i].path;
    }
  }
}

}  // namespace
}  // namespace nolvo::drives
