/*
 * Answers questions about drive roots from a stateless backend that has none, or from a map filled
 * by tests. In both, an unknown root is an ordinary type answer but an error for volume and space.
 */
#include "platform/network_drives.hpp"

namespace nolvo::platform {
namespace {

class NoDriveLetters final : public NetworkDrives {
 public:
  DriveType drive_type(std::string_view) const override { return DriveType::kNoRootDir; }
  SysResult<VolumeInformation> volume_information(std::string_view) const override {
    return sys_fail(win32::kPathNotFound);
  }
  SysResult<DiskFreeSpace> disk_free_space(std::string_view) const override { return sys_fail(win32::kPathNotFound); }
};

}  // namespace

const NetworkDrives& system_network_drives() {
  static const NoDriveLetters drives;
  return drives;
}

DriveType FakeNetworkDrives::drive_type(std::string_view root) const {
  // The match is exact: with "Z:\" scripted, "Z:" and "z:\" are both unknown.
  auto it = letters.find(root);
  return it == letters.end() ? DriveType::kNoRootDir : it->second.type;
}

SysResult<VolumeInformation> FakeNetworkDrives::volume_information(std::string_view root) const {
  auto it = letters.find(root);
  if (it == letters.end()) return sys_fail(win32::kPathNotFound);
  // The stored result may itself be an error, so a known letter can still fail.
  return it->second.volume;
}

SysResult<DiskFreeSpace> FakeNetworkDrives::disk_free_space(std::string_view root) const {
  auto it = letters.find(root);
  if (it == letters.end()) return sys_fail(win32::kPathNotFound);
  return it->second.free_space;
}

}  // namespace nolvo::platform
