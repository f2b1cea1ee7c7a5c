// The router through the headless host: name matching, decoding texts, sync and async answers.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "testing/headless_client.hpp"

namespace nolvo::ipc {
namespace {

using testing::HeadlessClient;
using Json = HeadlessClient::Json;

// Returns the error text of a call. The two marks in angle brackets keep a timeout and an
// unexpected success apart from real errors, so a failed comparison shows which one happened.
std::string error_of(HeadlessClient& client, const std::string& cmd, const Json& payload) {
  int id = client.invoke(cmd, payload);
  auto r = client.response(id);
  if (!r) return "<no answer>";
  if ((*r)["ok"].get<bool>()) return "<ok>";
  return (*r)["error"].get<std::string>();
}

TEST(Router, NamesMatchExactly) {
  HeadlessClient client(NOLVO_HEADLESS_BIN);
  // Near misses: a letter short, another case, a trailing space, a dash for the underscore,
  // nothing at all, and a letter too many. The router hands each back unanswered, and the host
  // then reports it as not found.
  for (const char* name : {"read_di", "Read_dir", "read_dir ", "read-dir", "",
                           "set_system_clipboard_image_from_png_bytesX"}) {
    EXPECT_EQ(error_of(client, name, Json::object()), "Command " + std::string(name) + " not found");
  }
  // An exact name gets past the lookup and fails only in decoding, which gives a different text.
  EXPECT_EQ(error_of(client, "path_exists", Json::object()),
            "invalid args `path` for command `path_exists`: command path_exists missing required key path");
}

TEST(Router, SyncAndAsyncCommandsAnswer) {
  HeadlessClient client(NOLVO_HEADLESS_BIN);
  int id = client.invoke("get_platform_info", Json::object());
  auto r = client.response(id);
  ASSERT_TRUE(r.has_value());
  // The whole line is compared, so key order counts too. The id is 1 because this is the client's
  // first call.
  EXPECT_EQ(r->dump(), R"({"op":"response","id":1,"ok":true,"value":{"os":"windows","arch":"x64"}})");

  // Async decoding happens in the task and uses the same texts.
  EXPECT_EQ(error_of(client, "read_dir", Json::object()),
            "invalid args `path` for command `read_dir`: command read_dir missing required key path");

  int dirs = client.invoke("get_app_dirs", Json::object());
  auto d = client.response(dirs);
  ASSERT_TRUE(d.has_value());
  ASSERT_TRUE((*d)["ok"].get<bool>()) << d->dump();
  const auto& v = (*d)["value"];
  EXPECT_EQ(v["appDataDir"], v["portableRoot"]);
  EXPECT_EQ(v["appCacheDir"].get<std::string>(), v["portableRoot"].get<std::string>() + "/caches");
  EXPECT_TRUE(v["portableRoot"].get<std::string>().ends_with("/nolvo-file-manager-data"));
  // Closing the input asks the host to finish, and it must then exit with code 0.
  client.close_input();
  EXPECT_EQ(client.wait(), 0);
}

TEST(Router, BytesPayloadIsRefusedForJsonArguments) {
  HeadlessClient client(NOLVO_HEADLESS_BIN);
  // Written as a raw line because the payload is bytes instead of JSON arguments. The id is picked
  // by hand and must match the one waited for below.
  client.send_line(R"({"op":"invoke","id":5,"cmd":"path_exists","window":"main","bytes":"AAE="})");
  auto r = client.response(5);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ((*r)["error"], "invalid args `path` for command `path_exists`: command path_exists expected a value for "
                           "key path but the IPC call used a bytes payload");
  // A command without arguments answers normally.
  client.send_line(R"({"op":"invoke","id":6,"cmd":"get_platform_info","window":"main","bytes":"AAE="})");
  auto p = client.response(6);
  ASSERT_TRUE(p.has_value());
  EXPECT_TRUE((*p)["ok"].get<bool>());
}

TEST(Router, ManyAsyncCallsAreEachAnsweredOnce) {
  HeadlessClient client(NOLVO_HEADLESS_BIN);
  constexpr int kCalls = 200;
  // With no path each call fails in decoding inside its own task, which tests that the error route
  // answers as well.
  for (int i = 0; i < kCalls; ++i) client.invoke("read_dir", Json::object());
  // Closed before any answer is read, so the host has to finish the calls still under way before
  // it exits.
  client.close_input();
  // A multiset keeps duplicates, so a call answered twice would be seen; a set would hide it.
  std::multiset<int> ids;
  for (;;) {
    auto line = client.next();
    ASSERT_TRUE(line.has_value());
    // The exit line ends the stream. Until then each line must be a response, and a stream that
    // stops early fails the test.
    if ((*line)["op"] == "exit") break;
    ASSERT_EQ((*line)["op"], "response");
    ids.insert((*line)["id"].get<int>());
  }
  ASSERT_EQ(ids.size(), static_cast<size_t>(kCalls));
  // The ids run from 1 to 200, so the total and these counts together rule out lost, doubled and
  // foreign answers.
  for (int i = 1; i <= kCalls; ++i) EXPECT_EQ(ids.count(i), 1u) << i;
  EXPECT_EQ(client.wait(), 0);
}

}  // namespace
}  // namespace nolvo::ipc
