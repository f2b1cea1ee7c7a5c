/*
 * Checks the containment test and the comparison path beneath it on a small real tree that
 * includes a link to a folder.
 */
#include "src/file_operations/containment.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "testing/temp_dir.hpp"

namespace nolvo::file_operations {
namespace {

TEST(Containment, Table) {
  testing::TempDir dir;
  ::mkdir((dir / "x").c_str(), 0755);
  ::mkdir((dir / "x/y").c_str(), 0755);
  ::mkdir((dir / "xy").c_str(), 0755);
  ::symlink((dir / "x").c_str(), (dir / "L").c_str());
  struct Case {
    std::string inner, outer;
    bool expected;
  };
  // The folder xy guards against a plain text prefix test, which would wrongly place it inside x.
  // Swapping x and x/y shows that the relation has a direction.
  const Case cases[] = {
      {dir / "x/y", dir / "x", true},
      {dir / "x", dir / "x", true},
      {dir / "x", dir / "x/y", false},
      {dir / "xy", dir / "x", false},
      {dir / "x/./y/", dir / "x", true},
      {dir / "x/missing", dir / "x", true},   // compared by where it would be
      {dir / "L", dir / "x", true},           // the link reaches the same item
      {dir / "x/y", dir / "L", false},        // the link is compared as itself
      {dir / "none/a", dir / "none", false},  // no parent folder, no comparison form
  };
  for (const Case& c : cases) EXPECT_EQ(path_contains(c.inner, c.outer), c.expected) << c.inner << " in " << c.outer;
}

TEST(Containment, ComparisonForms) {
  testing::TempDir dir;
  ::mkdir((dir / "x").c_str(), 0755);
  ::symlink((dir / "x").c_str(), (dir / "L").c_str());
  // The temporary folder's own path may run through links, so expected values are built on its
  // canonical form.
  std::string root = *comparison_path(dir.path());
  EXPECT_EQ(comparison_path(dir / "x/../x"), root + "/x");
  EXPECT_EQ(comparison_path(dir / "L"), root + "/L");
  EXPECT_EQ(comparison_path(dir / "missing"), root + "/missing");
  // Only the last component may be missing, as the parent has to resolve.
  EXPECT_EQ(comparison_path(dir / "missing/deeper"), std::nullopt);
  EXPECT_EQ(comparison_path("relative-missing-name"), std::nullopt);
}

}  // namespace
}  // namespace nolvo::file_operations
