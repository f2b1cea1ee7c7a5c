/*
 * Runs the menu code against a scripted shell that records the calls made to it. Each test calls
 * script() first, which writes a real file and parses a JSON description of its menu and of the
 * other shell answers. Assertions then look at two sides: the result the caller sees, and the
 * recorded calls, which show which routes were taken and that rejected requests never got as far
 * as the shell.
 */
#include "src/open_with/context_menu.hpp"

#include <gtest/gtest.h>

#include "base/json.hpp"
#include "platform/shell_fixture.hpp"
#include "testing/temp_dir.hpp"

namespace nolvo::open_with {
namespace {

using platform::ShellFixture;

// A temporary folder with a.txt and a scripted shell whose menu of a.txt is `entries`.
class ContextMenuTest : public ::testing::Test {
 protected:
  // `rest` is pasted in after the menus object, so when given it must start with a comma.
  void script(const std::string& entries, const std::string& rest = "") {
    file_ = dir_.path() + "/a.txt";
    testing::write_file(file_, "x");
    // The path goes into the JSON without escaping, so it must hold no quotes or backslashes.
    std::string json = R"({"menus":{")" + file_ + R"(":)" + entries + "}" + rest + "}";
    Result<std::shared_ptr<ShellFixture>> fixture = platform::parse_shell_fixture(json);
    // A failed assertion leaves only this helper, not the test that called it, and fixture_ is
    // then not set.
    ASSERT_TRUE(fixture) << fixture.error().message;
    fixture_ = *fixture;
  }
  // Dereferences fixture_, so it is valid only after script() has succeeded.
  ShellEnv env() { return ShellEnv{fixture_->backend(), PathPolicy::Posix}; }
  // The calls of the log with this name.
  std::vector<Json> calls(std::string_view name) {
    std::vector<Json> out;
    for (const std::string& line : fixture_->calls()) {
      Json call = Json::parse(line);
      if (call["call"] == name) out.push_back(call);
    }
    return out;
  }

  testing::TempDir dir_;
  std::string file_;
  std::shared_ptr<ShellFixture> fixture_;
};

// Of the ten entries at the top level three remain. Identifiers 4 to 6 go by verb in mixed case, 7
// and 8 by text, and 3 for its empty text. "Nothing left" goes because its "Cut" is hidden and its
// "&" becomes empty.
TEST_F(ContextMenuTest, ListsEntriesWithoutMnemonicsAndHiddenVerbs) {
  script(R"([
    {"text":"&Open with","id":1,"verb":"openwith"},
    {"text":"R&&D","id":2},
    {"text":"","id":3,"verb":"sep"},
    {"text":"Remove","id":4,"verb":"Delete"},
    {"text":"Remove all","id":5,"verb":"DELETE"},
    {"text":"Pin","id":6,"verb":"PinToStartScreen"},
    {"text":"PIN TO QUICK ACCESS","id":7,"verb":"pinhome"},
    {"text":"Unpin from Quick access","id":8},
    {"text":"Nothing left","submenu":[{"text":"Cut","id":9,"verb":"cut"},{"text":"&","id":10}]},
    {"text":"&Send to","bitmap":{"width":1,"height":1,"bgra":[0,0,255,255]},
     "submenu":[{"text":"Mail","id":11,"verb":"mail"}]}
  ])");
  ContextMenuResult result = build_shell_context_menu(env(), file_);
  ASSERT_TRUE(result.success) << result.error.value_or("");
  // The exact text also fixes the key order and the explicit nulls. The icon is taken from the
  // result itself, and only its prefix is checked below.
  EXPECT_EQ(dump_compact(to_json(result)),
            R"({"success":true,"items":[)"
            R"({"id":1,"name":"Open with","verb":"openwith","icon":null,"children":null},)"
            R"({"id":2,"name":"RD","verb":null,"icon":null,"children":null},)"
            R"({"id":0,"name":"Send to","verb":null,"icon":")" +
                *result.items[2].icon + R"(","children":[{"id":11,"name":"Mail","verb":"mail","icon":null,"children":null}]}],)"
            R"("error":null})");
  EXPECT_TRUE(result.items[2].icon->starts_with("data:image/png;base64,"));
}

TEST_F(ContextMenuTest, MissingPathMakesNoShellObject) {
  script("[]");
  std::string missing = dir_.path() + "/missing.txt";
  EXPECT_EQ(dump_compact(to_json(build_shell_context_menu(env(), missing))),
            R"({"success":false,"items":[],"error":"Path not found: )" + missing + R"("})");
  // An empty log shows that the existence check comes before any recorded shell call, for listing
  // and invoking alike.
  EXPECT_TRUE(fixture_->calls().empty());
  EXPECT_EQ(invoke_shell_menu_command(env(), missing, 1, "open").error, "Path not found: " + missing);
  EXPECT_TRUE(fixture_->calls().empty());
}

TEST_F(ContextMenuTest, QueryFailureHasNoCause) {
  // The scripted cause "no" must not appear in the message, as the query step reports a fixed
  // text.
  script("[]", R"(,"query":{"hresult":"0x80004005","text":"no"})");
  EXPECT_EQ(build_shell_context_menu(env(), file_).error, "Failed to query context menu");
}

TEST_F(ContextMenuTest, InvokeRoutes) {
  script(R"([{"text":"Open","id":1,"verb":"open","invoke":{"hresult":"0x80004005","text":"handler broke"}},
             {"text":"Edit","id":2,"verb":"edit"}])",
         R"(,"shell_execute":"ok","properties":"ok")");
  // By identifier.
  EXPECT_TRUE(invoke_shell_menu_command(env(), file_, 2, std::nullopt).success);
  ASSERT_EQ(calls("invoke").size(), 1u);
  // Identifier 2 reaches the handler as offset 1.
  EXPECT_EQ(calls("invoke")[0]["offset"], 1);

  // No identifier and no verb.
  EXPECT_EQ(invoke_shell_menu_command(env(), file_, 0, std::nullopt).error,
            "Failed to invoke command: Invalid command id (0x80070057)");
  // An identifier beyond the integer-resource range never reaches the handler.
  EXPECT_EQ(invoke_shell_menu_command(env(), file_, 70000, std::nullopt).error,
            "Failed to invoke command: Invalid command id (0x80070057)");
  // The count is still 1, so neither identifier 0 without a verb nor 70000 was passed to the
  // handler.
  EXPECT_EQ(calls("invoke").size(), 1u);

  // Menu and verb attempts fail; "open" still runs through ShellExecuteEx.
  EXPECT_TRUE(invoke_shell_menu_command(env(), file_, 1, "open").success);
  // The scripted failure of "open" holds for the identifier and for the verb, which leaves the
  // third route to succeed.
  ASSERT_EQ(calls("shell_execute").size(), 1u);
  EXPECT_EQ(calls("shell_execute")[0]["verb"], "open");
  EXPECT_EQ(calls("shell_execute")[0]["file"], file_);

  // "properties" with identifier 0 takes the properties route.
  EXPECT_TRUE(invoke_shell_menu_command(env(), file_, 0, "properties").success);
  // The menu has no entry with this verb, so the first attempt fails and the properties window is
  // opened instead.
  ASSERT_EQ(calls("show_properties").size(), 1u);
}

TEST_F(ContextMenuTest, EveryAttemptFailing) {
  script(R"([{"text":"Open","id":1,"verb":"open","invoke":{"hresult":"0x80004005","text":"handler broke"}}])",
         R"(,"shell_execute":{"hresult":"0x80004001","text":"Not implemented"})");
  // Identifier and verb lead to the same scripted entry, so its cause appears twice before that of
  // the fallback.
  EXPECT_EQ(invoke_shell_menu_command(env(), file_, 1, "open").error,
            "Failed to invoke command: handler broke (0x80004005); verb invoke failed: handler broke (0x80004005); "
            "fallback failed: Failed to invoke shell verb 'open': Not implemented (0x80004001)");
  // With no verb the message stops after the first cause, although the entry does have one.
  EXPECT_EQ(invoke_shell_menu_command(env(), file_, 1, std::nullopt).error,
            "Failed to invoke command: handler broke (0x80004005)");
}

}  // namespace
}  // namespace nolvo::open_with
