// The associated-programs and opening commands through the headless host, on the GIO backend
// with applications of our own.

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "testing/headless_client.hpp"
#include "testing/temp_dir.hpp"

namespace nolvo::ipc {
namespace {

using testing::HeadlessClient;
using Json = HeadlessClient::Json;

// Waits for a file written by a launched program: up to 500 polls of 10 ms, about 5 seconds. After
// that it returns a marker text, so the caller's comparison fails with a readable message instead
// of hanging. Only existence is polled, so the file must appear with its content complete.
std::string wait_for(const std::string& path) {
  struct stat st;
  for (int i = 0; i < 500 && ::stat(path.c_str(), &st) != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return ::stat(path.c_str(), &st) == 0 ? testing::read_file(path) : "(nothing ran)";
}

// Builds a small desktop environment in a temporary directory, with two text handlers and a
// default, then lists, opens and provokes the errors through one client.
TEST(OpenWithCommands, ProgramsListedAndOpenedThroughTheirHandler) {
  testing::TempDir dir;
  // One program for both applications: it writes its first argument and the item to ran-{first},
  // whole at once, so a reader never sees it half written.
  std::string record = dir / "bin/record";
  // Run as `record nolvo-second FILE`, the script writes both arguments, one per line, to
  // `part-nolvo-second` and renames that to `ran-nolvo-second`. `mv` needs its full path because
  // the client's PATH holds only `bin` of the temporary directory.
  testing::write_file(record, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + dir.path() + "/part-'\"$1\" && /bin/mv '" +
                                  dir.path() + "/part-'\"$1\" '" + dir.path() + "/ran-'\"$1\"\n");
  ::chmod(record.c_str(), 0755);
  // Both entries run the same script, so each passes its own id as first argument; the name of the
  // resulting file then tells which one was launched. `%f` is replaced by the opened file.
  for (std::string_view name : {"first", "second"}) {
    std::string id = "nolvo-" + std::string(name);
    std::string shown = name == "first" ? "First" : "Second";
    testing::write_file(dir / ("data/applications/" + id + ".desktop"),
                        "[Desktop Entry]\nType=Application\nName=" + shown + "\nExec=" + record + " " + id +
                            " %f\nMimeType=text/plain;\n");
  }
  // The cache names both applications as handlers of text/plain; the list in `config` then makes
  // the first one the default.
  testing::write_file(dir / "data/applications/mimeinfo.cache",
                      "[MIME Cache]\ntext/plain=nolvo-first.desktop;nolvo-second.desktop;\n");
  testing::write_file(dir / "config/mimeapps.list", "[Default Applications]\ntext/plain=nolvo-first.desktop\n");
  ::mkdir((dir / "sys").c_str(), 0755);
  // XDG_DATA_DIRS is replaced below, which would also hide the system's MIME database. This link
  // brings it back, since without it `.txt` could not be resolved to text/plain.
  ASSERT_EQ(::symlink("/usr/share/mime", (dir / "sys/mime").c_str()), 0);
  std::string file = dir / "a.txt";
  testing::write_file(file, "text");

  // These variables keep the applications and defaults installed on the machine out of the
  // results, so exact counts can be checked.
  HeadlessClient client(NOLVO_HEADLESS_BIN, {"XDG_DATA_HOME=" + (dir / "data"), "XDG_CONFIG_HOME=" + (dir / "config"),
                                             "XDG_DATA_DIRS=" + (dir / "sys"), "PATH=" + (dir / "bin")});
  Json programs = client.call("get_associated_programs", {{"filePath", file}});
  ASSERT_TRUE(programs["ok"]) << programs.dump();
  const Json& value = programs["value"];
  EXPECT_TRUE(value["success"]);
  EXPECT_EQ(value["default_program"]["name"], "First");
  EXPECT_EQ(value["default_program"]["path"], record);
  EXPECT_EQ(value["default_program"]["is_default"], true);
  // Of the two handlers the default is not repeated here, which leaves one. It is identified by
  // its desktop id, where the default above shows its executable.
  ASSERT_EQ(value["recommended_programs"].size(), 1u) << value.dump();
  EXPECT_EQ(value["recommended_programs"][0]["name"], "Second");
  EXPECT_EQ(value["recommended_programs"][0]["path"], "nolvo-second.desktop");
  EXPECT_EQ(value["other_programs"], Json::array());
  EXPECT_EQ(value["error"], nullptr);

  Json opened = client.call("open_with_program",
                            {{"filePath", file}, {"programPath", "nolvo-second.desktop"}, {"arguments", Json::array()}});
  // The fallback text separates a reply whose value is null from one that has no value at all.
  EXPECT_EQ(opened.value("value", Json("missing")), nullptr) << opened.dump();
  EXPECT_EQ(wait_for(dir / "ran-nolvo-second"), "nolvo-second\n" + file + "\n");

  // Comparing the dumped text also fixes the order of the members, which a comparison of values
  // may not.
  EXPECT_EQ(client.call("get_associated_programs", {{"filePath", dir / "README"}})["value"].dump(),
            R"({"success":false,"recommended_programs":[],"other_programs":[],"default_program":null,)"
            R"("error":"File has no extension"})");
  EXPECT_EQ(client.call("open_with_program",
                        {{"filePath", file}, {"programPath", "nolvo-none.desktop"}, {"arguments", Json::array()}})["error"],
            "Program not found: nolvo-none.desktop");
  EXPECT_EQ(client.call("open_with_default", {{"filePath", dir / "gone/x"}})["error"],
            "Path not found: " + (dir / "gone/x"));
  EXPECT_EQ(client.call("open_native_open_with_dialog", {{"filePath", dir / "gone/x"}})["error"],
            "File not found: " + (dir / "gone/x"));
}

}  // namespace
}  // namespace nolvo::ipc
