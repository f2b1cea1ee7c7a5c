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

// A failed call is recorded with its whole response but does not stop the test, so the comparison
// in the caller still runs and fails as well.
Json value_of(HeadlessClient& client, const std::string& command) {
  Json r = client.call(command, Json::object());
  EXPECT_TRUE(r["ok"].get<bool>()) << r.dump();
  return r["value"];
}

// PATH names only an empty folder, so no `where` can be found and the list has to fall back to its
// two fixed entries.
TEST(TerminalCommands, WithoutWhereTheFixedListAndNoIcons) {
  testing::TempDir empty;
  HeadlessClient client(NOLVO_HEADLESS_BIN, {"PATH=" + empty.path(), "LOCALAPPDATA=" + empty.path()});
  // Compared as dumped text, which pins the order of the members as well as their values.
  EXPECT_EQ(value_of(client, "get_available_terminals").dump(),
            R"({"success":true,"terminals":[)"
            R"({"id":"powershell","name":"Windows PowerShell","icon":null,"isDefault":false},)"
            R"({"id":"cmd","name":"Command Prompt","icon":null,"isDefault":false}],"error":null})");
  EXPECT_EQ(value_of(client, "get_terminal_icons"), Json::object());
}

TEST(TerminalCommands, WindowsTerminalProfilesAndTheirIcons) {
  testing::TempDir dir;
  // Exits with 1 for every name but `wt`, so a lookup of any other terminal fails.
  testing::FakeProgram where(dir / "bin", "where");
  where.script("", 0, "[ \"$1\" = wt ] || exit 1");
  std::string png = *imaging::encode_png_rgba(imaging::RgbaImage{1, 1, {1, 2, 3, 4}});
  testing::write_file(dir / "ubuntu.png", png);
  // The `//` line and the comma after the last profile are not strict JSON; the reader has to
  // accept both.
  testing::write_file(dir / "local/Microsoft/Windows Terminal/settings.json",
                      "{\n  // profiles\n  \"profiles\": {\"list\": [\n"
                      "    {\"name\": \"Ubuntu\", \"icon\": \"" + dir / "ubuntu.png" + "\"},\n"
                      "    {\"name\": \"Hidden\", \"hidden\": true},\n"
                      "    {\"name\": \"Mystery\"},\n  ]}\n}");
  HeadlessClient client(NOLVO_HEADLESS_BIN, {"PATH=" + dir / "bin" + ":" + std::getenv("PATH"),
                                             "LOCALAPPDATA=" + dir / "local"});
  Json list = value_of(client, "get_available_terminals");
  // "Hidden" is left out, and Ubuntu's icon is null here although its file exists: icons come only
  // from the second command.
  EXPECT_EQ(list["terminals"].dump(),
            R"([{"id":"wt-profile:Ubuntu","name":"Ubuntu","icon":null,"isDefault":false},)"
            R"({"id":"wt-profile:Mystery","name":"Mystery","icon":null,"isDefault":false}])");
  // The PNG's bytes arrive unchanged; Mystery, which names no icon, gets no key rather than a
  // null.
  EXPECT_EQ(value_of(client, "get_terminal_icons"),
            (Json{{"wt-profile:Ubuntu", "data:image/png;base64," + base64_encode(png)}}));
}

}  // namespace
}  // namespace nolvo::ipc
