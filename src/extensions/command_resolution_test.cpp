// Which program an extension command may start, and the PATH it sees.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "platform/env.hpp"
#include "src/extensions/command_resolution.hpp"
#include "src/extensions/paths.hpp"
#include "testing/temp_dir.hpp"

namespace nolvo::extensions {
namespace {

// Calls mkdir on every prefix that ends before a slash and then on the whole path: "/t/a/b" gives
// "/t", "/t/a", "/t/a/b". The search starts at index 1 so that the leading slash yields no empty
// prefix. Results are ignored because most prefixes already exist.
void make_dirs(const std::string& path) {
  for (size_t at = path.find('/', 1);; at = path.find('/', at + 1)) {
    ::mkdir(path.substr(0, at).c_str(), 0755);
    // The test follows the mkdir because substr(0, npos) is the whole path, so the last folder is
    // made before leaving. Going on would wrap npos + 1 to 0 and start the search again.
    if (at == std::string::npos) break;
  }
}

void make_program(const std::string& path) {
  testing::write_file(path, "#!/bin/sh\n");
  ::chmod(path.c_str(), 0755);
}

struct ResolutionFixture {
  testing::TempDir data;
  testing::TempDir elsewhere;
  // Declared after `data`, as is `allowlist`: members are initialised in declaration order and
  // both read its path.
  Result<std::string> app_data{data.path()};
  std::string allowlist = data / "user-data/user-extensions.json";

  // The storage file itself is not written here, so a test that does not write it runs with no
  // custom binaries.
  ResolutionFixture() {
    make_dirs(data / "extensions/demo/bin/tools");
    make_dirs(data / "user-data");
    make_program(data / "extensions/demo/bin/tool");
  }
  // The temporary folder may itself be reached through a link, so an expected program is compared
  // in canonical form.
  std::string canonical(const std::string& path) const { return canonicalize_existing_path(path, "p").value(); }
  Result<ResolvedCommand> resolve(std::string_view command, std::optional<std::string> system_path = std::nullopt) {
    return resolve_extension_command(app_data, "demo", command, allowlist, system_path);
  }
};

TEST(CommandResolution, InsideTheExtensionOrSharedBinaries) {
  ResolutionFixture f;
  auto tool = f.resolve("bin/tool");
  ASSERT_TRUE(tool) << tool.error().message;
  EXPECT_EQ(tool->program, f.canonical(f.data / "extensions/demo/bin/tool"));
  EXPECT_EQ(tool->extension_dir, f.data / "extensions/demo");
  EXPECT_FALSE(tool->uses_system_path);

  make_program(f.data / "binaries/shared");
  EXPECT_TRUE(f.resolve(f.data / "binaries/shared")) << "absolute, in the shared binaries folder";
  // From extensions/demo, two steps up is the app data folder, where `binaries` lies beside
  // `extensions`.
  EXPECT_TRUE(f.resolve("../../binaries/shared")) << "relative, landing in the shared binaries folder";

  make_program(f.elsewhere / "outside");
  // By its spelling bin/escape is inside the extension; only following the link shows that it
  // leads out.
  ASSERT_EQ(::symlink((f.elsewhere / "outside").c_str(), (f.data / "extensions/demo/bin/escape").c_str()), 0);
  // Three steps up from extensions/demo is the parent of the data folder. Both temporary folders
  // share that parent, so the name of `elsewhere` completes a relative path to it.
  const std::string sibling = f.elsewhere.path().substr(f.elsewhere.path().rfind('/') + 1);
  for (const std::string& command : {std::string("bin/escape"), f.elsewhere / "outside", "../../../" + sibling + "/outside"}) {
    auto r = f.resolve(command);
    ASSERT_FALSE(r) << command;
    EXPECT_EQ(r.error().message, "Access denied: command is outside allowed directories") << command;
  }

  EXPECT_EQ(f.resolve("bin/none").error().message, "Command path does not exist: bin/none");
  EXPECT_TRUE(f.resolve(f.elsewhere / "none").error().message.starts_with("Failed to canonicalize command path: "));
  // rfind with position 0 can match only at the start, so 0 means that the message has this
  // prefix.
  EXPECT_EQ(resolve_extension_command(f.app_data, "gone", "x", f.allowlist, std::nullopt).error().message.rfind(
                "Failed to canonicalize extension dir: ", 0),
            0u);
}

TEST(CommandResolution, CustomBinariesOfTheStorageFile) {
  ResolutionFixture f;
  make_program(f.elsewhere / "ffmpeg");
  make_program(f.elsewhere / "ffprobe");
  make_program(f.elsewhere / "other");
  auto write_allowlist = [&](std::string_view source, std::string_view user) {
    // The stored path has a space on each side, so the accepted cases below also need it to be
    // trimmed.
    testing::write_file(f.allowlist, std::string(R"({"sharedBinaries":{"ff":{"source":")") + std::string(source) +
                                         R"(","usedBy":[")" + std::string(user) + R"("],"path":" )" +
                                         (f.elsewhere / "ffmpeg") + R"( "}}})");
  };
  write_allowlist("custom", "demo");
  EXPECT_TRUE(f.resolve(f.elsewhere / "ffmpeg"));
  EXPECT_TRUE(f.resolve(f.elsewhere / "ffprobe")) << "the sibling of a custom ffmpeg";
  EXPECT_FALSE(f.resolve(f.elsewhere / "other"));
  auto listed = load_custom_binary_allowlist(f.allowlist, "demo");
  // The file names ffmpeg alone; the second entry is the ffprobe beside it.
  EXPECT_EQ(listed.size(), 2u);

  write_allowlist("shared", "demo");
  EXPECT_FALSE(f.resolve(f.elsewhere / "ffmpeg")) << "only custom entries count";
  write_allowlist("custom", "another");
  EXPECT_FALSE(f.resolve(f.elsewhere / "ffmpeg")) << "only for the extensions in usedBy";
  testing::write_file(f.allowlist, "{damaged");
  EXPECT_FALSE(f.resolve(f.elsewhere / "ffmpeg"));
  EXPECT_TRUE(f.resolve("bin/tool")) << "a damaged file only empties the list";
}

TEST(CommandResolution, BareNamesOnPath) {
  ResolutionFixture f;
  // This first PATH folder stays empty, so the search has to go on to the second.
  make_dirs(f.elsewhere / "a");
  make_dirs(f.elsewhere / "b/git.exe");  // a folder does not match
  make_program(f.elsewhere / "b/git.cmd");
  const std::string path = (f.elsewhere / "a") + ":" + (f.elsewhere / "b");
  auto git = f.resolve("git", path);
  ASSERT_TRUE(git) << git.error().message;
  // Expected as spelled through the PATH entry, not in canonical form as for bin/tool.
  EXPECT_EQ(git->program, f.elsewhere / "b/git.cmd");
  EXPECT_TRUE(git->uses_system_path);
  EXPECT_EQ(f.resolve("nothing", path).error().message,
            "Command 'nothing' not found in extension directory or system PATH");

  // Empty and relative entries would search this process's working folder: skipped.
  char here[4096];
  ASSERT_NE(::getcwd(here, sizeof here), nullptr);
  // Made inside the working folder so that the relative entry below really leads to localtool.
  testing::TempDir local(here);
  make_program(local / "localtool");
  const std::string relative = local.path().substr(std::string(here).size() + 1);
  EXPECT_FALSE(f.resolve("localtool", ":" + relative + ":.")) << relative;
}

TEST(CommandPath, ProgramFolderThenBinFoldersThenInherited) {
  ResolutionFixture f;
  make_dirs(f.data / "extensions/demo/bin/more");
  const std::string ext = f.data / "extensions/demo";
  const std::string path = build_extension_command_path(ext, "/opt/x/prog", std::string("/usr/bin:/bin"));
  // The two folders under bin may be listed in either order, so both results are accepted. The
  // file bin/tool adds no entry.
  const std::string a = "/opt/x:" + ext + "/bin/tools:" + ext + "/bin/more:/usr/bin:/bin";
  const std::string b = "/opt/x:" + ext + "/bin/more:" + ext + "/bin/tools:/usr/bin:/bin";
  EXPECT_TRUE(path == a || path == b) << path;
  // A missing extension folder and an empty inherited PATH add nothing, not even a trailing colon,
  // which would stand for the working folder.
  EXPECT_EQ(build_extension_command_path(f.data / "none", "/opt/x/prog", std::string()), "/opt/x");
}

}  // namespace
}  // namespace nolvo::extensions
