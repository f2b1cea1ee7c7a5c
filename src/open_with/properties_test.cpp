/*
 * Checks the property-sheet functions against a scripted shell. The fixture tests first load a
 * script in JSON, then open paths from a small temporary tree, and most of them read the recorded
 * calls to see which route was taken. The expected error texts show which check or route had the
 * last word.
 */
#include "src/open_with/properties.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "base/json.hpp"
#include "platform/shell_fixture.hpp"
#include "testing/temp_dir.hpp"

namespace nolvo::open_with {
namespace {

class PropertiesTest : public ::testing::Test {
 protected:
  PropertiesTest() {
    root_ = dir_.path() + "/d";
    // Parents come before their children, since mkdir creates only one level.
    for (std::string folder : {root_, root_ + "/a", root_ + "/a/b", root_ + "/ab", root_ + "/e"}) {
      ::mkdir(folder.c_str(), 0755);
    }
    testing::write_file(root_ + "/x.txt", "x");
    testing::write_file(root_ + "/e/y.txt", "y");
  }
  // Must run before open or count, which use fixture_ without a check. It returns void because
  // ASSERT_TRUE needs that.
  void script(const std::string& json) {
    Result<std::shared_ptr<platform::ShellFixture>> fixture = platform::parse_shell_fixture(json);
    ASSERT_TRUE(fixture) << fixture.error().message;
    fixture_ = *fixture;
  }
  ShellActionResult open(std::vector<std::string> paths) {
    return open_native_properties(ShellEnv{fixture_->backend(), PathPolicy::Posix}, paths);
  }
  size_t count(std::string_view name) {
    size_t n = 0;
    for (const std::string& line : fixture_->calls()) n += Json::parse(line)["call"] == name;
    return n;
  }

  testing::TempDir dir_;
  std::string root_;
  std::shared_ptr<platform::ShellFixture> fixture_;
};

TEST_F(PropertiesTest, RefusedSelectionsMakeNoShellObject) {
  script("{}");
  std::string missing = root_ + "/missing";
  struct Case {
    std::vector<std::string> paths;
    std::string error;
  };
  for (const Case& c : std::vector<Case>{
           {{}, "No paths provided"},
           {{root_ + "/a", missing, root_ + "/x.txt"}, "Path not found: " + missing},
           {{root_ + "/a", root_ + "/a/b"}, "Cannot open combined properties for nested items"},
           {{root_ + "/a/b/", root_ + "/a"}, "Cannot open combined properties for nested items"},
           {{root_ + "/x.txt", root_ + "/e/y.txt"}, "Selected items must be in the same folder for combined properties"},
           {{"/", "/"}, "Path has no parent: /"},
       }) {
    EXPECT_EQ(open(c.paths).error, c.error) << c.paths.size();
  }
  // All cases share one fixture, so an empty record holds for every one of them.
  EXPECT_TRUE(fixture_->calls().empty());
}

TEST_F(PropertiesTest, CombinedSheetOfSiblings) {
  script(R"({"verbs":{"properties":"ok"}})");
  // /d/a and /d/ab are siblings, not nested.
  ShellActionResult result = open({root_ + "/a", root_ + "/ab", root_ + "/a"});
  EXPECT_TRUE(result.success) << result.error.value_or("");
  std::vector<std::string> calls = fixture_->calls();
  std::string last = calls.back();
  EXPECT_EQ(Json::parse(last)["call"], "invoke_verb");
  // The folder given twice is passed on twice, in the order of the selection.
  EXPECT_EQ(Json::parse(last)["items"], Json::array({root_ + "/a", root_ + "/ab", root_ + "/a"}));
}

TEST_F(PropertiesTest, SingleItemFallsBackToShellExecute) {
  script(R"({"properties":"ok"})");
  EXPECT_TRUE(open({root_ + "/x.txt"}).success);
  // The script gives the menu no verbs, so the sheet is reached through the direct call, and only
  // once.
  EXPECT_EQ(count("show_properties"), 1u);
}

TEST_F(PropertiesTest, SingleItemLastErrorIsAnswered) {
  script(R"({"properties":{"hresult":"0x80004005","text":"No file manager"}})");
  // The direct call fails with "No file manager", but the ID-list route runs after it and its
  // error replaces that one.
  EXPECT_EQ(open({root_ + "/x.txt"}).error,
            "Failed to invoke properties command: Properties command not found (0x80004005)");
}

TEST_F(PropertiesTest, ProfileFolderOpensThroughItsKnownItem) {
  script(R"({"profile":")" + root_ + R"(","properties":"ok"})");
  EXPECT_TRUE(open({root_ + "/"}).success);
  EXPECT_EQ(count("profile_item"), 1u);
  // Nothing was parsed, so the path with its trailing '/' was recognised as the profile before any
  // candidate form was tried.
  EXPECT_EQ(count("parse"), 0u);
}

TEST(SlashKey, WindowsAndPosix) {
  EXPECT_EQ(slash_key(PathPolicy::Windows, "C:\\a\\"), "C:/a");
  EXPECT_EQ(slash_key(PathPolicy::Windows, "/"), "/");
  EXPECT_EQ(slash_key(PathPolicy::Posix, "/d/a\\b//"), "/d/a\\b");
}

}  // namespace
}  // namespace nolvo::open_with
