#pragma once
// Drive letters mapped to network shares. Linux has no drive letters, so the real backend
// reports none; the fake scripts letters for the drive list's letter algorithm.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "platform/sys_error.hpp"

namespace nolvo::platform {

// What GetDriveTypeW answers for a root.
enum class DriveType : uint32_t { kUnknown = 0, kNoRootDir = 1, kRemovable = 2, kFixed = 3, kRemote = 4, kCdRom = 5, kRamDisk = 6 };

inline constexpr uint32_t kFileReadOnlyVolume = 0x80000;  // volume flag of a read-only volume

struct VolumeInformation {
  std::string label;
  std::string file_system;
  uint32_t flags = 0;  // file-system flags (kFileReadOnlyVolume)
};

struct DiskFreeSpace {
  uint64_t total_bytes = 0;
  uint64_t total_free_bytes = 0;  // free bytes of the volume, not those left to the caller
};

class NetworkDrives {
 public:
  virtual ~NetworkDrives() = default;
  // The type of the drive whose root is `root` ("Z:\").
  virtual DriveType drive_type(std::string_view root) const = 0;
  virtual SysResult<VolumeInformation> volume_information(std::string_view root) const = 0;
  virtual SysResult<DiskFreeSpace> disk_free_space(std::string_view root) const = 0;
};

// The system's letters: none exists, every root answers NoRootDir.
const NetworkDrives& system_network_drives();

// Scripted letters for tests, keyed by root ("Z:\"). Script it before use.
class FakeNetworkDrives final : public NetworkDrives {
 public:
  struct Letter {
    DriveType type = DriveType::kRemote;
    SysResult<VolumeInformation> volume = VolumeInformation{};
    SysResult<DiskFreeSpace> free_space = DiskFreeSpace{};
  };

  std::map<std::string, Letter, std::less<>> letters;

  DriveType drive_type(std::string_view root) const override;
  SysResult<VolumeInformation> volume_information(std::string_view root) const override;
  SysResult<DiskFreeSpace> disk_free_space(std::string_view root) const override;
};

}  // namespace nolvo::platform
