#include "src/global_search/internal/ignore.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nolvo::global_search {
namespace {

struct Case {
  const char* path;
  bool ignored;
};

void expect_cases(const IgnoreMatcher& m, const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(matches_ignored_path(m, c.path), c.ignored) << c.path;
}

TEST(IgnoreTest, WindowsPolicyFixedAndUserEntries) {
  std::vector<std::string> user = {"c:/temp/**", "d:/games", "*.iso", "D:\\Backups\\",
                                   "E:/Keep/",   "[abc",     "   ",   "///"};
  IgnoreMatcher m = build_ignore_matcher_with_fixed(user, platform::PathPolicy::Windows);
  // Blank and '/'-only entries are dropped; the rest keep their order ahead of the fixed list.
  ASSERT_EQ(m.literals.size(), 4u + 20u);
  EXPECT_EQ(m.literals[0], "d:/games");
  EXPECT_EQ(m.literals[1], "d:/backups/");
  EXPECT_EQ(m.literals[2], "e:/keep");
  EXPECT_EQ(m.literals[3], "[abc");
  expect_cases(m, {
                      {"C:/Users/Me/AppData/Local/Temp/x.log", true},
                      {"C:\\Users\\Me\\AppData\\Local\\Temp", true},
                      {"c:/temp", true},
                      {"c:/temp/a", true},
                      {"c:/temp/a/b", true},
                      {"c:/temp2", false},
                      {"d:/games2", true},
                      {"d:/games-old/x", true},
                      {"c:/app/node_modules/x", true},
                      {"c:/app/node_modules", true},
                      {"c:/app/node_modules2", false},
                      {"c:/work/tmp", true},
                      {"c:/work/tmpfiles", false},
                      {"c:/src/dev/notes.txt", true},
                      {"d:/images/win.iso", true},
                      {"d:/images/win.iso.txt", false},
                      {"d:/backups/a", true},
                      {"d:/backups", false},
                      {"e:/keep", true},
                      {"[abcd", true},
                      {"c:/ok/file.txt", false},
                  });
}

TEST(IgnoreTest, PosixPolicyIsCaseSensitiveAndKeepsBackslash) {
  IgnoreMatcher m = build_ignore_matcher_with_fixed({}, platform::PathPolicy::Posix);
  expect_cases(m, {
                      {"/home/u/tmp/x", true},
                      {"/home/u/Tmp/x", false},
                      {"/home/u/.git", true},
                      {"/home/u/.Trash/x", true},
                      {"/home/u/.trash/x", false},
                      {"/home/u\\tmp", false},
                      {"/home/u/docs/", false},
                  });
  EXPECT_EQ(normalize_search_path("A\\B", platform::PathPolicy::Posix), "A\\B");
  EXPECT_EQ(normalize_search_path("\xC3\x84\\B", platform::PathPolicy::Windows), "\xC3\xA4/b");
}

// The checker that keeps a folder's answer answers as matches_ignored_path for paths in any
// order: runs of one folder, literals of one and of several components ending a path or
// spanning its folder and name, names that only begin or end like a literal, trailing and
// doubled slashes, paths at the root; for the fixed list alone, with user literals, and for
// matchers it hands over whole (globs, prefix literals, the Windows policy).
TEST(IgnoreTest, FolderCheckerAnswersAsTheFullCheck) {
  const char* const folders[] = {"/home/me/docs", "/home/me/Library", "/srv/x/AppData/Local", "/srv/x/AppData",
                                 "/data/node_modules/pkg", "/data/node_modulesx", "/data/target", "/a//b",
                                 "/Volumes", "/keep/me/too", "", "/tmpx/dev-1", "/proc"};
  const char* const names[] = {"report.pdf", "Caches", "Temp", ".Trashes", "node_modules", "target", "dev", "tmp",
                               "x", "Cachesx", ".git", "keep", ""};
  std::vector<std::string> paths;
  for (const char* folder : folders) {
    for (const char* name : names) paths.push_back(std::string(folder) + "/" + name);
    paths.push_back(std::string(folder) + "/report.pdf/");
    paths.push_back(std::string(folder) + "//x");
  }
  for (const char* path : {"/", "", "dev", "/dev", "relative/dev/x", "/Library/Caches", "/x/Library/Caches/"}) {
    paths.emplace_back(path);
  }
  const std::vector<std::vector<std::string>> users = {{}, {"/keep/me", "/home/me/docs/x"}, {"*.pdf"}, {"keep"}};
  for (const auto& user : users) {
    for (auto policy : {platform::PathPolicy::Posix, platform::PathPolicy::Windows}) {
      const IgnoreMatcher m = build_ignore_matcher_with_fixed(user, policy);
      IgnoredPathChecker checker(m);
      // In order (runs of one folder), then back and forth between folders.
      for (int pass = 0; pass < 2; ++pass) {
        for (size_t i = 0; i < paths.size(); ++i) {
          const std::string& path = pass == 0 ? paths[i] : paths[(i * 7) % paths.size()];
          EXPECT_EQ(checker.matches(path), matches_ignored_path(m, path)) << path << " " << user.size();
        }
      }
    }
  }
}

TEST(IgnoreTest, SearchPathRoot) {
  EXPECT_EQ(search_path_root("c:/a"), "c:/");
  EXPECT_EQ(search_path_root("c:"), "/");
  EXPECT_EQ(search_path_root("/mnt/x"), "/");
  EXPECT_EQ(search_path_root("relative/x"), "/");
}

TEST(GlobSetTest, Syntax) {
  struct G {
    const char* pattern;
    const char* path;
    bool match;
  };
  for (const G& g : std::vector<G>{
           {"*.log", "a.log", true},
           {"*.log", "d/a.log", false},
           {"**/*.log", "d/e/a.log", true},
           {"**/*.log", "a.log", true},
           {"a/**/b", "a/b", true},
           {"a/**/b", "a/x/y/b", true},
           {"a/**/b", "a/xb", false},
           {"a?c", "abc", true},
           {"a?c", "a/c", false},
           {"[a-c]x", "bx", true},
           {"[!a-c]x", "bx", false},
           {"[^a-c]x", "dx", true},
           {"[!a]", "/", false},
           {"[]]", "]", true},
           {"x\\*", "x\\yz", true},
           {"a**b", "axxb", true},
           {"a**b", "ax/xb", false},
       }) {
    auto p = GlobPattern::compile(g.pattern);
    ASSERT_TRUE(p) << g.pattern;
    EXPECT_EQ(p->matches(g.path), g.match) << g.pattern << " ~ " << g.path;
  }
  for (const char* bad : {"[abc", "a[z-a]", "[!"}) EXPECT_FALSE(GlobPattern::compile(bad)) << bad;
  // Many stars against a long near-miss stays quick (no exponential backtracking).
  auto stars = GlobPattern::compile("*a*a*a*a*a*a*a*a*a*a*a*a*b");
  ASSERT_TRUE(stars);
  EXPECT_FALSE(stars->matches(std::string(1000, 'a')));
}

}  // namespace
}  // namespace nolvo::global_search
