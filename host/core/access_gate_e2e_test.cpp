// The access test of every IPC call, through the headless host.

#include <gtest/gtest.h>

#include <string>

#include "testing/headless_client.hpp"

namespace nolvo::host {
namespace {

using testing::HeadlessClient;
using Json = HeadlessClient::Json;

// Sends one invoke message and returns the response carrying its id, or a null value when there is
// none. An empty `origin` leaves the field out of the message, while a null `window` is sent as
// null.
Json call(HeadlessClient& client, const std::string& cmd, const Json& payload, const Json& window = "main",
          const std::string& origin = {}) {
  // Static, so ids keep rising across calls and tests and no response can be taken for that of an
  // earlier call.
  static int next_id = 1000;
  int id = next_id++;
  Json message = {{"op", "invoke"}, {"id", id}, {"cmd", cmd}, {"window", window}, {"payload", payload}};
  if (!origin.empty()) message["origin"] = origin;
  client.send(message);
  auto r = client.response(id);
  return r ? *r : Json();
}

// Reduces a response to one comparable string: the error text of a failed call, or "<ok: ...>"
// around the value of a successful one, so one table can expect both outcomes.
std::string error_of(const Json& response) {
  if (!response.is_object() || response.value("ok", true)) return "<ok: " + response.value("value", Json()).dump() + ">";
  return response["error"].get<std::string>();
}

TEST(AccessGate, RefusalsAndPassages) {
  HeadlessClient client(NOLVO_HEADLESS_BIN);
  struct Case {
    const char* cmd;
    Json payload;
    Json window;
    std::string origin;
    std::string error;
  };
  // The wording shows how far a call came: "not allowed by ACL" is the access test, "not found"
  // means no handler took it, and a missing key means it was admitted and its arguments were being
  // read. Pairs of cases isolate one input: "set_size" gets as far as its arguments from
  // "print-view" but is refused for "viewer-2", and the same mailto URL opens without an origin
  // but not with a remote one.
  const Case cases[] = {
      {"plugin:dialog|message", Json::object(), "main", "", "Command plugin:dialog|message not allowed by ACL"},
      {"plugin:os|platform", Json::object(), "quick-view", "", "Command plugin:os|platform not allowed by ACL"},
      {"plugin:window|set_position", Json::object(), "main", "", "Command plugin:window|set_position not allowed by ACL"},
      // A window opened at run time under another label reaches no shell service.
      {"plugin:window|set_size", Json::object(), "viewer-2", "", "Command plugin:window|set_size not allowed by ACL"},
      {"plugin:window|set_size", Json::object(), nullptr, "", "Command plugin:window|set_size not allowed by ACL"},
      {"read_dir", {{"path", "/"}}, "main", "https://example.org", "Command read_dir not allowed by ACL"},
      {"no_such_command_here", Json::object(), "main", "", "Command no_such_command_here not found"},
      {"no_such_command_here", Json::object(), "viewer-2", "", "Command no_such_command_here not found"},
      {"plugin:window|set_size", Json::object(), "print-view", "",
       "invalid args `width` for command `set_size`: command set_size missing required key width"},
      {"plugin:opener|open_url", {{"url", "file:///etc/passwd"}}, "main", "", "Not allowed to open url file:///etc/passwd"},
      {"plugin:opener|open_url", {{"url", "file:///etc/passwd"}, {"with", "firefox"}}, "quick-view", "",
       "Not allowed to open url file:///etc/passwd with firefox"},
      {"plugin:opener|open_url", {{"url", "mailto:a@b.c"}}, "main", "", "<ok: null>"},
      {"plugin:opener|open_url", {{"url", "ms-settings:display"}}, "quick-view", "", "<ok: null>"},
      {"plugin:opener|open_path", {{"path", "/etc/passwd"}}, "main", "", "<ok: null>"},
      {"plugin:opener|open_url", Json::object(), "main", "",
       "invalid args `url` for command `open_url`: command open_url missing required key url"},
      {"plugin:opener|open_url", {{"url", "mailto:a@b.c"}}, "main", "https://example.org",
       "Command plugin:opener|open_url not allowed by ACL"},
  };
  // One client serves the whole table, so a refusal must also leave the host able to answer the
  // next call.
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(call(client, c.cmd, c.payload, c.window, c.origin)), c.error) << c.cmd << " " << c.window;
  }
}

// Commands without the "plugin:" prefix do not depend on the window here: a label unknown to the
// configuration's services and a null one are both admitted, unlike "set_size" in the table above.
TEST(AccessGate, OwnCommandsFromLocalPagesReachTheRouter) {
  HeadlessClient client(NOLVO_HEADLESS_BIN);
  for (const Json& window : {Json("main"), Json("quick-view"), Json("viewer-2"), Json(nullptr)}) {
    Json r = call(client, "read_dir", {{"path", "/"}}, window);
    // A missing "ok" counts as failure here, the opposite of the default in error_of().
    EXPECT_TRUE(r.value("ok", false)) << r.dump();
  }
}

}  // namespace
}  // namespace nolvo::host
