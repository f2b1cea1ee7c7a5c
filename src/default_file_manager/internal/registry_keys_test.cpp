/*
 * Checks capture, restore, string reading and verb writing against an in-memory registry, using
 * injected faults to produce system errors. The fixed cases pin exact error texts and how far a
 * failed operation got before it stopped. The last case builds random trees from forty fixed seeds
 * and demands an identical dump after capture and restore, which relies on the generator inserting
 * names in the order that a capture sorts them.
 */
#include "src/default_file_manager/internal/registry_keys.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

namespace nolvo::default_file_manager {
namespace {

using platform::RegistryValue;

// Capture and restore work through the roots in this order, so a failure at kExplore comes after
// kOpen is done and before kClsid is touched.
const std::string kOpen(kRegistryRoots[0]);
const std::string kExplore(kRegistryRoots[1]);
const std::string kClsid(kRegistryRoots[2]);

// Widens each byte, which is right for ASCII only, and adds no terminator: callers spell out the
// zeros they want.
std::string utf16(std::string_view ascii_with_zeros) {
  std::string out;
  for (char c : ascii_with_zeros) {
    out.push_back(c);
    out.push_back('\0');
  }
  return out;
}

class RegistryKeysTest : public ::testing::Test {
 protected:
  std::unique_ptr<platform::Registry> reg_ = platform::make_memory_registry();
};

TEST_F(RegistryKeysTest, MissingRootCapturesAsAbsentAndRestoringDeletesIt) {
  auto captured = capture_registry_roots(*reg_);
  ASSERT_TRUE(captured);
  EXPECT_EQ(*captured, empty_registry_roots());
  // Created after the capture, so restoring an absent root has to delete a whole subtree, while
  // the sibling "other" must survive.
  ASSERT_TRUE(reg_->create_key(kOpen + "\\command"));
  ASSERT_TRUE(reg_->create_key("SOFTWARE\\Classes\\Folder\\shell\\other"));
  ASSERT_TRUE(restore_registry_roots(*reg_, *captured));
  EXPECT_EQ(reg_->open_key(kOpen), platform::sys_fail(2));
  EXPECT_EQ(reg_->open_key(kExplore), platform::sys_fail(2));
  EXPECT_EQ(reg_->enum_subkeys("SOFTWARE\\Classes\\Folder\\shell"), (std::vector<std::string>{"other"}));
}

TEST_F(RegistryKeysTest, CaptureSortsByBytesAndFailsOnUnknownTypes) {
  ASSERT_TRUE(reg_->create_key(kOpen + "\\zz"));
  ASSERT_TRUE(reg_->create_key(kOpen + "\\Ab"));
  // Set in the reverse of the expected order, so the assertions cannot pass on insertion order
  // alone. Type 3 is REG_BINARY.
  for (const char* name : {"b", "A", ""}) ASSERT_TRUE(reg_->set_value(kOpen, name, {3, name}));
  auto key = capture_registry_key(*reg_, kOpen);
  ASSERT_TRUE(key);
  ASSERT_EQ(key->values.size(), 3u);
  EXPECT_EQ(key->values[0].name, "");
  EXPECT_EQ(key->values[1].name, "A");
  EXPECT_EQ(key->values[2].value_type, "REG_BINARY");
  ASSERT_EQ(key->subkeys.size(), 2u);
  EXPECT_EQ(key->subkeys[0].path, kOpen + "\\Ab");

  // 0x20 has no name in the type table. It sits in a subkey, so the error has to travel up through
  // the recursion and still name that subkey's path.
  ASSERT_TRUE(reg_->set_value(kOpen + "\\zz", "odd", {0x20, ""}));
  EXPECT_EQ(capture_registry_roots(*reg_).error().message,
            "Failed to enumerate values for registry key \"" + kOpen +
                "\\zz\": Data of this type is not supported. (os error 1630)");
  reg_->add_fault({"open", kExplore, 1, 5});
  // With the odd value gone the first root captures cleanly, and the walk gets as far as the fault
  // on the second.
  ASSERT_TRUE(reg_->delete_value(kOpen + "\\zz", "odd"));
  EXPECT_EQ(capture_registry_roots(*reg_).error().message,
            "Failed to open registry key \"" + kExplore + "\": Access is denied. (os error 5)");
}

TEST_F(RegistryKeysTest, RestoreRefusesAListOutOfOrderBeforeDeleting) {
  ASSERT_TRUE(reg_->create_key(kOpen));
  std::vector<RegistryKeySnapshot> keys = empty_registry_roots();
  // The paths are still the right ones and only their order is wrong; the key that remains shows
  // that the check precedes any deletion.
  std::swap(keys[0], keys[1]);
  EXPECT_EQ(restore_registry_roots(*reg_, keys).error().message, "Refusing to restore invalid registry snapshot roots");
  EXPECT_TRUE(reg_->open_key(kOpen));
}

TEST_F(RegistryKeysTest, RestoreStopsAtAnUnknownTypeAndSkipsAbsentSubkeys) {
  std::vector<RegistryKeySnapshot> keys = empty_registry_roots();
  keys[0].existed = true;
  keys[0].subkeys = {{kOpen + "\\gone", false, {}, {}}, {kOpen + "\\kept", true, {}, {}}};
  ASSERT_TRUE(restore_registry_roots(*reg_, keys));
  EXPECT_EQ(reg_->enum_subkeys(kOpen), (std::vector<std::string>{"kept"}));

  keys[1].existed = true;
  // Values are written in list order: the first lands, "REG_X" stops the restore, and the third is
  // never reached.
  keys[1].values = {{"first", "REG_DWORD", std::string(4, '\1')}, {"second", "REG_X", ""}, {"third", "REG_SZ", ""}};
  EXPECT_EQ(restore_registry_roots(*reg_, keys).error().message, "Unsupported registry value type: REG_X");
  EXPECT_EQ(reg_->query_value(kExplore, "first"), (RegistryValue{4, std::string(4, '\1')}));
  EXPECT_EQ(reg_->query_value(kExplore, "third").error().code, 2u);
  EXPECT_EQ(reg_->open_key(kClsid), platform::sys_fail(2));  // later roots untouched
}

TEST_F(RegistryKeysTest, ReadStringValue) {
  ASSERT_TRUE(reg_->create_key("k"));
  // Binary data under a string read is an error, unlike a missing value or key, which gives
  // nothing.
  ASSERT_TRUE(reg_->set_value("k", "", {3, "ab"}));
  ASSERT_TRUE(reg_->set_value("k", "sz", {1, utf16(std::string("a\0\0", 3))}));
  ASSERT_TRUE(reg_->set_value("k", "multi", {7, utf16(std::string("x\0y\0\0", 5))}));
  EXPECT_EQ(read_hkcu_string_value(*reg_, "k", "").error().message,
            "Failed to read value \"\" from registry key \"k\": Data of this type is not supported. (os error 1630)");
  EXPECT_EQ(read_hkcu_string_value(*reg_, "k", "sz"), std::optional<std::string>("a"));
  EXPECT_EQ(read_hkcu_string_value(*reg_, "k", "multi"), std::optional<std::string>("x\ny"));
  EXPECT_EQ(read_hkcu_string_value(*reg_, "k", "none"), std::optional<std::string>());
  EXPECT_EQ(read_hkcu_string_value(*reg_, "missing", ""), std::optional<std::string>());
}

TEST_F(RegistryKeysTest, VerbsCaptureAsTwoStringValues) {
  ASSERT_TRUE(write_registry_verbs(*reg_, kOpen + "\\command", "\"L\" \"%1\""));
  auto key = capture_registry_key(*reg_, kOpen + "\\command");
  ASSERT_TRUE(key);
  // The default value's empty name sorts first, and the empty DelegateExecute holds its two-byte
  // terminator rather than no data.
  EXPECT_EQ(key->values, (std::vector<RegistryValueSnapshot>{string_value_snapshot("", "\"L\" \"%1\""),
                                                              {"DelegateExecute", "REG_SZ", std::string(2, '\0')}}));
  // The fault matches every path, so the first of the two writes fails and the message speaks of
  // the default value.
  reg_->add_fault({"set", "*", 0, 5});
  EXPECT_EQ(write_registry_verbs(*reg_, "x", "c").error().message,
            "Failed to write default value for registry key \"x\": Access is denied. (os error 5)");
}

// Builds a random tree below `path`, inserting in byte order so the store's insertion order is
// the order a capture gives.
void random_tree(platform::Registry& reg, std::mt19937& rng, const std::string& path, int depth) {
  static const std::vector<std::string> kNames = {"", "A", "b", "Cé", "ключ", "z z", "日本"};
  ASSERT_TRUE(reg.create_key(path));
  // The set drops repeated picks and iterates in byte order; kNames itself is not in that order,
  // since "b" stands before "Cé".
  std::set<std::string> names;
  for (size_t i = rng() % 5; i > 0; --i) names.insert(kNames[rng() % kNames.size()]);
  for (const std::string& name : names) {
    std::string data(rng() % 7, '\0');  // odd and empty lengths too
    for (char& c : data) c = char(rng());
    // Types run from 0 to 11, the standard numbers, so a capture never fails on an unknown one.
    ASSERT_TRUE(reg.set_value(path, name, {uint32_t(rng() % 12), data}));
  }
  if (depth == 4) return;
  std::set<std::string> subkeys;
  for (size_t i = rng() % 3; i > 0; --i) {
    // Skips index 0: the empty name is valid for a value, but as a subkey it would leave a path
    // ending in a backslash.
    std::string name = kNames[1 + rng() % (kNames.size() - 1)];
    subkeys.insert(name);
  }
  for (const std::string& name : subkeys) random_tree(reg, rng, path + "\\" + name, depth + 1);
}

TEST_F(RegistryKeysTest, CaptureThenRestoreLeavesTheStoreUnchanged) {
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    std::mt19937 rng(seed);
    auto reg = platform::make_memory_registry();
    // Lies outside the roots, so the dump would show a restore that reached too far.
    ASSERT_TRUE(reg->set_value("", "outside", {1, "x"}));
    for (std::string_view root : kRegistryRoots) {
      // About one root in four is left out, so absent and present roots are mixed within a run.
      if (rng() % 4 != 0) random_tree(*reg, rng, std::string(root), 1);
    }
    std::string before = reg->dump();
    auto captured = capture_registry_roots(*reg);
    ASSERT_TRUE(captured) << captured.error().message;
    ASSERT_TRUE(restore_registry_roots(*reg, *captured));
    EXPECT_EQ(reg->dump(), before) << "seed " << seed;
  }
}

}  // namespace
}  // namespace nolvo::default_file_manager
