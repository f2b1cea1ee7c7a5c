/*
 * Builds maps from short lists under both path policies and checks their size and what lookups
 * return, for listed and unlisted paths.
 */
#include "src/file_operations/resolution.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace nolvo::file_operations {
namespace {

TEST(PathResolution, LastEntryWinsAndUnknownMeansKeepBoth) {
  const std::vector<PathResolution> list = {
      {"C:\\dst\\a.txt", "replace"},
      {"C:/dst/a.txt", "skip"},
      {"C:/dst/b.txt", "Skip"},
      {"C:/dst/c.txt", ""},
  };
  PathResolutionMap map = build_path_resolution_map(list, PathPolicy::Windows);
  // Four entries give three keys: the two spellings of a.txt meet under the Windows policy, and
  // the second one's skip replaces the first one's replace.
  EXPECT_EQ(map.size(), 3u);
  EXPECT_EQ(lookup_path_resolution(map, "C:\\dst\\a.txt", PathPolicy::Windows), ConflictChoice::kSkip);
  // The lower-case drive letter makes another key, so this lookup misses and gets the default
  // instead of kSkip.
  EXPECT_EQ(lookup_path_resolution(map, "c:/dst/a.txt", PathPolicy::Windows), ConflictChoice::kKeepBoth);
  // Stored, but "Skip" with a capital is not "skip".
  EXPECT_EQ(lookup_path_resolution(map, "C:/dst/b.txt", PathPolicy::Windows), ConflictChoice::kKeepBoth);
  EXPECT_EQ(lookup_path_resolution(map, "C:/dst/none.txt", PathPolicy::Windows), ConflictChoice::kKeepBoth);
  EXPECT_TRUE(build_path_resolution_map({}).empty());

  // Posix: "a\b" is a name of its own, not the same key as "a/b".
  const std::vector<PathResolution> posix = {{"/dst/a\\b", "replace"}, {"/dst/a/b", "skip"}};
  PathResolutionMap pmap = build_path_resolution_map(posix);
  EXPECT_EQ(lookup_path_resolution(pmap, "/dst/a\\b"), ConflictChoice::kReplace);
  EXPECT_EQ(lookup_path_resolution(pmap, "/dst/a/b"), ConflictChoice::kSkip);
}

}  // namespace
}  // namespace nolvo::file_operations
