/*
 * Runs one set of registry checks against both the memory store and the file store, which holds
 * the two to the same naming, ordering and error rules. Separate tests cover what only a file
 * brings: two store objects on one path, a damaged file, the deepest key that still reads back,
 * and two processes writing at once. The last tests set environment variables for their own scope
 * and check where the process's registry is placed and how its faults are loaded.
 */
#include "platform/registry.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

namespace nolvo::platform {
namespace {

RegistryValue sz(std::string data) { return {1, std::move(data)}; }

class RegistryTest : public ::testing::TestWithParam<bool> {
 protected:
  // The parameter picks the store: true gives the file store. No test creates the "reg" folder, so
  // the file store has to make it on its first write.
  std::unique_ptr<Registry> make() {
    return GetParam() ? make_file_registry(dir_ / "reg/hkcu.json") : make_memory_registry();
  }
  nolvo::testing::TempDir dir_;
};

TEST_P(RegistryTest, NamesMatchIgnoringCaseAndKeepTheirCase) {
  auto reg = make();
  ASSERT_TRUE(reg->create_key("Software\\Classes\\Folder"));
  // The first three components match the existing keys whatever their case, so only "Shell" is new
  // and the earlier spelling "Classes" is what enumeration reports.
  ASSERT_TRUE(reg->create_key("SOFTWARE\\classes\\folder\\Shell"));
  EXPECT_EQ(reg->enum_subkeys("software"), (std::vector<std::string>{"Classes"}));
  EXPECT_EQ(reg->enum_subkeys("software\\CLASSES\\FOLDER"), (std::vector<std::string>{"Shell"}));

  ASSERT_TRUE(reg->set_value("software", "Label", sz("a")));
  ASSERT_TRUE(reg->set_value("software", "label", sz("b")));  // replaces in place
  ASSERT_TRUE(reg->set_value("software", "", {0x20, ""}));  // default value, raw type
  auto values = reg->enum_values("Software");
  ASSERT_TRUE(values);
  // Three writes leave two values: "label" replaced the data of "Label" from "a" to "b" but kept
  // its name and its first position.
  ASSERT_EQ(values->size(), 2u);
  EXPECT_EQ((*values)[0].name, "Label");
  EXPECT_EQ((*values)[0].value, sz("b"));
  EXPECT_EQ((*values)[1].name, "");
  EXPECT_EQ((*values)[1].value, (RegistryValue{0x20, ""}));
  EXPECT_EQ(reg->query_value("SOFTWARE", ""), (RegistryValue{0x20, ""}));
}

TEST_P(RegistryTest, EnumerationKeepsInsertionOrder) {
  auto reg = make();
  // Sorting by ASCII would give A, b, c, so the order b, A, c can only come from insertion.
  for (const char* name : {"b", "A", "c"}) {
    ASSERT_TRUE(reg->create_key(std::string("k\\") + name));
    ASSERT_TRUE(reg->set_value("k", name, {3, name}));
  }
  EXPECT_EQ(reg->enum_subkeys("k"), (std::vector<std::string>{"b", "A", "c"}));
  auto values = reg->enum_values("k");
  ASSERT_TRUE(values);
  EXPECT_EQ(values->at(0).name, "b");
  EXPECT_EQ(values->at(2).name, "c");
}

TEST_P(RegistryTest, MissingKeysAndRefusedDeletes) {
  auto reg = make();
  EXPECT_EQ(reg->open_key("a"), sys_fail(2));
  EXPECT_EQ(reg->enum_values("a").error().code, 2u);
  // Writing a value does not create its key, so this gives 2 just like the reads around it.
  EXPECT_EQ(reg->set_value("a", "", sz("")), sys_fail(2));
  EXPECT_EQ(reg->delete_tree("a"), sys_fail(2));
  ASSERT_TRUE(reg->create_key("a\\b\\c"));
  EXPECT_EQ(reg->query_value("a", "x").error().code, 2u);
  EXPECT_EQ(reg->delete_value("a", "x"), sys_fail(2));
  // "b" still holds "c", hence 5. Once the leaf is gone, the same delete of "a\b" succeeds two
  // lines below.
  EXPECT_EQ(reg->delete_empty_key("a\\b"), sys_fail(5));
  EXPECT_TRUE(reg->delete_empty_key("A\\B\\C"));
  EXPECT_TRUE(reg->delete_empty_key("a\\b"));
  ASSERT_TRUE(reg->create_key("a\\b\\c"));
  EXPECT_TRUE(reg->delete_tree("a"));
  EXPECT_EQ(reg->open_key("a\\b"), sys_fail(2));
  EXPECT_EQ(reg->create_key("a\\\\b"), sys_fail(87));
  std::string deep = "k";
  // This makes 1 + 200 = 201 components, well past the 125 that DeepestKeyReadsBack shows to be
  // accepted.
  for (int i = 0; i < 200; ++i) deep += "\\k";
  EXPECT_EQ(reg->create_key(deep), sys_fail(87));  // the store could not read it back
  // A byte 0xff never occurs in UTF-8, and the 0xc3 below is a lead byte without its continuation.
  // Both stores refuse such names, for keys and for values alike.
  EXPECT_EQ(reg->create_key("a\\\xff"), sys_fail(87));
  ASSERT_TRUE(reg->create_key("v"));
  EXPECT_EQ(reg->set_value("v", "\xc3", sz("")), sys_fail(87));
}

TEST_P(RegistryTest, FaultRulesFailTheNthMatchingCall) {
  auto reg = make();
  ASSERT_TRUE(reg->create_key("Root\\Sub"));
  // With nth = 2 the first enum_values passes, the second fails with 5 and the third passes again.
  // enum_subkeys is another operation, so the rule leaves it alone.
  reg->add_fault({"enum_values", "root\\*", 2, 5});
  EXPECT_TRUE(reg->enum_values("Root\\Sub"));
  EXPECT_EQ(reg->enum_values("Root\\Sub").error().code, 5u);
  EXPECT_TRUE(reg->enum_values("Root\\Sub"));
  EXPECT_TRUE(reg->enum_subkeys("Root\\Sub"));
  reg->add_fault({"*", "other", 0, 32});
  EXPECT_EQ(reg->create_key("Other"), sys_fail(32));
  // The create above failed, so the key does not exist. Getting 32 rather than 2 shows that the
  // fault is applied before the key is looked up.
  EXPECT_EQ(reg->open_key("other"), sys_fail(32));
}

INSTANTIATE_TEST_SUITE_P(Stores, RegistryTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "File" : "Memory"; });

TEST(FileRegistryTest, StoresShareOneFileAndDumpIsCanonical) {
  nolvo::testing::TempDir dir;
  auto a = make_file_registry(dir / "hkcu.json");
  auto b = make_file_registry(dir / "hkcu.json");
  auto memory = make_memory_registry();
  for (Registry* reg : {a.get(), memory.get()}) {
    ASSERT_TRUE(reg->create_key("x\\Y"));
    // The explicit length 2 keeps the zero byte, where a plain literal would end. The data is not
    // valid UTF-8 either, so the file must carry raw bytes through its JSON.
    ASSERT_TRUE(reg->set_value("x\\y", "n", {11, std::string("\0\xff", 2)}));
  }
  // b was made before a wrote anything, so it has to read the file at the time of the call.
  EXPECT_EQ(b->query_value("X\\Y", "N"), (RegistryValue{11, std::string("\0\xff", 2)}));
  EXPECT_EQ(b->dump(), memory->dump());
  std::ifstream in(dir / "hkcu.json");
  std::string stored((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(canonical_registry_text(stored), memory->dump());
}

TEST(FileRegistryTest, DeepestKeyReadsBack) {
  nolvo::testing::TempDir dir;
  std::string deep = "k";
  // One "k" plus 124 more gives 125 components, the deepest path accepted; the 126th is refused
  // with 87 at the end.
  for (int i = 1; i < 125; ++i) deep += "\\k";
  ASSERT_TRUE(make_file_registry(dir / "hkcu.json")->create_key(deep));
  auto reg = make_file_registry(dir / "hkcu.json");
  ASSERT_TRUE(reg->set_value(deep, "v", {3, "x"}));
  EXPECT_EQ(reg->query_value(deep, "v"), (RegistryValue{3, "x"}));
  EXPECT_EQ(reg->create_key(deep + "\\k"), sys_fail(87));
}

TEST(FileRegistryTest, DamagedFileIsAnErrorNotAnEmptyStore) {
  nolvo::testing::TempDir dir;
  std::ofstream(dir / "hkcu.json") << "{\"format\":1,\"root\":{\"values\":[],\"subkeys\":[{}]}}";
  auto reg = make_file_registry(dir / "hkcu.json");
  EXPECT_EQ(reg->open_key("a"), sys_fail(1009));
  // A write must fail as well, since starting from an empty store would replace the damaged file
  // and lose its content.
  EXPECT_EQ(reg->create_key("a"), sys_fail(1009));
}

TEST(FileRegistryTest, ConcurrentProcessesLoseNoWrite) {
  nolvo::testing::TempDir dir;
  std::string path = dir / "hkcu.json";
  ASSERT_TRUE(make_file_registry(path)->create_key("k"));
  constexpr int kWrites = 40;
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  const char* who = child == 0 ? "child" : "parent";
  // Each process makes its own store after the fork, so they coordinate through the files alone.
  auto reg = make_file_registry(path);
  for (int i = 0; i < kWrites; ++i) {
    if (!reg->set_value("k", who + std::to_string(i), sz("v"))) {
      // _exit ends the child without running destructors or the remaining tests, which belong to
      // the parent.
      if (child == 0) ::_exit(1);
      FAIL();
    }
  }
  if (child == 0) ::_exit(0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The names "child0" to "child39" and "parent0" to "parent39" are distinct, so 80 values must
  // remain. A write based on a stale read would drop some.
  EXPECT_EQ(reg->enum_values("k")->size(), size_t(2 * kWrites));
}

TEST(UserRegistryTest, LocationAndFaultsComeFromTheEnvironment) {
  nolvo::testing::TempDir dir;
  std::ofstream(dir / "faults.txt") << "create Folder\\* 1 5\n";
  nolvo::testing::ScopedEnv file("NOLVO_REGISTRY_FILE", dir / "named.json");
  nolvo::testing::ScopedEnv faults("NOLVO_REGISTRY_FAULTS", dir / "faults.txt");
  EXPECT_EQ(default_registry_file(), dir / "named.json");
  auto reg = user_registry();
  ASSERT_TRUE(reg);
  EXPECT_EQ(reg->create_key("folder\\x"), sys_fail(5));
  // The rule names only the first matching call, so the second create goes through. The store
  // opened next has no faults and finds the key, which proves that named.json was used.
  EXPECT_TRUE(reg->create_key("folder\\x"));
  EXPECT_TRUE(make_file_registry(dir / "named.json")->open_key("Folder\\X"));
}

TEST(UserRegistryTest, DefaultsUnderTheConfigFolder) {
  nolvo::testing::ScopedEnv file("NOLVO_REGISTRY_FILE", "");
  nolvo::testing::ScopedEnv config("XDG_CONFIG_HOME", "/cfg");
  EXPECT_EQ(default_registry_file(), "/cfg/nolvo-file-manager/registry-hkcu.json");
}

}  // namespace
}  // namespace nolvo::platform
