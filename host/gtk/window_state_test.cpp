/*
 * Exercises the window-state file with real files in a temporary folder: a round trip through save
 * and load, the filtering by tracked property and deny list, and input files that hold no usable
 * state.
 */
#include "host/gtk/window_state.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "testing/temp_dir.hpp"

namespace nolvo::host::gtk {
namespace {

WindowStateSettings program_settings() {
  return parse_window_state_settings(OrderedJson{
      {"tracked", {"size", "position", "maximized", "decorations", "fullscreen"}},
      {"denylist", {"quick-view"}},
      {"skipInitialRestore", {"main"}},
      {"file", ".window-state.json"},
  });
}

TEST(WindowStateFile, SavesTrackedFramesAndNeverTheDeniedWindow) {
  testing::TempDir dir;
  std::string path = dir / ".window-state.json";
  // In field order: width, height, x, y, maximized, decorations, fullscreen. The false values
  // matter, as they must come back as false and not as empty.
  SavedWindow frame{800, 600, 10, 20, false, true, false};
  {
    WindowStateFile file(program_settings(), path);
    file.put("main", frame);
    file.put("quick-view", frame);
    ASSERT_TRUE(file.save());
  }
  // A second object has its own empty map, so what it returns can only have come from the disk.
  WindowStateFile again(program_settings(), path);
  again.load();
  EXPECT_EQ(again.get("main"), frame);
  EXPECT_FALSE(again.get("quick-view"));
  EXPECT_FALSE(again.get("print-view"));
  EXPECT_TRUE(again.settings().skips_initial_restore("main"));
}

TEST(WindowStateFile, UntrackedPropertiesAreNeitherSavedNorRestored) {
  testing::TempDir dir;
  WindowStateFile file(parse_window_state_settings(OrderedJson{{"tracked", {"size"}}}), dir / "s.json");
  file.put("main", SavedWindow{800, 600, 10, 20, true, true, true});
  // Position and the three flags were given to put but are not tracked, so just the size remains.
  EXPECT_EQ(file.get("main"), (SavedWindow{800, 600, {}, {}, {}, {}, {}}));
}

TEST(WindowStateFile, MissingOrDamagedFileIsAnEmptyState) {
  testing::TempDir dir;
  testing::write_file(dir / "bad.json", "{not json");
  // A named pipe nobody writes to is passed over, not waited on.
  ASSERT_EQ(::mkfifo((dir / "pipe.json").c_str(), 0600), 0);
  for (std::string name : {"missing.json", "bad.json", "pipe.json"}) {
    WindowStateFile file(program_settings(), dir / name);
    file.load();
    EXPECT_FALSE(file.get("main")) << name;
  }
}

}  // namespace
}  // namespace nolvo::host::gtk
