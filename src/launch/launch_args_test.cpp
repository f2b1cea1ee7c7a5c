/*
 * Checks how launch arguments are sorted and how the resulting context looks as JSON. The first
 * test runs a table of argument lists through the parser alone; the second builds a context by
 * hand and reads its record back. Neither starts Explorer or touches the stored process arguments.
 */
#include "src/launch/launch_args.hpp"

#include <gtest/gtest.h>

namespace nolvo::launch {
namespace {

using Args = std::vector<std::string>;

// One argument list with the expected split; `absorbed` says whether a This PC location was
// dropped.
struct Case {
  Args args;
  Args kept;
  Args delegated;
  bool absorbed;
};

// Letter case does not matter for recognition, yet delegated locations keep their spelling. A
// trailing space makes "shell:mycomputerfolder " differ from the This PC form, so it is delegated.
// Ordinary arguments keep their order around a removed location.
TEST(LaunchArgsTest, ShellLocations) {
  const Case cases[] = {
      {{"prog"}, {"prog"}, {}, false},
      {{"prog", "SHELL:MyComputerFolder"}, {"prog"}, {}, true},
      {{"prog", "Shell:::{20D04FE0-3AEA-1069-A2D8-08002B30309D}"}, {"prog"}, {}, true},
      {{"prog", "::{20d04fe0-3aea-1069-a2d8-08002B30309D}"}, {"prog"}, {}, true},
      {{"prog", "shell:RecycleBinFolder"}, {"prog"}, {"shell:RecycleBinFolder"}, false},
      {{"prog", "shell:RecycleBinFolder", "/data/Photos"}, {"prog", "/data/Photos"}, {"shell:RecycleBinFolder"}, false},
      {{"prog", "::{645FF040-5081-101B-9F08-00AA002F954E}"}, {"prog"}, {"::{645FF040-5081-101B-9F08-00AA002F954E}"}, false},
      {{"prog", "sh", "mycomputerfolder", "shell"}, {"prog", "sh", "mycomputerfolder", "shell"}, {}, false},
      {{"prog", "--NOLVO-AUTOSTART"}, {"prog", "--NOLVO-AUTOSTART"}, {}, false},
      {{"prog", "shell:mycomputerfolder "}, {"prog"}, {"shell:mycomputerfolder "}, false},  // whole argument
      {{"shell:RecycleBinFolder"}, {"shell:RecycleBinFolder"}, {}, false},                   // program path
  };
  for (const auto& c : cases) {
    LaunchAnalysis a = parse_launch_args(c.args);
    EXPECT_EQ(a.kept, c.kept) << c.args.back();
    EXPECT_EQ(a.delegated, c.delegated) << c.args.back();
    EXPECT_EQ(a.absorbed, c.absorbed) << c.args.back();
  }
}

TEST(LaunchArgsTest, ContextRecord) {
  // The byte 0xff is not valid UTF-8 and must arrive as U+FFFD, the bytes ef bf bd.
  LaunchContext c = build_launch_context({"prog", "/data", "bad\xff"}, std::string("/work"), true, false);
  OrderedJson json = to_json(c);
  EXPECT_EQ(json.at("args"), OrderedJson({"prog", "/data", "bad\xef\xbf\xbd"}));
  EXPECT_EQ(json.at("cwd"), "/work");
  EXPECT_TRUE(json.at("executableDir").is_string());
  EXPECT_EQ(json.at("hadAbsorbedShellPaths"), true);
  EXPECT_EQ(json.at("hadDelegatedShellPaths"), false);
  // Reads the keys in stored order, since comparing values alone would not notice a changed order.
  std::vector<std::string> keys;
  for (auto it = json.begin(); it != json.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (Args{"args", "cwd", "executableDir", "hadAbsorbedShellPaths", "hadDelegatedShellPaths"}));
  // Without a folder: the process's own.
  EXPECT_TRUE(build_launch_context({"prog"}, std::nullopt, false, false).cwd.has_value());
}

}  // namespace
}  // namespace nolvo::launch
