// The context-menu and properties commands through the headless host: on a scripted shell, and
// on the GIO backend with applications of our own.

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "imaging/png.hpp"
#include "testing/headless_client.hpp"
#include "testing/temp_dir.hpp"

namespace nolvo::ipc {
namespace {

using testing::HeadlessClient;
using Json = HeadlessClient::Json;

// Returns the command's own value. A reply with ok false fails the test without stopping it, since
// this is an EXPECT. A refusal by the command itself arrives as success false inside an ok reply,
// so it passes here and the caller has to look at the value.
Json menu_value_of(HeadlessClient& client, const std::string& cmd, const Json& payload) {
  Json r = client.call(cmd, payload);
  EXPECT_TRUE(r["ok"].get<bool>()) << cmd << " " << r.dump();
  return r["value"];
}

// The lines of the fixture's call log.
std::vector<Json> log_lines(const std::string& path) {
  struct stat st;
  std::vector<Json> out;
  // A log that does not exist yet counts as empty, so this can be called before the first shell
  // call.
  if (::stat(path.c_str(), &st) != 0) return out;
  std::string text = testing::read_file(path);
  // Only text ended by a newline is parsed, so an unfinished last line is left out: "{}\n{" gives
  // one record.
  for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    out.push_back(Json::parse(text.substr(start, end - start)));
  }
  return out;
}

// Runs the five commands against one fixture. The steps share the call log, so the line counts
// taken along the way depend on their order.
TEST(ContextMenuCommands, ScriptedShell) {
  testing::TempDir dir;
  std::string file = dir / "a.txt";
  testing::write_file(file, "x");
  ::mkdir((dir / "pkg").c_str(), 0755);
  // The type is written ".TXT" while the file is a.txt, so the modern menu below has its item only
  // if types are matched without regard to case.
  testing::write_file(dir / "pkg/AppxManifest.xml",
                      R"(<Package xmlns:d="urn:d"><d:FileExplorerContextMenus><d:ItemType Type=".TXT">)"
                      R"(<d:Verb Id="e" Clsid="{11111111-2222-3333-4444-555555555555}"/>)"
                      R"(</d:ItemType></d:FileExplorerContextMenus></Package>)");
  std::string log = dir / "calls.jsonl";
  // The key under "commands" is the manifest's Clsid without braces and dashes; that is how the
  // packaged verb finds its scripted title.
  Json fixture = {
      {"log", log},
      {"menus",
       {{file, {{{"text", "&Open"}, {"id", 1}, {"verb", "open"}}, {{"text", "Delete"}, {"id", 2}, {"verb", "delete"}}}}}},
      {"packages", {{{"name", "P"}, {"folder", dir / "pkg"}}}},
      {"commands", {{"11111111222233334444555555555555", {{"title", "&Edit here"}}}}},
  };
  testing::write_file(dir / "shell.json", fixture.dump());
  HeadlessClient client(NOLVO_HEADLESS_BIN, {"NOLVO_SHELL_FIXTURE=" + (dir / "shell.json")});

  // The fixture scripts two entries, but only Open comes back: Delete is left out of the reply,
  // and the '&' that marks the access key is gone from the name.
  EXPECT_EQ(menu_value_of(client, "get_shell_context_menu", {{"filePath", file}}).dump(),
            R"({"success":true,"items":[{"id":1,"name":"Open","verb":"open","icon":null,"children":null}],"error":null})");
  // The count is taken after a call that did reach the shell. If it is unchanged after the missing
  // path, that request was answered without a logged shell call.
  size_t lines = log_lines(log).size();
  EXPECT_GT(lines, 0u);
  std::string missing = dir / "missing.txt";
  EXPECT_EQ(menu_value_of(client, "get_shell_context_menu", {{"filePath", missing}}).dump(),
            R"({"success":false,"items":[],"error":"Path not found: )" + missing + R"("})");
  EXPECT_EQ(log_lines(log).size(), lines);

  // The scripted ids start at 1, and 0 is turned down with an error in the value, not with a
  // failed reply.
  EXPECT_EQ(menu_value_of(client, "invoke_shell_context_menu_item", {{"filePath", file}, {"commandId", 0}}).dump(),
            R"x({"success":false,"error":"Failed to invoke command: Invalid command id (0x80070057)"})x");
  EXPECT_TRUE(menu_value_of(client, "invoke_shell_context_menu_item", {{"filePath", file}, {"commandId", 1}})["success"]);
  EXPECT_EQ(menu_value_of(client, "open_native_properties", {{"filePaths", Json::array()}}).dump(),
            R"({"success":false,"error":"No paths provided"})");

  // The '&' is dropped from packaged titles as well, and the item has no verb, so the id is the
  // only handle for invoking it.
  EXPECT_EQ(menu_value_of(client, "get_modern_context_menu", {{"filePaths", {file}}}).dump(),
            R"({"success":true,"items":[{"id":1,"name":"Edit here","verb":null,"icon":null,"children":null}],"error":null})");
  EXPECT_EQ(menu_value_of(client, "invoke_modern_context_menu_item", {{"filePaths", {file}}, {"commandId", 1}}).dump(),
            R"({"success":true,"error":null})");
  // The menu has one item, with id 1, so 2 is the first id that matches nothing.
  EXPECT_EQ(menu_value_of(client, "invoke_modern_context_menu_item", {{"filePaths", {file}}, {"commandId", 2}}).dump(),
            R"({"success":false,"error":"Command not found"})");
  // The log is read afresh because the calls since the last read may have added to it; the record
  // may stand anywhere among them.
  std::vector<Json> calls = log_lines(log);
  EXPECT_TRUE(std::any_of(calls.begin(), calls.end(), [](const Json& c) { return c["call"] == "invoke_command"; }));
  // The input is closed first, then the host is waited for; it has to end by itself with status 0.
  client.close_input();
  EXPECT_EQ(client.wait(), 0);
}

TEST(ContextMenuCommands, GioApplications) {
  testing::TempDir dir;
  std::string record = dir / "record.sh";
  // Writes its arguments aside, then renames the record into place whole.
  testing::write_file(record, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + (dir / "tmp-") + "$1\" && mv \"" +
                                  (dir / "tmp-") + "$1\" \"" + (dir / "ran-") + "$1\"\n");
  ::chmod(record.c_str(), 0755);
  // Both applications run the same script and pass their own id as its first argument, so the name
  // of the record file, such as ran-nolvo-second, tells which one was started.
  for (auto [id, name] : {std::pair{"nolvo-first", "First Editor"}, std::pair{"nolvo-second", "R&D Editor"}}) {
    testing::write_file(dir / ("data/applications/" + std::string(id) + ".desktop"),
                        "[Desktop Entry]\nType=Application\nName=" + std::string(name) + "\nExec=" + record + " " +
                            id + " %f\nIcon=" + id + "\nMimeType=text/plain;\n");
  }
  // An application for another type.
  testing::write_file(dir / "data/applications/nolvo-other.desktop",
                      "[Desktop Entry]\nType=Application\nName=Other\nExec=" + record +
                          " nolvo-other %f\nMimeType=image/png;\n");
  // A 16 px icon of the second application in a hicolor theme of our own.
  testing::write_file(dir / "data/icons/hicolor/index.theme",
                      "[Icon Theme]\nName=Hicolor\nDirectories=16x16/apps\n\n[16x16/apps]\nSize=16\nType=Fixed\n");
  // 16 x 16 pixels of 4 bytes each make 1024 bytes, all zero at first.
  std::vector<uint8_t> red(16 * 16 * 4);
  // Bytes 0 and 3 of each pixel are red and alpha, so this gives an opaque red square; green and
  // blue stay 0.
  for (size_t i = 0; i < red.size(); i += 4) red[i] = red[i + 3] = 255;
  testing::write_file(dir / "data/icons/hicolor/16x16/apps/nolvo-second.png", *imaging::encode_png_rgba(16, 16, red));
  // As update-desktop-database writes it: GIO finds an application's types through this index.
  testing::write_file(dir / "data/applications/mimeinfo.cache",
                      "[MIME Cache]\ntext/plain=nolvo-first.desktop;nolvo-second.desktop;\n");
  // Makes the first application the default, which the menu offers as Open. That leaves the second
  // as the only child of Open With.
  testing::write_file(dir / "config/mimeapps.list", "[Default Applications]\ntext/plain=nolvo-first.desktop\n");
  ::mkdir((dir / "sys").c_str(), 0755);
  // The data directories are narrowed to this folder, which would also hide the system's MIME
  // database. The link brings back just that part, so a .txt file is still known as text/plain.
  ASSERT_EQ(::symlink("/usr/share/mime", (dir / "sys/mime").c_str()), 0);
  std::string file = dir / "a.txt";
  testing::write_file(file, "text");

  // With the XDG roots inside the temporary folder, applications installed on the machine cannot
  // enter the menu. The bus address names a socket that nobody creates, so the host has no session
  // bus to reach.
  HeadlessClient client(NOLVO_HEADLESS_BIN, {"XDG_DATA_HOME=" + (dir / "data"), "XDG_CONFIG_HOME=" + (dir / "config"),
                                             "XDG_DATA_DIRS=" + (dir / "sys"),
                                             "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (dir / "no-bus")});
  Json menu = menu_value_of(client, "get_shell_context_menu", {{"filePath", file}});
  // These two checks stop the test, because the lines below index into the items.
  ASSERT_TRUE(menu["success"]) << menu.dump();
  ASSERT_EQ(menu["items"].size(), 2u) << menu.dump();
  EXPECT_EQ(menu["items"][0]["name"], "Open");
  EXPECT_EQ(menu["items"][0]["id"], 1);
  EXPECT_EQ(menu["items"][0]["verb"], "open");
  EXPECT_EQ(menu["items"][1]["name"], "Open With");
  // The submenu itself has id 0, while the entries that can be run are numbered from 1 in menu
  // order: Open is 1 and the child is 2.
  EXPECT_EQ(menu["items"][1]["id"], 0);
  ASSERT_EQ(menu["items"][1]["children"].size(), 1u);
  Json other = menu["items"][1]["children"][0];
  EXPECT_EQ(other["name"], "RD Editor");  // "R&&D Editor" in the menu; every '&' goes
  EXPECT_EQ(other["verb"], "openwith:nolvo-second.desktop");
  EXPECT_EQ(other["id"], 2);
  // Checked before the conversion to std::string below, which would throw on null.
  ASSERT_TRUE(other["icon"].is_string()) << other;
  std::string icon = other["icon"];
  EXPECT_TRUE(icon.starts_with("data:image/png;base64,"));
  // Only nolvo-second has a picture in the theme; the icon name of the default application leads
  // to no file, so the answer is null.
  EXPECT_TRUE(menu["items"][0]["icon"].is_null());

  // The id comes from the menu reply, as a client would send it, so this also shows that ids still
  // hold in a later call.
  EXPECT_EQ(menu_value_of(client, "invoke_shell_context_menu_item", {{"filePath", file}, {"commandId", other["id"]}}).dump(),
            R"({"success":true,"error":null})");
  std::string ran = dir / "ran-nolvo-second";
  struct stat st;
  // The reply does not wait for the application to finish, so the record is polled for: 500 rounds
  // of 10 ms, about five seconds at most. The script renames a finished file into place, so once
  // it exists it can be read whole.
  for (int i = 0; i < 500 && ::stat(ran.c_str(), &st) != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(::stat(ran.c_str(), &st), 0);
  // The first line is the id from the Exec line, the second is the path put in place of %f.
  EXPECT_EQ(testing::read_file(ran), "nolvo-second\n" + file + "\n");

  // A verb naming an application that is not registered for the type runs nothing.
  EXPECT_EQ(menu_value_of(client, "invoke_shell_context_menu_item",
                     {{"filePath", file}, {"commandId", 0}, {"commandVerb", "openwith:nolvo-other.desktop"}})["error"],
            "Failed to invoke command: The parameter is incorrect. (0x80070057); verb invoke failed: The parameter is "
            "incorrect. (0x80070057); fallback failed: Failed to invoke shell verb 'openwith:nolvo-other.desktop': Not "
            "implemented (0x80004001)");
  // The script would have left this file had the application been started.
  EXPECT_NE(::stat((dir / "ran-nolvo-other").c_str(), &st), 0);

  // No packaged handlers on Linux.
  EXPECT_EQ(menu_value_of(client, "get_modern_context_menu", {{"filePaths", {file}}}).dump(),
            R"({"success":true,"items":[],"error":null})");

  // Without a session bus the properties routes end in their own texts.
  Json properties = menu_value_of(client, "open_native_properties", {{"filePaths", {file}}});
  EXPECT_FALSE(properties["success"]);
  // Only the start of the message is compared; the detail after it may differ between systems.
  EXPECT_TRUE(properties["error"].get<std::string>().starts_with("Failed to invoke properties command: ")) << properties;
  client.close_input();
  EXPECT_EQ(client.wait(), 0);
}

}  // namespace
}  // namespace nolvo::ipc
