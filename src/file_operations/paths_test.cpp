/*
 * Pins the path text rules under both policies with plain strings, so the Windows rules are
 * exercised without touching a disk. Parent and final name are checked together from one table,
 * joining and keys by single expectations, and the prefix test by pairs of paths. Calls that pass
 * no policy use the native one, and their expectations are written for Posix.
 */
#include "src/file_operations/paths.hpp"

#include <gtest/gtest.h>

namespace nolvo::file_operations {
namespace {

using platform::PathPolicy;

TEST(Paths, ParentAndName) {
  struct Case {
    PathPolicy policy;
    const char* path;
    std::optional<std::string_view> parent;
    std::optional<std::string_view> name;
  };
  // The two answers can differ in kind, so each row states both: "/a/.." has the parent "/a" but
  // no name, while a root has neither.
  const Case cases[] = {
      {PathPolicy::Posix, "/a/b", "/a", "b"},
      {PathPolicy::Posix, "/a", "/", "a"},
      {PathPolicy::Posix, "a", "", "a"},
      {PathPolicy::Posix, "/a//b/", "/a", "b"},
      {PathPolicy::Posix, "/a/b/.", "/a", "b"},
      {PathPolicy::Posix, "/a/..", "/a", std::nullopt},
      {PathPolicy::Posix, "/", std::nullopt, std::nullopt},
      {PathPolicy::Posix, "", std::nullopt, std::nullopt},
      {PathPolicy::Posix, "a\\b", "", "a\\b"},
      {PathPolicy::Windows, "C:\\data\\report.txt", "C:\\data", "report.txt"},
      {PathPolicy::Windows, "C:\\data", "C:\\", "data"},
      {PathPolicy::Windows, "C:\\", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parent_path(c.path, c.policy), c.parent) << c.path;
    EXPECT_EQ(file_name(c.path, c.policy), c.name) << c.path;
  }
}

TEST(Paths, JoinAndKeys) {
  EXPECT_EQ(join_name("/a", "b"), "/a/b");
  EXPECT_EQ(join_name("/a/", "b"), "/a/b");
  EXPECT_EQ(join_name("", "b"), "b");
  // Under Posix the trailing '\' belongs to the folder's name and is no separator, so '/' is still
  // added.
  EXPECT_EQ(join_name("/a\\", "b"), "/a\\/b");
  EXPECT_EQ(join_name("C:\\x", "b", PathPolicy::Windows), "C:\\x\\b");
  EXPECT_EQ(path_key("C:\\dst\\a.txt", PathPolicy::Windows), "C:/dst/a.txt");
  // Under Posix '\' is part of a name, so it stays in the key.
  EXPECT_EQ(path_key("/dst/a\\b"), "/dst/a\\b");
  EXPECT_EQ(path_key("/dst/\xff"), "/dst/\xEF\xBF\xBD");
}

TEST(Paths, StartsWithComponentwise) {
  EXPECT_TRUE(path_starts_with("C:\\x\\y", "C:\\x", PathPolicy::Windows));
  EXPECT_TRUE(path_starts_with("C:\\x", "C:\\x", PathPolicy::Windows));
  // Only the drive letter is folded: "c:" meets "C:", while the folder "X" in the next check does
  // not meet "x".
  EXPECT_TRUE(path_starts_with("c:\\x\\y", "C:\\x", PathPolicy::Windows));
  EXPECT_FALSE(path_starts_with("C:\\X\\y", "C:\\x", PathPolicy::Windows));
  EXPECT_FALSE(path_starts_with("C:\\x", "C:\\x\\y", PathPolicy::Windows));
  EXPECT_FALSE(path_starts_with("C:\\xy", "C:\\x", PathPolicy::Windows));
  EXPECT_TRUE(path_starts_with("/x/y", "/x"));
  EXPECT_FALSE(path_starts_with("/xy", "/x"));
  EXPECT_FALSE(path_starts_with("x/y", "/x"));
}

}  // namespace
}  // namespace nolvo::file_operations
