// The whole catalogue through the headless host: every name is handled, arguments are decoded
// before any body, and the answers that need no other subsystem.

#include <gtest/gtest.h>

#include <string>

#include "src/ipc/internal/catalogue.hpp"
#include "testing/headless_client.hpp"

namespace nolvo::ipc {
namespace {

using testing::HeadlessClient;
using Json = HeadlessClient::Json;

// The error text of a call, "<ok:VALUE>" when it resolved, "<no answer>" when none came.
std::string answer(HeadlessClient& client, const std::string& cmd, const Json& payload,
                   const std::optional<std::string>& window = "main") {
  // The id ties the answer to this call. A window of nullopt sends the call without one, which the
  // last test uses.
  int id = client.invoke(cmd, payload, window);
  auto r = client.response(id);
  if (!r) return "<no answer>";
  if ((*r)["ok"].get<bool>()) return "<ok:" + (*r)["value"].dump() + ">";
  return (*r)["error"].get<std::string>();
}

// Rebuilds the text for an absent required key. The key and the command both appear twice, once in
// the outer frame and once in the inner reason.
std::string missing(const std::string& cmd, const std::string& key) {
  return "invalid args `" + key + "` for command `" + cmd + "`: command " + cmd + " missing required key " + key;
}

TEST(CatalogueE2E, EveryCommandIsHandledAndDecodesBeforeItsBody) {
  HeadlessClient client(NOLVO_HEADLESS_BIN);
  for (const CommandEntry& e : catalogue()) {
    std::string name(e.name);
    // An empty object leaves out every argument. Commands with a required one must stop at
    // decoding, and the rest run their body and must still answer something.
    std::string got = answer(client, name, Json::object());
    EXPECT_NE(got, "Command " + name + " not found");
    EXPECT_NE(got, "<no answer>") << name;
    const ArgSpec* first_required = nullptr;
    for (const auto& a : e.args) {
      // Keys that start with '+' stand for values the host supplies, so a payload cannot lack
      // them. Optional ones may be absent, which leaves the first required key as the one to be
      // reported.
      if (!a.key.starts_with('+') && !is_optional(a.kind)) {
        first_required = &a;
        break;
      }
    }
    if (first_required) {
      EXPECT_EQ(got, missing(name, std::string(first_required->key)));
    }
  }
  // Closing the input lets the host finish, and exit code 0 shows that none of the calls brought
  // it down.
  client.close_input();
  EXPECT_EQ(client.wait(), 0);
}

TEST(CatalogueE2E, UnsignedRangesAndOptionalArguments) {
  HeadlessClient client(NOLVO_HEADLESS_BIN);
  const std::string icon = "get_system_icon";
  const std::string prefix = "invalid args `size` for command `get_system_icon`: ";
  Json base = {{"path", "shell:a.txt"}, {"isDir", false}};  // a namespace path: answered null
  struct Case { Json size; std::string error; };
  // 65535 is the largest u16 and passes. 70000 and -1 are whole numbers out of range, so they are
  // an invalid value, while 1.5 is the wrong kind of number and so an invalid type.
  const Case cases[] = {
      {70000, prefix + "invalid value: integer `70000`, expected u16"},
      {-1, prefix + "invalid value: integer `-1`, expected u16"},
      {1.5, prefix + "invalid type: floating point `1.5`, expected u16"},
      {65535, "<ok:null>"},
      {nullptr, "<ok:null>"},  // null gives no value
  };
  for (const auto& c : cases) {
    Json payload = base;
    payload["size"] = c.size;
    // Sent as null in each case, so the two passing cases also show that a null text is accepted
    // next to the size.
    payload["extension"] = nullptr;
    EXPECT_EQ(answer(client, icon, payload), c.error) << c.size.dump();
  }
  EXPECT_EQ(answer(client, icon, base), "<ok:null>");  // absent optionals
  // Keys are matched by exact case: "Path" does not count as "path", which is then reported as
  // missing.
  EXPECT_EQ(answer(client, icon, {{"Path", "/tmp/a.txt"}, {"isDir", false}}), missing(icon, "path"));

  for (const std::string cmd : {"invoke_shell_context_menu_item", "invoke_modern_context_menu_item"}) {
    // The inner braces around the single path make a JSON array of one element, which is what a
    // list argument needs.
    Json payload = {
        {"filePath", "/nonexistent-nolvo/a"}, {"filePaths", {"/nonexistent-nolvo/a"}}, {"commandVerb", nullptr}};
    // 4294967296 is one more than a u32 can hold, so the call fails in decoding and the body is
    // not reached.
    payload["commandId"] = 4294967296ull;
    EXPECT_EQ(answer(client, cmd, payload),
              "invalid args `commandId` for command `" + cmd + "`: invalid value: integer `4294967296`, expected u32");
    // The largest u32 passes decoding. The command then resolves with success false in its own
    // answer, which proves that the body ran on the absent file.
    payload["commandId"] = 4294967295ull;
    EXPECT_TRUE(answer(client, cmd, payload).starts_with(R"(<ok:{"success":false,"error":")")) << cmd;
  }

  // Null on an optional argument is the same as leaving it out.
  Json copy = {{"sourcePaths", {"/a"}}, {"destinationPath", "/d"}, {"conflictResolution", nullptr},
               {"perPathResolutions", nullptr}};
  // The error comes from the copy itself, about the missing destination, so both nulls got through
  // decoding.
  EXPECT_EQ(answer(client, "copy_items", copy),
            R"(<ok:{"success":false,"error":"Destination path does not exist: /d","copied_count":null,)"
            R"("failed_count":null,"skipped_count":null,"moved_paths":[]}>)");
  // An element given as text is neither an object nor an array, the two forms a record can have.
  // The error names the element, not the list around it.
  copy["perPathResolutions"] = Json::array({"x"});
  EXPECT_EQ(answer(client, "copy_items", copy),
            "invalid args `perPathResolutions` for command `copy_items`: invalid type: string \"x\", expected struct "
            "PathResolution");
  client.close_input();
  EXPECT_EQ(client.wait(), 0);
}

TEST(CatalogueE2E, BytesPayloadOnJsonArguments) {
  HeadlessClient client(NOLVO_HEADLESS_BIN);
  // Sync, async and an optional-only argument list all refuse a byte body; the clipboard picture
  // takes it as the picture.
  client.send_line(R"({"op":"invoke","id":1,"cmd":"create_links","window":"main","bytes":"AAE="})");
  client.send_line(R"({"op":"invoke","id":2,"cmd":"get_system_icon","window":"main","bytes":"AAE="})");
  client.send_line(R"({"op":"invoke","id":3,"cmd":"set_system_clipboard_image_from_png_bytes","window":"main","bytes":"AAE="})");
  client.send_line(R"({"op":"invoke","id":4,"cmd":"webview_compositing_disabled","window":"main","bytes":"AAE="})");
  // The key in the text is the first one the command asks for, since looking up any key in a byte
  // body fails at once.
  const auto bytes_text = [](const std::string& cmd, const std::string& key) {
    return "invalid args `" + key + "` for command `" + cmd + "`: command " + cmd + " expected a value for key " +
           key + " but the IPC call used a bytes payload";
  };
  // All four calls are already sent, so the answers are picked by id and may arrive in any order.
  auto r1 = client.response(1);
  auto r2 = client.response(2);
  auto r3 = client.response(3);
  auto r4 = client.response(4);
  ASSERT_TRUE(r1 && r2 && r3 && r4);
  EXPECT_EQ((*r1)["error"], bytes_text("create_links", "sourcePaths"));
  EXPECT_EQ((*r2)["error"], bytes_text("get_system_icon", "path"));
  // This text comes from the picture check, so the bytes were handed over as the picture instead
  // of being refused as arguments.
  EXPECT_EQ((*r3)["error"], "Clipboard image payload is not a valid PNG");
  // No key is looked up for this command, so the byte body goes unnoticed and the normal answer
  // comes back.
  EXPECT_EQ(r4->dump(), R"({"op":"response","id":4,"ok":true,"value":false})");
  client.close_input();
  EXPECT_EQ(client.wait(), 0);
}

TEST(CatalogueE2E, AnswersGivenWithoutOtherSubsystems) {
  HeadlessClient client(NOLVO_HEADLESS_BIN);
  struct Case { const char* cmd; Json payload; std::string expected; };
  // The cases run in order on one host. An id is registered, cancelled and cleared, and then one
  // that was never registered is cancelled; all answer null. Leaving out mountPoint gives the
  // missing-key error, not the "not supported" text, so decoding comes before the body.
  const Case cases[] = {
      {"register_extension_install_cancellation", {{"cancellationId", "a"}}, "<ok:null>"},
      {"cancel_extension_install_cancellation", {{"cancellationId", "a"}}, "<ok:null>"},
      {"clear_extension_install_cancellation", {{"cancellationId", "a"}}, "<ok:null>"},
      {"cancel_extension_install_cancellation", {{"cancellationId", "never"}}, "<ok:null>"},
      {"register_extension_install_cancellation", {{"cancellationId", 1}},
       "invalid args `cancellationId` for command `register_extension_install_cancellation`: invalid type: "
       "integer `1`, expected a string"},
      {"default_file_manager_available", Json::object(), "<ok:false>"},
      {"webview_compositing_disabled", Json::object(), "<ok:false>"},
      {"path_volume_is_case_sensitive", {{"path", "/no/such/folder"}}, "<ok:false>"},
      {"path_comparison_volume_roots", Json::object(), "<ok:[]>"},
      {"get_mountable_devices", Json::object(), "<ok:[]>"},
      {"mount_drive", {{"devicePath", "x"}}, "Mount not supported on Windows - drives are auto-mounted"},
      {"unmount_drive", {{"devicePath", "x"}, {"mountPoint", "/m"}},
       "Unmount not supported on Windows - use system tray eject"},
      {"unmount_drive", {{"devicePath", "x"}}, missing("unmount_drive", "mountPoint")},
      {"get_shell_context_menu", {{"filePath", "/nonexistent-nolvo/a"}},
       R"(<ok:{"success":false,"items":[],"error":"Path not found: /nonexistent-nolvo/a"}>)"},
  };
  for (const auto& c : cases) EXPECT_EQ(answer(client, c.cmd, c.payload), c.expected) << c.cmd;

  const std::string pdf = "configure_webview_hide_pdf_more_settings";
  // Without a window the call fails before its body, and the text has no "invalid args" frame
  // because a window is not a payload key.
  EXPECT_EQ(answer(client, pdf, Json::object(), std::nullopt), "current webview is not a WebviewWindow");
  EXPECT_EQ(answer(client, pdf, Json::object(), "main"), "<ok:null>");
  client.close_input();
  EXPECT_EQ(client.wait(), 0);
}

}  // namespace
}  // namespace nolvo::ipc
