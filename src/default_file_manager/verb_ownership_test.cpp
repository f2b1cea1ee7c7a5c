/*
 * Tests the launcher command texts, their comparison with registry values, and ownership of the
 * three verb keys, on an in-memory registry with a fixed LOCALAPPDATA. The ownership tests write
 * through the production functions and read back through them. One test compares the tree built in
 * memory with the tree captured after a write, which ties the two descriptions of the same keys
 * together.
 */
#include "src/default_file_manager/verb_ownership.hpp"

#include <gtest/gtest.h>

#include "src/default_file_manager/internal/registry_keys.hpp"
#include "testing/scoped_env.hpp"

namespace nolvo::default_file_manager {
namespace {

class VerbOwnershipTest : public ::testing::Test {
 protected:
  // A fixed folder lets the tests spell out whole command lines.
  nolvo::testing::ScopedEnv local_{"LOCALAPPDATA", "/home/u/AppData/Local"};
  std::unique_ptr<platform::Registry> reg_ = platform::make_memory_registry();
};

TEST_F(VerbOwnershipTest, CommandLines) {
  EXPECT_EQ(launcher_open_command(),
            Result<std::string>("\"/home/u/AppData/Local/com.nolvo-file-manager.default-file-manager/"
                                "nolvo-file-manager-launcher.exe\" \"%1\""));
  EXPECT_EQ(launcher_new_window_command(LauncherKind::kLegacy),
            Result<std::string>("\"/home/u/AppData/Local/Nolvo File Manager/nolvo-file-manager-launcher.exe\""));
  // The slash and the ASCII capitals change, while the two bytes of Ä stay as they are.
  EXPECT_EQ(normalize_command_text("C:/Users/ÄB\\x"), "c:\\users\\Äb\\x");
}

TEST_F(VerbOwnershipTest, CommandMatching) {
  const std::string key(kVerbCommandKeys[0]);
  EXPECT_EQ(registry_command_matches(*reg_, key, "\"c:\\a\" \"%1\""), Result<bool>(false));  // missing key
  ASSERT_TRUE(write_registry_verbs(*reg_, key, "\"C:/A\" \"%1\""));
  EXPECT_EQ(registry_command_matches(*reg_, key, "\"c:\\a\" \"%1\""), Result<bool>(true));
  // Type 1 is a string value, stored as UTF-16: x and its terminator take four bytes. The explicit
  // length is needed because the literal would otherwise end at its first NUL.
  ASSERT_TRUE(reg_->set_value(key, "DelegateExecute", {1, std::string("x\0\0\0", 4)}));
  EXPECT_EQ(registry_command_matches(*reg_, key, "\"c:\\a\" \"%1\""), Result<bool>(false));
  ASSERT_TRUE(reg_->delete_value(key, "DelegateExecute"));
  EXPECT_EQ(registry_command_matches(*reg_, key, "\"c:\\a\" \"%1\""), Result<bool>(true));
  // Type 3 is binary data, so the read fails, which must stay distinct from a plain mismatch.
  ASSERT_TRUE(reg_->set_value(key, "", {3, "x"}));
  EXPECT_FALSE(registry_command_matches(*reg_, key, "x"));  // not a string: the read error
}

TEST_F(VerbOwnershipTest, OwnershipNeedsAllThreeKeysOfTheKind) {
  Result<std::string> open = launcher_open_command();
  ASSERT_TRUE(write_registry_verbs(*reg_, kVerbCommandKeys[0], *open));
  ASSERT_TRUE(write_registry_verbs(*reg_, kVerbCommandKeys[1], *open));
  // Two of the three keys match, and the missing third is enough to deny ownership.
  EXPECT_EQ(launcher_owns_verbs(*reg_, LauncherKind::kCurrent), Result<bool>(false));

  // Overwrites the two current commands, so ownership passes to the legacy launcher as a whole;
  // the next write moves it back.
  ASSERT_TRUE(write_owned_verb_commands(*reg_, *launcher_open_command(LauncherKind::kLegacy),
                                        *launcher_new_window_command(LauncherKind::kLegacy)));
  EXPECT_EQ(launcher_owns_verbs(*reg_, LauncherKind::kLegacy), Result<bool>(true));
  EXPECT_EQ(launcher_owns_verbs(*reg_, LauncherKind::kCurrent), Result<bool>(false));
  ASSERT_TRUE(write_owned_verb_commands(*reg_, *open, *launcher_new_window_command()));
  EXPECT_EQ(launcher_owns_verbs(*reg_, LauncherKind::kCurrent), Result<bool>(true));
  EXPECT_EQ(launcher_owns_verbs(*reg_, LauncherKind::kLegacy), Result<bool>(false));
}

TEST_F(VerbOwnershipTest, OwnedTreesEqualWhatIsWrittenOverAbsentRoots) {
  ASSERT_TRUE(write_owned_verb_commands(*reg_, *launcher_open_command(), *launcher_new_window_command()));
  auto owned = build_owned_registry_keys(LauncherKind::kCurrent);
  ASSERT_TRUE(owned);
  EXPECT_TRUE(validate_registry_roots(*owned));
  // Equality covers the order of the roots, the nesting and the values, so a change to the writer
  // or to the builder alone shows up here.
  EXPECT_EQ(capture_registry_roots(*reg_), owned);

  // Two zero bytes are an empty UTF-16 string. Even an empty extra value on a root must make the
  // captured tree differ, although the commands still match.
  ASSERT_TRUE(reg_->set_value(std::string(kRegistryRoots[0]), "MUIVerb", {1, std::string(2, '\0')}));
  auto live = capture_registry_roots(*reg_);
  ASSERT_TRUE(live);
  EXPECT_NE(*live, *owned);
}

TEST(VerbOwnershipUnset, CommandsNeedLocalAppData) {
  nolvo::testing::ScopedEnv set("LOCALAPPDATA", "");
  ::unsetenv("LOCALAPPDATA");
  auto reg = platform::make_memory_registry();
  const std::string text = "Failed to resolve LOCALAPPDATA for the default file manager launcher";
  // Both calls fail while working out the launcher path, so the empty registry has no part in the
  // result.
  EXPECT_EQ(launcher_owns_verbs(*reg, LauncherKind::kCurrent).error().message, text);
  EXPECT_EQ(build_owned_registry_keys(LauncherKind::kLegacy).error().message, text);
}

}  // namespace
}  // namespace nolvo::default_file_manager
