// The extension folders and manifest commands, the manifest gates and canonical containment.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "src/extensions/paths.hpp"
#include "testing/temp_dir.hpp"

namespace nolvo::extensions {
namespace {

// Answers false for a missing path as well as for a file. stat follows symbolic links, so a link
// to a folder counts as a folder.
bool is_dir(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// An application data folder with one installed extension "demo" whose manifest is `manifest`.
struct ExtensionFixture {
  // Must stay declared before app_data: members are initialised in declaration order, and
  // app_data's initialiser calls data.path().
  testing::TempDir data;
  Result<std::string> app_data{data.path()};

  // The default "{}" parses as JSON but lists no permissions, so a gate test has to pass its own
  // manifest.
  explicit ExtensionFixture(std::string_view manifest = "{}") { write_manifest(manifest); }
  std::string extension_dir() const { return data / "extensions/demo"; }
  // The mkdir results are ignored on purpose of reuse: on a second call the folders already exist,
  // both mkdir calls fail harmlessly and the manifest text alone is replaced.
  void write_manifest(std::string_view manifest) const {
    ::mkdir((data / "extensions").c_str(), 0755);
    ::mkdir(extension_dir().c_str(), 0755);
    testing::write_file(extension_dir() + "/package.json", manifest);
  }
};

TEST(ExtensionManifestCommands, StorageFolderAndManifestText) {
  testing::TempDir data;
  Result<std::string> app_data{data.path()};
  // Blanks around the id are part of the folder name. They are not trimmed, so " a " and "a" would
  // name two different storage folders.
  auto storage = resolve_extension_storage_dir(app_data, " a ");
  ASSERT_TRUE(storage) << storage.error().message;
  EXPECT_EQ(*storage, data / "extensions-storage/ a ");
  EXPECT_TRUE(is_dir(data / "extensions-storage")) << "the root";
  EXPECT_TRUE(is_dir(*storage));

  // Reading hands back the raw text without parsing it, so broken JSON is no error at this level;
  // the permission checks below are where parsing fails.
  ExtensionFixture ext("not json {");
  EXPECT_EQ(read_extension_manifest(ext.app_data, "demo").value(), "not json {");
  // The byte 0xFF cannot occur in UTF-8, so the read fails although the file itself is readable.
  ext.write_manifest("{\"name\":\"\xff\"}");
  EXPECT_EQ(read_extension_manifest(ext.app_data, "demo").error().message,
            "Failed to read package.json: stream did not contain valid UTF-8");
  EXPECT_EQ(read_extension_manifest(ext.app_data, "other").error().message,
            "package.json not found for extension: other");

  ::unlink((ext.extension_dir() + "/package.json").c_str());
  ::mkdir((ext.extension_dir() + "/package.json").c_str(), 0755);
  // A folder now stands where the manifest was. The path exists, so the answer is a read failure
  // and not the "not found" message; just the prefix is compared, leaving the reason behind it
  // open.
  auto folder = read_extension_manifest(ext.app_data, "demo");
  ASSERT_FALSE(folder);
  EXPECT_TRUE(folder.error().message.starts_with("Failed to read package.json: ")) << folder.error().message;
}

TEST(ShellPermission, StringOrObjectNamedExactly) {
  struct Case {
    const char* manifest;
    bool granted;
  };
  // The name is compared with its case, and "permissions" has to be an array. Entries that don't
  // match are passed over: in the fifth case 1, {"x":"shell"} and "http" grant nothing, and the
  // last entry "shell" does.
  const Case cases[] = {
      {R"({"permissions":["shell"]})", true},
      {R"({"permissions":[{"name":"shell"}]})", true},
      {R"({"permissions":["Shell"]})", false},
      {R"({"permissions":"shell"})", false},
      {R"({"permissions":[1,{"x":"shell"},"http","shell"]})", true},
      {R"({})", false},
  };
  for (const Case& c : cases) {
    ExtensionFixture ext(c.manifest);
    auto r = require_extension_permission(ext.app_data, "demo", "shell");
    EXPECT_EQ(r.has_value(), c.granted) << c.manifest;
    if (!c.granted) {
      EXPECT_EQ(r.error().message, "Access denied: extension demo is missing the required permission: shell");
    }
  }
  // An unparsable manifest denies access with a message of its own, so it can be told from a
  // manifest that parses but lacks the permission.
  ExtensionFixture ext("{");
  EXPECT_TRUE(require_extension_permission(ext.app_data, "demo", "shell")
                  .error()
                  .message.starts_with("Access denied: failed to parse package.json for extension demo: "));
  EXPECT_EQ(require_extension_permission(ext.app_data, "none", "shell").error().message,
            "Access denied: package.json not found for extension none");
}

TEST(HttpPermission, HostListRules) {
  struct Case {
    const char* manifest;
    const char* error;  // nullptr: the hosts below
  };
  // A bare "http" string is refused even when a proper object follows it, as the fourth case
  // shows. Two http objects are refused as duplicates and their lists are not merged.
  const Case cases[] = {
      {R"({"permissions":[{"name":"http","hosts":[" https://a.example ","http://b.example:8080"]}]})", nullptr},
      {R"({})", "Access denied: extension manifest permissions are missing"},
      {R"({"permissions":["shell"]})", "Access denied: http permission is missing"},
      {R"({"permissions":["http",{"name":"http","hosts":["https://a.example"]}]})",
       "Access denied: http permission requires a host allowlist object"},
      {R"({"permissions":[{"name":"http","hosts":[]}]})", "Access denied: http permission requires a non-empty hosts list"},
      {R"({"permissions":[{"name":"http","hosts":[1]}]})", "Access denied: http permission hosts must be strings"},
      {R"({"permissions":[{"name":"http","hosts":["https://a.example"]},{"name":"http","hosts":["https://b.example"]}]})",
       "Access denied: duplicate http permission in manifest"},
      {R"({"permissions":[{"name":"http","hosts":["ftp://a"]}]})",
       "Access denied: invalid http host pattern 'ftp://a': HTTP host patterns must use http or https"},
  };
  for (const Case& c : cases) {
    ExtensionFixture ext(c.manifest);
    auto r = check_extension_http_permission(ext.app_data, "demo");
    if (c.error == nullptr) {
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_EQ(*r, (std::vector<std::string>{"https://a.example", "http://b.example:8080"}));
    } else {
      ASSERT_FALSE(r) << c.manifest;
      EXPECT_EQ(r.error().message, c.error) << c.manifest;
    }
  }
}

// Holds the modification time fixed while the manifest changes twice. A check that remembered its
// answer by path and time alone would return the old hosts and fail here.
TEST(HttpPermission, RewriteWithinOneTimestampIsSeen) {
  ExtensionFixture ext(R"({"permissions":[{"name":"http","hosts":["https://a.example"]}]})");
  const std::string manifest = ext.extension_dir() + "/package.json";
  // utimensat takes the access time first and the modification time second. Nanoseconds are zero,
  // so a file system with coarse time stamps stores the same value.
  const timespec times[2] = {{1'700'000'000, 0}, {1'700'000'000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, manifest.c_str(), times, 0), 0);
  EXPECT_EQ(check_extension_http_permission(ext.app_data, "demo").value(), std::vector<std::string>{"https://a.example"});
  // Same modification time, other content: the size differs.
  testing::write_file(manifest, R"({"permissions":[{"name":"http","hosts":["https://bb.example"]}]})");
  // Writing the file moved its modification time, so it is set back. "bb.example" is one byte
  // longer than "a.example", which leaves the size as a visible difference.
  ASSERT_EQ(::utimensat(AT_FDCWD, manifest.c_str(), times, 0), 0);
  EXPECT_EQ(check_extension_http_permission(ext.app_data, "demo").value(),
            std::vector<std::string>{"https://bb.example"});
  // Same time and size, replaced by another file: the file number differs.
  const std::string staged = ext.extension_dir() + "/staged.json";
  // "cc.example" is as long as "bb.example", so this manifest has the same size as the one it
  // replaces.
  testing::write_file(staged, R"({"permissions":[{"name":"http","hosts":["https://cc.example"]}]})");
  ASSERT_EQ(::utimensat(AT_FDCWD, staged.c_str(), times, 0), 0);
  // rename keeps the staged file's own file number and modification time, which is why the time
  // could be set before the swap.
  ASSERT_EQ(::rename(staged.c_str(), manifest.c_str()), 0);
  EXPECT_EQ(check_extension_http_permission(ext.app_data, "demo").value(),
            std::vector<std::string>{"https://cc.example"});
}

TEST(CanonicalPaths, TargetPathAndTraversal) {
  testing::TempDir tmp;
  ::mkdir((tmp / "root").c_str(), 0755);
  ::mkdir((tmp / "root/sub").c_str(), 0755);
  testing::write_file(tmp / "root/sub/in.txt", "x");
  testing::write_file(tmp / "out.txt", "x");
  // The link lies inside the root but leads to a file outside it, so a comparison of the
  // unresolved text would accept it.
  ASSERT_EQ(::symlink((tmp / "out.txt").c_str(), (tmp / "root/link").c_str()), 0);
  // The expected paths below build on the resolved root, because the temporary folder's own path
  // may run through a symbolic link.
  const std::string root = canonicalize_existing_path(tmp / "root", "extension dir").value();

  // new.txt does not exist yet: its parent folder is resolved and the name is put behind it, so a
  // file about to be created can be checked.
  EXPECT_EQ(canonicalize_target_path(tmp / "root/sub/../sub/new.txt", "target path").value(), root + "/sub/new.txt");
  EXPECT_EQ(canonicalize_target_path(tmp / "root/sub/in.txt", "target path").value(), root + "/sub/in.txt");
  // Only the last component may be missing; with "none" absent there is no parent to resolve.
  auto missing_parent = canonicalize_target_path(tmp / "root/none/new.txt", "target path");
  ASSERT_FALSE(missing_parent);
  EXPECT_TRUE(missing_parent.error().message.starts_with("Failed to canonicalize target path: ")) << missing_parent.error().message;
  // A final ".." must be resolved and not appended as a name: the result is the temporary folder
  // itself, not root + "/..".
  EXPECT_EQ(canonicalize_target_path(tmp / "root/..", "t").value(), canonicalize_existing_path(tmp.path(), "t").value());
  EXPECT_EQ(canonicalize_existing_path(tmp / "none", "file path").error().message.rfind("Failed to canonicalize file path: ", 0), 0u);

  // The check has three outcomes: false for a path that does not exist, true for one inside the
  // root, and an error for one that resolves outside.
  EXPECT_EQ(check_path_traversal(root, tmp / "root/missing").value(), false);
  EXPECT_EQ(check_path_traversal(root, tmp / "root/sub/in.txt").value(), true);
  // The root counts as lying within itself.
  EXPECT_EQ(check_path_traversal(root, root).value(), true);
  // One path leaves through "..", the other through the symbolic link. Both exist, so neither can
  // pass as merely missing.
  for (const std::string& outside : {tmp / "root/../out.txt", tmp / "root/link"}) {
    auto r = check_path_traversal(root, outside);
    ASSERT_FALSE(r) << outside;
    EXPECT_EQ(r.error().message, "Access denied: path traversal detected");
  }
  // Containment ends at a component boundary. "/a/database/x" starts with the text "/a/data", but
  // the next character is "b" and not a slash. The root "/" already ends in a slash, so demanding
  // one more would wrongly reject "/a".
  EXPECT_TRUE(is_within_root("/a/data/x", "/a/data"));
  EXPECT_FALSE(is_within_root("/a/database/x", "/a/data"));
  EXPECT_TRUE(is_within_root("/a", "/"));
}

}  // namespace
}  // namespace nolvo::extensions
