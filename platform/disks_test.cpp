/*
 * Checks the mountinfo line parser, the network file-system types and the disk list. The disk
 * tests build a mount table, sysfs trees and a label folder in a temporary folder and hand their
 * paths over as the sources, so the result does not depend on the machine's own disks. The mount
 * points are real folders there, since the list calls stat and statvfs on them. The last test
 * reads the machine's own mounts and therefore checks only general properties.
 */
#include "platform/disks.hpp"

#include <sys/statvfs.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "platform/mountinfo.hpp"
#include "testing/temp_dir.hpp"

namespace nolvo::platform {
namespace {

namespace stdfs = std::filesystem;
using testing::TempDir;

TEST(MountInfo, ParsesLinesAndUndoesEscapes) {
  // \040 is a space in octal, here in both the mount point and the source. The optional fields
  // master:1 and shared:2 end at the lone hyphen.
  auto mount = parse_mountinfo_line(
      "36 35 98:0 /mnt1 /mnt/my\\040disk rw,noatime master:1 shared:2 - ext3 /dev/root\\040x rw,errors=continue");
  ASSERT_TRUE(mount);
  EXPECT_EQ(mount->device, "98:0");
  EXPECT_EQ(mount->root, "/mnt1");
  EXPECT_EQ(mount->mount_point, "/mnt/my disk");
  EXPECT_EQ(mount->options, "rw,noatime");
  EXPECT_EQ(mount->fs_type, "ext3");
  EXPECT_EQ(mount->source, "/dev/root x");

  // In turn: an empty line, one that stops after the options, one without a source, one with type
  // and source but no hyphen, and one that ends at the hyphen.
  for (const char* bad : {"", "36 35 98:0 / /mnt rw", "36 35 98:0 / /mnt rw - ext4", "36 35 98:0 / /mnt rw ext4 /dev/sda1",
                          "36 35 98:0 / /mnt rw shared:1 -"}) {
    EXPECT_FALSE(parse_mountinfo_line(bad)) << bad;
  }
  EXPECT_TRUE(mount_is_read_only("ro,relatime"));
  EXPECT_TRUE(mount_is_read_only("nosuid,ro"));
  // Only a whole option counts, so the ro at the end of remount-ro must not match.
  EXPECT_FALSE(mount_is_read_only("rw,errors=remount-ro"));
  EXPECT_FALSE(mount_is_read_only(""));
}

TEST(MountInfo, NetworkFileSystemTypes) {
  for (const char* type : {"nfs", "NFS4", "cifs", "smbfs", "afpfs", "fuse.sshfs", "fuse.rclone", "fuse.gvfsd-fuse"}) {
    EXPECT_TRUE(is_network_fs_type(type)) << type;
  }
  // fuse and nfsd resemble listed types, but whole names are compared.
  for (const char* type : {"ext4", "fuse", "btrfs", "nfsd", ""}) EXPECT_FALSE(is_network_fs_type(type)) << type;
}

// A mount table with its sysfs and by-label trees, all in a temporary folder.
class MountedDisksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* dir : {"mnt/data", "mnt/my disk", "mnt/nas", "mnt/bind", "mnt/sub", "mnt/loop", "mnt/flash",
                            "sys/dev/block", "sys/class/block", "by-label"}) {
      stdfs::create_directories(dir_ / dir);
    }
    testing::write_file(dir_ / "mnt/file", "x");
    // sda: a spinning disk with partition sda1; vdb: a removable solid-state disk.
    testing::write_file(dir_ / "sys/devices/sda/queue/rotational", "1\n");
    testing::write_file(dir_ / "sys/devices/sda/removable", "0\n");
    // sda1 gets no attributes of its own, so its values must be found in the parent folder sda.
    stdfs::create_directories(dir_ / "sys/devices/sda/sda1");
    testing::write_file(dir_ / "sys/devices/vdb/queue/rotational", "0\n");
    testing::write_file(dir_ / "sys/devices/vdb/removable", "1\n");
    stdfs::create_directories(dir_ / "sys/devices/loop0");
    stdfs::create_symlink("../../devices/sda/sda1", dir_ / "sys/dev/block/8:1");
    stdfs::create_symlink("../../devices/loop0", dir_ / "sys/dev/block/7:0");
    // vdb can be reached by name only: its mount carries an anonymous number starting with 0: and
    // has to be found through its source.
    stdfs::create_symlink("../../devices/vdb", dir_ / "sys/class/block/vdb");
    // The link name holds the udev escape \x20 for a space. The target need not exist, since only
    // the last component of the link text is compared with the device name.
    stdfs::create_symlink("../../sda1", dir_ / "by-label/Data\\x20Disk");
    stdfs::create_symlink("../../sdc9", dir_ / "by-label/Other");
  }

  // Builds one table line; `rest` holds the type, source and super options that follow the hyphen.
  std::string line(int id, const std::string& device, const std::string& root, const std::string& point,
                   const std::string& options, const std::string& rest) {
    return std::to_string(id) + " 1 " + device + " " + root + " " + point + " " + options + " shared:1 - " + rest + "\n";
  }

  std::vector<Disk> list(const std::string& table) {
    testing::write_file(dir_ / "mountinfo", table);
    // The paths fill Sources in member order: mount table, devices by number, devices by name,
    // labels.
    MountedDisks disks({dir_ / "mountinfo", dir_ / "sys/dev/block", dir_ / "sys/class/block", dir_ / "by-label"});
    return disks.list();
  }

  TempDir dir_;
};

TEST_F(MountedDisksTest, KeepsBlockDevicesAndNetworkMountsWithTheirFacts) {
  std::string data = dir_ / "mnt/data";
  std::string table = line(20, "0:21", "/", "/proc", "rw", "proc proc rw") +
                      line(21, "8:1", "/", data, "rw,relatime", "ext4 /dev/sda1 rw") +
                      line(22, "0:45", "/", dir_ / "mnt/my\\040disk", "ro,relatime", "btrfs /dev/vdb rw") +
                      line(23, "0:50", "/", dir_ / "mnt/nas", "rw", "nfs4 nas:/export rw") +
                      line(24, "8:1", "/", dir_ / "mnt/bind", "rw", "ext4 /dev/sda1 rw") +
                      line(25, "8:1", "/sub", dir_ / "mnt/sub", "rw", "ext4 /dev/sda1 rw") +
                      line(26, "7:0", "/", dir_ / "mnt/loop", "ro", "squashfs /dev/loop0 ro") +
                      line(27, "8:1", "/f", dir_ / "mnt/file", "rw", "ext4 /dev/sda1 rw") +
                      line(28, "0:60", "/", dir_ / "mnt/flash", "rw", "vfat /dev/zram0 rw") +
                      "malformed line\n";
  std::vector<Disk> disks = list(table);
  ASSERT_EQ(disks.size(), 4u);

  struct statvfs vfs;
  ASSERT_EQ(::statvfs(data.c_str(), &vfs), 0);
  EXPECT_EQ(disks[0].mount_point, data);
  EXPECT_EQ(disks[0].name, "Data Disk");
  EXPECT_EQ(disks[0].file_system, "ext4");
  EXPECT_EQ(disks[0].kind, DiskKind::kHdd);
  EXPECT_FALSE(disks[0].is_removable);
  EXPECT_FALSE(disks[0].is_read_only);
  EXPECT_EQ(disks[0].total_space, static_cast<uint64_t>(vfs.f_blocks) * vfs.f_frsize);
  EXPECT_GT(disks[0].total_space, 0u);
  EXPECT_LE(disks[0].available_space, disks[0].total_space);

  EXPECT_EQ(disks[1].mount_point, dir_ / "mnt/my disk");
  // No link in the label folder leads to vdb.
  EXPECT_EQ(disks[1].name, "");
  EXPECT_EQ(disks[1].file_system, "btrfs");
  EXPECT_EQ(disks[1].kind, DiskKind::kSsd);
  EXPECT_TRUE(disks[1].is_removable);
  EXPECT_TRUE(disks[1].is_read_only);

  EXPECT_EQ(disks[2].mount_point, dir_ / "mnt/nas");
  EXPECT_EQ(disks[2].file_system, "nfs4");
  // Neither attributes nor labels are looked up for a network mount, so the defaults remain.
  EXPECT_EQ(disks[2].kind, DiskKind::kUnknown);
  EXPECT_EQ(disks[2].name, "");

  // The bind mount of the same root counts once; another root of the same device is its own.
  EXPECT_EQ(disks[3].mount_point, dir_ / "mnt/sub");
}

TEST_F(MountedDisksTest, UnreadableTableListsNothing) {
  MountedDisks disks({dir_ / "none", dir_ / "sys/dev/block", dir_ / "sys/class/block", dir_ / "by-label"});
  EXPECT_TRUE(disks.list().empty());
}

// The list may be empty, for example in a container; the test then passes without checking a disk.
TEST(SystemDisks, ThisMachineListsFoldersWithSizes) {
  for (const Disk& disk : MountedDisks().list()) {
    EXPECT_TRUE(stdfs::is_directory(disk.mount_point)) << disk.mount_point;
    EXPECT_LE(disk.available_space, disk.total_space) << disk.mount_point;
  }
}

}  // namespace
}  // namespace nolvo::platform
