// The terminal list and icons through the headless host, with a fake `where` first on PATH and
// LOCALAPPDATA at a fixture folder.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "base/base64.hpp"
#include "imaging/png.hpp"
#include "testing/fake_program.hpp"
#include "testing/headless_client.hpp"
#include "testing/temp_dir.hpp"

namespace nolvo::ipc {
namespace {

using testing::HeadlessClient;
using Json = HeadlessClient::Json;

// Checks only that the call was answered. A terminal that could not be opened still reports ok,
// with success false inside the returned value.
Json terminal_value_of(HeadlessClient& client, const std::string& command, const Json& payload = Json::object()) {
  Json r = client.call(command, payload);
  EXPECT_TRUE(r["ok"].get<bool>()) << r.dump();
  return r["value"];
}

Json open_terminal(const std::string& directory, const std::string& id, bool as_admin) {
  return {{"directoryPath", directory}, {"terminalId", id}, {"asAdmin", as_admin}};
}

// The arguments are taken as Json, so callers pass an explicit array; an empty one has to stay a
// list and not turn into null.
Json open_custom(const std::string& directory, const std::string& program, const Json& args, bool as_admin) {
  return {{"directoryPath", directory}, {"program", program}, {"args", args}, {"asAdmin", as_admin}};
}

TEST(TerminalCommands, WithoutWhereTheFixedListAndNoIcons) {
  testing::TempDir empty;
  // The folder is empty, so neither `where` nor any terminal settings can be found, and the list
  // falls back to its two fixed entries.
  HeadlessClient client(NOLVO_HEADLESS_BIN, {"PATH=" + empty.path(), "LOCALAPPDATA=" + empty.path()});
  EXPECT_EQ(terminal_value_of(client, "get_available_terminals").dump(),
            R"({"success":true,"terminals":[)"
            R"({"id":"powershell","name":"Windows PowerShell","icon":null,"isDefault":false},)"
            R"({"id":"cmd","name":"Command Prompt","icon":null,"isDefault":false}],"error":null})");
  EXPECT_EQ(terminal_value_of(client, "get_terminal_icons"), Json::object());
}

TEST(TerminalCommands, WindowsTerminalProfilesAndTheirIcons) {
  testing::TempDir dir;
  // The script succeeds only when asked for wt. PowerShell and the command prompt therefore count
  // as not installed and are missing from the expected list.
  testing::FakeProgram where(dir / "bin", "where");
  where.script("", 0, "[ \"$1\" = wt ] || exit 1");
  // A real one-pixel PNG, so the icon file has valid image content and its bytes can be compared
  // after encoding.
  std::string png = *imaging::encode_png_rgba(imaging::RgbaImage{1, 1, {1, 2, 3, 4}});
  testing::write_file(dir / "ubuntu.png", png);
  // The settings contain a // comment and a trailing comma, which strict JSON forbids, so the
  // reader has to accept both. One profile is hidden and one has no icon.
  testing::write_file(dir / "local/Microsoft/Windows Terminal/settings.json",
                      "{\n  // profiles\n  \"profiles\": {\"list\": [\n"
                      "    {\"name\": \"Ubuntu\", \"icon\": \"" + dir / "ubuntu.png" + "\"},\n"
                      "    {\"name\": \"Hidden\", \"hidden\": true},\n"
                      "    {\"name\": \"Mystery\"},\n  ]}\n}");
  // The fake folder comes first so that its `where` is the one found; the inherited PATH stays
  // reachable behind it.
  HeadlessClient client(NOLVO_HEADLESS_BIN, {"PATH=" + dir / "bin" + ":" + std::getenv("PATH"),
                                             "LOCALAPPDATA=" + dir / "local"});
  Json list = terminal_value_of(client, "get_available_terminals");
  // The hidden profile is left out. Icons are null even for Ubuntu, because they are delivered by
  // a separate command.
  EXPECT_EQ(list["terminals"].dump(),
            R"([{"id":"wt-profile:Ubuntu","name":"Ubuntu","icon":null,"isDefault":false},)"
            R"({"id":"wt-profile:Mystery","name":"Mystery","icon":null,"isDefault":false}])");
  // The icon map is keyed by terminal id, and a profile without an icon has no entry at all.
  EXPECT_EQ(terminal_value_of(client, "get_terminal_icons"),
            (Json{{"wt-profile:Ubuntu", "data:image/png;base64," + base64_encode(png)}}));
}

TEST(TerminalCommands, OpeningWithoutAnyWindowsProgram) {
  testing::TempDir dir;
  testing::write_file(dir / "folder/file", "");
  const std::string folder = dir / "folder", file = dir / "folder/file";
  // The bin folder is never created, so no program can be found on PATH.
  HeadlessClient client(NOLVO_HEADLESS_BIN, {"PATH=" + dir / "bin"});
  // The raw string needs the delimiter j because its text contains a closing parenthesis followed
  // by a quote, which would end a plain raw string early.
  EXPECT_EQ(terminal_value_of(client, "open_terminal", open_terminal(folder, "cmd", false)).dump(),
            R"j({"success":false,"error":"Failed to open terminal: The system cannot find the file specified. (os error 2)","allowFallback":false})j");
  // A file given as the directory is refused with the same message as a path that does not exist.
  for (const std::string& path : {file, dir / "missing"}) {
    EXPECT_EQ(terminal_value_of(client, "open_terminal", open_terminal(path, "cmd", false)),
              (Json{{"success", false}, {"error", "Directory not found: " + path}, {"allowFallback", false}}));
  }
  // The directory is valid here, so the failure comes from the id, which is repeated in the
  // message as it was sent.
  EXPECT_EQ(terminal_value_of(client, "open_terminal", open_terminal(folder, "WT", false))["error"],
            "Failed to open terminal: Unknown terminal: WT");

  // For custom terminals the reply also has an errorCode, and in this case error holds just the
  // path instead of a sentence. The directory is what gets reported, although the program given is
  // an empty text file.
  EXPECT_EQ(terminal_value_of(client, "open_custom_terminal", open_custom(dir / "missing", file, Json::array(), false)),
            (Json{{"success", false}, {"error", dir / "missing"}, {"allowFallback", false},
                  {"errorCode", "directory-not-found"}}));
  // Asking for administrator rights is unsupported in this environment. Of the failures in this
  // test, it is the one that sets allowFallback to true.
  EXPECT_EQ(terminal_value_of(client, "open_custom_terminal", open_custom(folder, file, Json::array({"a"}), true)).dump(),
            R"j({"success":false,"error":"Failed to open terminal: The request is not supported. (os error 50)","allowFallback":true,"errorCode":"open-failed"})j");

  // An existing file given by its full path is enough, even when empty. A folder is not a program,
  // and a bare name fails because nothing can look it up here.
  EXPECT_EQ(terminal_value_of(client, "validate_custom_terminal_program", {{"program", file}}), true);
  EXPECT_EQ(terminal_value_of(client, "validate_custom_terminal_program", {{"program", folder}}), false);
  EXPECT_EQ(terminal_value_of(client, "validate_custom_terminal_program", {{"program", "notepad"}}), false);
}

TEST(TerminalCommands, FakeProgramsOnPathGetTheirArguments) {
  testing::TempDir dir;
  testing::FakeProgram where(dir / "bin", "where");
  testing::FakeProgram cmd(dir / "bin", "cmd");
  // The output is not JSON, so if it leaked into the stream of replies, a later call would fail to
  // read its answer.
  cmd.script("not an IPC line\n", 0, testing::record_argv_to(dir / "cmd-argv"));
  testing::FakeProgram term(dir / "bin", "my-term");
  term.script("", 0, testing::record_argv_to(dir / "term-argv"));
  // Both & and % have a meaning to cmd, so this folder name shows whether the path is escaped.
  const std::string folder = dir / "a&b%c";
  testing::write_file(folder + "/keep", "");
  HeadlessClient client(NOLVO_HEADLESS_BIN, {"PATH=" + dir / "bin" + ":" + std::getenv("PATH")});

  // The fixture has no notepad, so the answer rests on the fake `where`. The previous test,
  // without one, gets false for the same name.
  EXPECT_EQ(terminal_value_of(client, "validate_custom_terminal_program", {{"program", "notepad"}}), true);
  EXPECT_EQ(terminal_value_of(client, "open_terminal", open_terminal(folder, "cmd", false)).dump(),
            R"({"success":true,"error":null,"allowFallback":false})");
  // The reply can arrive before the program has written its arguments, so the test waits for the
  // record. The & arrives unchanged, while the single % becomes %%cd:~,% because cmd would
  // otherwise take it as the start of a variable.
  EXPECT_EQ(testing::wait_for_argv(dir / "cmd-argv"),
            (std::vector<std::string>{"/C", "start", "cmd", "/k", "cd", "/d", dir / "a&b%%cd:~,%c"}));

  // A space and a trailing backslash are easily damaged by quoting; the program must get them as
  // one unchanged argument.
  EXPECT_EQ(terminal_value_of(client, "open_custom_terminal", open_custom(folder, "my-term", Json::array({"C:\\My Dir\\"}), false))
                .dump(),
            R"({"success":true,"error":null,"allowFallback":false})");
  EXPECT_EQ(testing::wait_for_argv(dir / "term-argv"), (std::vector<std::string>{"C:\\My Dir\\"}));
  // What the programs print never reaches the IPC stream.
  EXPECT_EQ(terminal_value_of(client, "validate_custom_terminal_program", {{"program", "my-term"}}), true);
}

}  // namespace
}  // namespace nolvo::ipc
