// The clipboard commands through the headless host and its in-process clipboard.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <string>

#include "base/base64.hpp"
#include "imaging/png.hpp"
#include "testing/headless_client.hpp"
#include "testing/temp_dir.hpp"

// POSIX leaves this declaration to the program. SleepProcess passes it on so the child gets this
// process's environment.
extern char** environ;

namespace nolvo::ipc {
namespace {

using testing::HeadlessClient;
using Json = HeadlessClient::Json;
using namespace std::chrono_literals;

std::string b64(std::string_view bytes) { return base64_encode(bytes); }

// Encodes ASCII as little-endian UTF-16 with a two-byte terminator: "hi" becomes 68 00 69 00 00
// 00. The high byte is fixed at zero, so other characters would come out wrong.
std::string utf16z(std::string_view ascii) {
  std::string out;
  for (char c : ascii) out += {c, '\0'};
  return out + std::string(2, '\0');
}

// The dump line of the host's clipboard.
Json dump(HeadlessClient& client) {
  client.send(Json{{"op", "clipboard"}, {"dump", true}});
  // Lines with another "op" are read and dropped, so an event or response still wanted must be
  // taken before calling this. A null result means the host sent no further line.
  for (;;) {
    auto line = client.next();
    if (!line) return nullptr;
    if ((*line)["op"] == "clipboard") return *line;
  }
}

Json value_of(const Json& response) {
  // Records a failure with the whole response as its text, and does not end the test.
  EXPECT_TRUE(response["ok"].get<bool>()) << response.dump();
  return response["value"];
}

TEST(ClipboardCommands, FileListsRoundTripAndClearEmptiesEverything) {
  testing::TempDir dir;
  testing::write_file(dir / "a.txt", "a");
  testing::write_file(dir / "sub/b.txt", "b");
  // The list reads back with resolved paths, which differ from the ones sent when the temporary
  // folder lies behind a symbolic link.
  std::string real = std::filesystem::canonical(dir.path()).string();
  HeadlessClient client(NOLVO_HEADLESS_BIN);

  Json r = client.call("set_system_clipboard_files", {{"paths", {dir / "a.txt", dir / "sub/b.txt"}}, {"operation", "move"}});
  EXPECT_TRUE(value_of(r).is_null());
  Json list = value_of(client.call("read_system_clipboard_files", nullptr));
  // Comparing the dumped text checks the key order too: `paths` must come before `operation`.
  EXPECT_EQ(list.dump(), Json({{"paths", {real + "/a.txt", real + "/sub/b.txt"}}, {"operation", "move"}}).dump());
  Json content = dump(client);
  std::vector<std::string> names;
  for (const auto& [name, bytes] : content["formats"].items()) names.push_back(name);
  // The order counts as well as the names: the formats must be listed in this sequence.
  EXPECT_EQ(names, (std::vector<std::string>{"CF_HDROP", "FileNameW", "FileName", "Preferred DropEffect"}));

  // Plays another program replacing the whole clipboard. The file list is gone, which reads as an
  // empty "copy" list and not as an error.
  client.send(Json{{"op", "clipboard"}, {"external", {{"CF_UNICODETEXT", b64(utf16z("hello"))}}}});
  EXPECT_EQ(value_of(client.call("read_system_clipboard_text", nullptr)), "hello");
  EXPECT_EQ(value_of(client.call("read_system_clipboard_files", nullptr)).dump(), R"({"paths":[],"operation":"copy"})");

  EXPECT_TRUE(value_of(client.call("clear_system_clipboard_files", nullptr)).is_null());
  // Clearing the file list also removes text put there by another program, and missing text reads
  // as an empty string.
  EXPECT_EQ(value_of(client.call("read_system_clipboard_text", nullptr)), "");
  EXPECT_TRUE(dump(client)["formats"].empty());
}

TEST(ClipboardCommands, AnotherProgramsFileListAndHold) {
  HeadlessClient client(NOLVO_HEADLESS_BIN);
  // A CF_HDROP block built by hand: a 20-byte header (4 + 12 + 4) whose first field, 0x14, is the
  // offset 20 where the paths start and whose last field, 1, marks them as wide characters. Each
  // path has its own terminator, and one more ends the list.
  std::string hdrop = std::string("\x14\0\0\0", 4) + std::string(12, '\0') + std::string("\x01\0\0\0", 4) +
                      utf16z("/x/one") + utf16z("/y") + std::string(2, '\0');
  // The drop effect 3 has both the copy bit (1) and the move bit (2) set, and must read as "move".
  client.send(Json{{"op", "clipboard"},
                   {"external", {{"CF_HDROP", b64(hdrop)}, {"Preferred DropEffect", b64(std::string("\x03\0\0\0", 4))}}}});
  EXPECT_EQ(value_of(client.call("read_system_clipboard_files", nullptr)).dump(),
            R"({"paths":["/x/one","/y"],"operation":"move"})");

  // A clipboard held for a short time only delays the command, which still succeeds.
  client.send(Json{{"op", "clipboard"}, {"hold_ms", 50}});
  EXPECT_TRUE(value_of(client.call("read_system_clipboard_files", nullptr)).is_object());
  // This hold outlasts the command's patience, so the failure to open the clipboard becomes its
  // error text.
  client.send(Json{{"op", "clipboard"}, {"hold_ms", 400}});
  Json held = client.call("read_system_clipboard_text", nullptr);
  EXPECT_EQ(held["error"], "OpenClipboard failed: Access is denied. (0x80070005)");
}

// A `sleep` process, ended and reaped with the object.
struct SleepProcess {
  pid_t pid = -1;
  SleepProcess() {
    // Writable arrays, because argv takes plain `char*` and string literals are const.
    char arg0[] = "sleep", arg1[] = "30";
    char* argv[] = {arg0, arg1, nullptr};
    EXPECT_EQ(::posix_spawnp(&pid, "sleep", nullptr, nullptr, argv, environ), 0);
  }
  ~SleepProcess() {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
};

TEST(ClipboardCommands, WatcherEventCarriesTheTokenAndTheSourceIsRecorded) {
  // Declared before the client and so destroyed after it: the process is alive whenever the host
  // looks up its pid.
  SleepProcess sleep;
  char target[PATH_MAX];
  // Asks the kernel for the program's path, since `sleep` lies in different places on different
  // systems. readlink() adds no terminator, so `n` is needed later to cut the text.
  ssize_t n = ::readlink(("/proc/" + std::to_string(sleep.pid) + "/exe").c_str(), target, sizeof target);
  ASSERT_GT(n, 0);
  HeadlessClient client(NOLVO_HEADLESS_BIN);

  Json first = value_of(client.call("read_system_clipboard_change_token", nullptr));
  // Reading the token must not change it; otherwise the comparison with the event's payload below
  // would mean nothing.
  EXPECT_EQ(value_of(client.call("read_system_clipboard_change_token", nullptr)), first);
  EXPECT_TRUE(value_of(client.call("ensure_system_clipboard_watcher", nullptr)).is_null());
  // The second request must be as harmless as the first.
  EXPECT_TRUE(value_of(client.call("ensure_system_clipboard_watcher", nullptr)).is_null());

  // Set before the clipboard changes, because the source is captured when the watcher notices the
  // change. The spaces around the title must be gone in the answer.
  client.send(Json{{"op", "foreground"}, {"title", " Notes "}, {"pid", static_cast<unsigned>(sleep.pid)}});
  client.send(Json{{"op", "clipboard"}, {"external", {{"CF_UNICODETEXT", b64(utf16z("x"))}}}});
  std::optional<Json> event;
  // Skips responses and other lines until an event comes. The 3 seconds apply to each wait, not to
  // the whole loop.
  for (auto line = client.next(3s); line; line = client.next(3s)) {
    if ((*line)["op"] == "event") {
      event = *line;
      break;
    }
  }
  ASSERT_TRUE(event);
  EXPECT_EQ((*event)["event"], "system-clipboard-changed");
  EXPECT_EQ((*event)["target"], "*");
  // The payload is the token as it stands after the change, so it equals a fresh read and differs
  // from the one taken at the start.
  EXPECT_EQ((*event)["payload"], value_of(client.call("read_system_clipboard_change_token", nullptr)));
  EXPECT_NE((*event)["payload"], first);

  // The recorded source holds while the foreground changes.
  client.send(Json{{"op", "foreground"}, {"title", "Elsewhere"}, {"pid", 0}});
  Json source = value_of(client.call("get_clipboard_source_context", nullptr));
  ASSERT_TRUE(source["processIconUrl"].is_string()) << source.dump();  // the program's system icon
  EXPECT_TRUE(source["processIconUrl"].get<std::string>().starts_with("data:image/png;base64,"));
  // The icon's bytes depend on the system, so only its prefix is checked; with the field nulled,
  // the rest can be compared as exact text.
  source["processIconUrl"] = nullptr;
  EXPECT_EQ(source.dump(), Json({{"windowTitle", "Notes"},
                                 {"processName", "sleep"},
                                 {"processPath", std::string(target, static_cast<size_t>(n))},
                                 {"processIconUrl", nullptr}})
                               .dump());
}

TEST(ClipboardCommands, WithoutARecordedChangeTheSourceIsTheForegroundNow) {
  HeadlessClient client(NOLVO_HEADLESS_BIN);
  // Nothing has been in the foreground yet: the command succeeds with four nulls.
  EXPECT_EQ(value_of(client.call("get_clipboard_source_context", nullptr)).dump(),
            R"({"windowTitle":null,"processName":null,"processPath":null,"processIconUrl":null})");
  client.send(Json{{"op", "foreground"}, {"title", "Viewer"}, {"pid", 999999999}});
  // No process has so large a pid, since Linux stops at 4194304. The title is still reported,
  // while name, path and icon stay null.
  EXPECT_EQ(value_of(client.call("get_clipboard_source_context", nullptr)).dump(),
            R"({"windowTitle":"Viewer","processName":null,"processPath":null,"processIconUrl":null})");
}

}  // namespace
}  // namespace nolvo::ipc

namespace nolvo::ipc {
namespace {

// The next line whose "op" is `op`.
Json next_op(HeadlessClient& client, std::string_view op) {
  // Like dump(), this drops each line it passes over, so a response read past here cannot be
  // fetched later.
  for (;;) {
    auto line = client.next();
    if (!line) return nullptr;
    if ((*line)["op"] == op) return *line;
  }
}

TEST(ClipboardImageCommands, PictureInSavedPastedAndReadBack) {
  testing::TempDir dir;
  ::mkdir((dir / "run").c_str(), 0700);
  std::filesystem::create_directory(dir / "dst");
  // With its own runtime folder the host saves pictures inside the test's directory, where their
  // full path is known.
  HeadlessClient client(NOLVO_HEADLESS_BIN, {"XDG_RUNTIME_DIR=" + (dir / "run")});

  // A 1 x 1 PNG onto the clipboard as a list of numbers.
  const std::string png = *imaging::encode_png_rgba(1, 1, std::vector<uint8_t>{255, 0, 0, 255});
  Json numbers = Json::array();
  // `unsigned char` matters: the first PNG byte is 137, which a signed char would list as -119.
  for (unsigned char c : png) numbers.push_back(c);
  EXPECT_TRUE(value_of(client.call("set_system_clipboard_image_from_png_bytes", {{"pngBytes", numbers}})).is_null());
  Json formats = dump(client)["formats"];
  // One picture is offered in three formats, so programs that know only the bitmap form can paste
  // it too.
  EXPECT_TRUE(formats.contains("PNG") && formats.contains("image/png") && formats.contains("CF_DIB")) << formats.dump();

  Json info = value_of(client.call("read_system_clipboard_image_info", nullptr));
  EXPECT_EQ(info["width"], 1);
  EXPECT_EQ(info["height"], 1);
  Json saved = value_of(client.call("save_system_clipboard_image_to_temp", nullptr));
  const std::string saved_path = dir / "run/nolvo-file-manager/clipboard/clipboard-image.png";
  EXPECT_EQ(saved["path"], saved_path);
  Json bytes = value_of(client.call("read_system_clipboard_image_png_bytes", nullptr));
  // Both commands read the same clipboard, so the list must have as many numbers as the saved file
  // has bytes.
  EXPECT_EQ(bytes["pngBytes"].size(), saved["sizeBytes"].get<size_t>());
  // 137 is the first byte of the PNG signature.
  EXPECT_EQ(bytes["pngBytes"][0], 137);

  Json pasted = value_of(client.call("paste_saved_clipboard_image",
                                     {{"sourcePath", saved_path}, {"destinationPath", dir / "dst"}}));
  EXPECT_EQ(pasted.dump(), Json({{"success", true},
                                 {"error", nullptr},
                                 {"copied_count", 1},
                                 {"failed_count", 0},
                                 {"skipped_count", 0},
                                 {"path", dir / "dst/clipboard-image.png"}})
                               .dump());
  // The refusal sits inside a successful response: value_of() checks `ok` first, and the reason is
  // in the value's own `error` field.
  Json direct = value_of(client.call("paste_system_clipboard_image", {{"destinationPath", dir / "dst"}}));
  EXPECT_EQ(direct["error"], "Clipboard image must be saved before paste");

  // 137 fits a byte and 256 is one past the largest, 255, so the error must name the second
  // number. Here the command itself fails, unlike the refused paste above.
  Json bad = client.call("set_system_clipboard_image_from_png_bytes", {{"pngBytes", {137, 256}}});
  EXPECT_EQ(bad["error"], "invalid args `pngBytes` for command `set_system_clipboard_image_from_png_bytes`: "
                          "invalid value: integer `256`, expected u8");
  // The path is a folder, not a picture. Only the refusal is checked, not its text.
  Json jpeg = client.call("set_system_clipboard_image_from_path", {{"path", dir / "dst"}});
  EXPECT_FALSE(jpeg["ok"].get<bool>());
  client.close_input();
  // The earlier refusals must not affect the host's exit code once its input closes.
  EXPECT_EQ(client.wait(), 0);
}

// The picture as the raw body; one byte past the limit is refused with the command's text, and
// a list of numbers that long is refused by its length before any tree of it is built.
TEST(ClipboardImageCommands, RawBodyTakesThePictureAndOversizedOnesAreRefusedUnbuilt) {
  testing::TempDir dir;
  ::mkdir((dir / "run").c_str(), 0700);
  HeadlessClient client(NOLVO_HEADLESS_BIN, {"XDG_RUNTIME_DIR=" + (dir / "run")});
  const std::string png = *imaging::encode_png_rgba(1, 1, std::vector<uint8_t>{0, 0, 255, 255});
  // Here `bytes` carries the raw body in base64, in place of a `payload`. The id is chosen by hand
  // so that response() can ask for it.
  client.send(Json{{"op", "invoke"}, {"id", 101}, {"cmd", "set_system_clipboard_image_from_png_bytes"},
                   {"window", "main"}, {"bytes", b64(png)}});
  auto set = client.response(101);
  ASSERT_TRUE(set.has_value());
  EXPECT_EQ(set->dump(), R"({"op":"response","id":101,"ok":true,"value":null})");
  EXPECT_EQ(value_of(client.call("read_system_clipboard_image_info", nullptr))["width"], 1);

  // One more than 104857600, which is 100 x 1024 x 1024.
  constexpr size_t kOver = 104'857'601;
  // Written as text so the test builds no JSON tree of its own. The base64 has 139810136
  // characters, more than the 67108864 allowed for the line below, yet this one must reach the
  // command and get the command's own error.
  client.send_line(R"({"op":"invoke","id":102,"cmd":"set_system_clipboard_image_from_png_bytes","window":"main","bytes":")" +
                   b64(std::string(kOver, '\x89')) + R"("})");
  auto over = client.response(102);
  ASSERT_TRUE(over.has_value());
  EXPECT_EQ((*over)["error"], "Clipboard image exceeds maximum size of 104857600 bytes");

  std::string numbers = R"({"op":"invoke","id":103,"cmd":"set_system_clipboard_image_from_png_bytes","window":"main","payload":{"pngBytes":[)";
  // The first number takes one character and the others two, 2 * kOver - 1 in all, plus three
  // closing brackets. Reserving once avoids copying some 200 MB again as the text grows.
  numbers.reserve(numbers.size() + 2 * kOver + 8);
  for (size_t i = 0; i < kOver; ++i) numbers += i == 0 ? "0" : ",0";
  numbers += "]}}";
  client.send_line(numbers);
  // Uses next(), not response(103): the line is refused before its id is read, so the error
  // carries none.
  auto refused = client.next();
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->dump(), R"({"op":"error","error":"input line longer than 67108864 bytes"})");
  client.close_input();
  EXPECT_EQ(client.wait(), 0);
}

TEST(ClipboardImageCommands, SimulatedPasteIsRecordedAndCanFail) {
  HeadlessClient client(NOLVO_HEADLESS_BIN);
  // invoke() returns without waiting for the answer. The input line has to be read first, and the
  // response is then fetched by this id.
  int id = client.invoke("simulate_paste_shortcut", nullptr);
  Json input = next_op(client, "input");
  // Key 17 is Ctrl and 86 is V: Ctrl goes down first and comes up last, so V is both pressed and
  // released while it is held.
  EXPECT_EQ(input.dump(), R"({"op":"input","keys":[{"vk":17,"up":false},{"vk":86,"up":false},)"
                          R"({"vk":86,"up":true},{"vk":17,"up":true}]})");
  auto first = client.response(id);
  ASSERT_TRUE(first);
  EXPECT_TRUE(value_of(*first).is_null());
  // The host now takes only three of the four key events, and a partly sent shortcut must count as
  // a failure.
  client.send(Json{{"op", "input"}, {"accept", 3}});
  Json failed = client.call("simulate_paste_shortcut", nullptr);
  EXPECT_EQ(failed["error"], "Failed to simulate paste shortcut") << failed.dump();
  client.close_input();
  EXPECT_EQ(client.wait(), 0);
}

}  // namespace
}  // namespace nolvo::ipc
