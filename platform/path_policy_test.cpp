/*
 * Pins the path rules with tables of literal inputs and expected results, touching no files. Each
 * table loop streams its input into the failure message, so a broken row can be told from the
 * others.
 */
#include "platform/path_policy.hpp"

#include <gtest/gtest.h>

namespace nolvo::platform {
namespace {

// The rows fix what must survive as well as what goes: ".." is never collapsed, since behind a
// link it may lead elsewhere, and a backslash under Posix is an ordinary character.
TEST(PathPolicy, NormalizeTable) {
  struct Case { PathPolicy policy; const char* in; const char* out; };
  const Case cases[] = {
      {PathPolicy::Windows, "D:\\Tools\\NFM\\./nolvo-file-manager-data", "D:\\Tools\\NFM\\nolvo-file-manager-data"},
      {PathPolicy::Windows, "C:\\Apps\\\\X\\", "C:\\Apps\\X"},
      {PathPolicy::Windows, ".\\data", ".\\data"},
      {PathPolicy::Windows, "a\\..\\b", "a\\..\\b"},
      {PathPolicy::Windows, "\\\\server\\share\\x", "\\\\server\\share\\x"},
      {PathPolicy::Posix, "/opt/nfm/./nolvo-file-manager-data", "/opt/nfm/nolvo-file-manager-data"},
      {PathPolicy::Posix, "//a//b/", "/a/b"},
      {PathPolicy::Posix, "./x/./y", "./x/y"},
      {PathPolicy::Posix, "/a/../b", "/a/../b"},
      {PathPolicy::Posix, "a\\b", "a\\b"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize(c.policy, c.in), c.out) << c.in;
}

// The same text can differ by policy: "C:\x" is absolute under Windows but a relative name under
// Posix. "\x" is not absolute under Windows because it names no drive.
TEST(PathPolicy, AbsoluteTable) {
  struct Case { PathPolicy policy; const char* path; bool absolute; };
  const Case cases[] = {
      {PathPolicy::Windows, "C:\\x", true},    {PathPolicy::Windows, "C:x", false},
      {PathPolicy::Windows, "\\x", false},     {PathPolicy::Windows, "\\\\srv\\share", true},
      {PathPolicy::Windows, "data", false},    {PathPolicy::Posix, "/x", true},
      {PathPolicy::Posix, "x", false},         {PathPolicy::Posix, "C:\\x", false},
      {PathPolicy::Posix, "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_absolute(c.policy, c.path), c.absolute) << c.path;
}

TEST(PathPolicy, SplitAndJoin) {
  // A drive without a separator after it: the prefix is split off, yet the path stays unrooted.
  PathParts p = split_path(PathPolicy::Windows, "C:data\\x");
  EXPECT_EQ(p.prefix, "C:");
  EXPECT_FALSE(p.has_root);
  ASSERT_EQ(p.parts.size(), 2u);
  // join only concatenates, so the "." remains until normalize is called.
  EXPECT_EQ(join(PathPolicy::Posix, "/opt/nfm", "./d"), "/opt/nfm/./d");
  EXPECT_EQ(join(PathPolicy::Posix, "/opt/nfm/", "/abs"), "/abs");
  EXPECT_EQ(join(PathPolicy::Windows, "D:\\Tools", "x"), "D:\\Tools\\x");
}

// Only trailing separators are trimmed, so "/a//b" keeps its inner pair, while its parent loses
// both.
TEST(PathPolicy, ParentsAndTrailingSlashesOfPosixPaths) {
  struct Case {
    std::string_view path, trimmed, parent;
  };
  const Case cases[] = {
      {"/a/b", "/a/b", "/a"}, {"/a/b//", "/a/b", "/a"}, {"/a//b", "/a//b", "/a"}, {"/a", "/a", "/"},
      {"/", "/", "/"},        {"///", "/", "/"},        {"a/b", "a/b", "a"},     {"a", "a", ""},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trim_trailing_slashes(c.path), c.trimmed) << c.path;
    EXPECT_EQ(parent_of(c.path), c.parent) << c.path;
  }
}

TEST(PathPolicy, AtOrBelowComparesWholeComponents) {
  struct Case {
    std::string_view path, root;
    bool at_or_below;
  };
  // A root with a trailing '/' matches what lies below it but not the folder written without one:
  // "/a/b" is shorter than "/a/b/".
  const Case cases[] = {
      {"/a/b", "/a/b", true},    {"/a/b/c", "/a/b", true}, {"/a/bc", "/a/b", false}, {"/a/b.txt", "/a/b", false},
      {"/a", "/a/b", false},     {"/x", "/", true},        {"/", "/", true},         {"/a/b/c", "/a/b/", true},
      {"/a/b", "/a/b/", false},  {"/a", "", false},        {"", "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_at_or_below(c.path, c.root), c.at_or_below) << c.path << " in " << c.root;
}

}  // namespace
}  // namespace nolvo::platform
