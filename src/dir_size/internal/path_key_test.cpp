/*
 * Pins down how path keys are normalized, compared and remapped, and which paths count as network
 * locations. Calls that name the Windows policy check its rules even though the running policy is
 * Posix. Drive types come from a fake table where a remote letter is needed.
 */
#include "src/dir_size/internal/path_key.hpp"

#include <gtest/gtest.h>

#include "src/dir_size/internal/network_path.hpp"

namespace nolvo::dir_size {
namespace {

using platform::PathPolicy;

TEST(DirSizePathKey, NormalizeByPolicy) {
  // The trailing slash stays, since normalizing changes separators and nothing else.
  EXPECT_EQ(normalize_dir_size_path("C:\\a\\B/", PathPolicy::Windows), "C:/a/B/");
  EXPECT_EQ(normalize_dir_size_path("/tmp/a\\b/./", PathPolicy::Posix), "/tmp/a\\b/./");
  EXPECT_EQ(normalize_dir_size_path("/tmp/a\\b"), "/tmp/a\\b");  // the running policy is Posix
}

TEST(DirSizePathKey, PathsEqual) {
  EXPECT_TRUE(dir_size_paths_equal("C:/a", "C:/a", false));
  EXPECT_FALSE(dir_size_paths_equal("C:/a", "c:/A", false));
  EXPECT_TRUE(dir_size_paths_equal("C:/a", "c:/A", true));
  EXPECT_TRUE(dir_size_paths_equal("C:/Ä", "c:/ä", true));  // different lengths: full lower-casing
  EXPECT_FALSE(dir_size_paths_equal("C:/a", "C:/ab", true));
}

TEST(DirSizePathKey, RemapKeyWindowsExamples) {
  struct Case { const char* key; const char* old_path; const char* new_path; std::optional<std::string> expected; };
  // Both spellings of the root, "C:/" and "C:\", trim to "C:", so the '/' at index 2 of "C:/x"
  // marks it as lying below. An empty key or old path yields nothing.
  const Case cases[] = {
      {"C:/a", "C:/a", "D:/b", "D:/b"},
      {"C:/A/b", "C:/a", "D:/b", "D:/b/b"},
      {"c:/A/x", "C:/a/", "D:/b", "D:/b/x"},
      {"C:/ab", "C:/a", "D:/b", std::nullopt},
      {"C:/x", "C:/", "D:/n", "D:/n/x"},
      {"C:/x", "C:\\", "D:\\n\\", "D:/n/x"},
      {"", "C:/a", "D:/b", std::nullopt},
      {"C:/a", "", "D:/b", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(remap_dir_size_key(c.key, c.old_path, c.new_path, PathPolicy::Windows), c.expected)
        << c.key << " " << c.old_path;
  }
}

TEST(DirSizePathKey, RemapKeyPosixIsCaseSensitive) {
  // The old path loses its trailing slash first, so "/x" is carried over whole.
  EXPECT_EQ(remap_dir_size_key("/m/a/x", "/m/a/", "/n"), "/n/x");
  EXPECT_EQ(remap_dir_size_key("/m/A/x", "/m/a", "/n"), std::nullopt);
  EXPECT_EQ(remap_dir_size_key("/m/a\\x", "/m/a", "/n"), std::nullopt);  // '\' is part of a name
}

TEST(DirSizeNetworkPath, ByPolicy) {
  EXPECT_TRUE(is_network_path("//server/share/x", PathPolicy::Windows));
  EXPECT_TRUE(is_network_path("\\\\?\\C:\\x", PathPolicy::Windows));
  EXPECT_TRUE(is_network_path("\\\\wsl$\\Ubuntu", PathPolicy::Windows));
  EXPECT_FALSE(is_network_path("C:/x", PathPolicy::Windows));
  platform::FakeNetworkDrives letters;
  // The table is keyed by the root as the code asks for it, with a backslash even for "C:/x".
  letters.letters["Z:\\"].type = platform::DriveType::kRemote;
  letters.letters["C:\\"].type = platform::DriveType::kFixed;
  EXPECT_TRUE(is_network_path("Z:\\x", PathPolicy::Windows, letters));
  // Two characters are enough, as the root is built from the letter alone.
  EXPECT_TRUE(is_network_path("Z:", PathPolicy::Windows, letters));
  EXPECT_FALSE(is_network_path("C:/x", PathPolicy::Windows, letters));
  EXPECT_FALSE(is_network_path("Y:/x", PathPolicy::Windows, letters));
  // A digit is refused before the drive table is asked.
  EXPECT_FALSE(is_network_path("1:/x", PathPolicy::Windows, letters));
  EXPECT_FALSE(is_network_path("", PathPolicy::Windows));
  EXPECT_FALSE(is_network_path("name", PathPolicy::Windows));
  EXPECT_FALSE(is_network_path("/tmp", PathPolicy::Posix));
  EXPECT_FALSE(is_network_path("", PathPolicy::Posix));
  // Upper case is recognised as well, while "fuse" alone is not a network type.
  EXPECT_TRUE(is_network_fs_type("NFS4"));
  EXPECT_TRUE(is_network_fs_type("fuse.sshfs"));
  EXPECT_FALSE(is_network_fs_type("ext4"));
  EXPECT_FALSE(is_network_fs_type("fuse"));
}

}  // namespace
}  // namespace nolvo::dir_size
