/*
 * Checks the helpers that need no desktop: GUID parsing and printing, the fixed verb buffer, the
 * scripted shell fixture, and the properties call when no session bus can be reached. The fixture
 * test takes one item through parse, menu, query and invoke in the order a caller would, and then
 * compares the number of recorded calls with the number made.
 */
#include "platform/shell_menus.hpp"

#include <gtest/gtest.h>

#include "platform/shell_fixture.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

namespace nolvo::platform {
namespace {

TEST(Clsid, HexDigitsInGuidOrder) {
  std::optional<Clsid> id = Clsid::from_hex("0123456789abcdefFEDCBA9876543210");
  ASSERT_TRUE(id);
  EXPECT_EQ(id->data1, 0x01234567u);
  EXPECT_EQ(id->data2, 0x89ABu);
  EXPECT_EQ(id->data3, 0xCDEFu);
  EXPECT_EQ(id->data4[0], 0xFE);
  EXPECT_EQ(id->data4[7], 0x10);
  EXPECT_EQ(id->text(), "{01234567-89AB-CDEF-FEDC-BA9876543210}");
  // One digit short, one too many, and 32 characters of which the last is not hexadecimal.
  EXPECT_FALSE(Clsid::from_hex("0123456789abcdefFEDCBA987654321"));
  EXPECT_FALSE(Clsid::from_hex("0123456789abcdefFEDCBA98765432100"));
  EXPECT_FALSE(Clsid::from_hex("0123456789abcdefFEDCBA987654321g"));
}

TEST(VerbBuffer, FillsAndTruncatesWithoutNul) {
  VerbBuffer open = verb_buffer("open");
  EXPECT_EQ(std::string(open.data()), "open");
  VerbBuffer full = verb_buffer(std::string(300, 'v'));
  // Of the 300 bytes only 256 fit, so the buffer is full of 'v' with no room for a NUL.
  EXPECT_EQ(std::count(full.begin(), full.end(), '\0'), 0);
}

TEST(ShellFixture, ScriptedMenuOutcomesAndLog) {
  testing::TempDir dir;
  std::string file = dir.path() + "/a.txt";
  testing::write_file(file, "x");
  std::string log = dir.path() + "/calls.jsonl";
  std::string json = R"({"log":")" + log + R"(","menus":{")" + file + R"(":[
      {"text":"&Open","id":1,"verb":"open","invoke":{"hresult":"0x80004005","text":"boom"}},
      {"text":"Sub","submenu":[{"text":"Deep","id":2,"verb":"deep"}]}]},
    "verbs":{"properties":"ok"}})";
  Result<std::shared_ptr<ShellFixture>> fixture = parse_shell_fixture(json);
  ASSERT_TRUE(fixture) << fixture.error().message;
  ComResult<ItemId> item = (*fixture)->parse(file);
  ASSERT_TRUE(item);
  ComResult<std::unique_ptr<ContextMenu>> menu = (*fixture)->context_menu(std::span(&*item, 1));
  ASSERT_TRUE(menu);
  ComResult<PopupMenu> popup = (*menu)->query(1, 0x7FFF);
  ASSERT_TRUE(popup);
  ASSERT_EQ(popup->positions.size(), 2u);
  EXPECT_EQ(popup->positions[0].text, u"&Open");
  ASSERT_TRUE(popup->positions[1].submenu);
  EXPECT_EQ(popup->positions[1].submenu->positions[0].id, 2u);
  // Identifiers began at 1, so offset 1 is identifier 2, the entry inside the submenu.
  EXPECT_EQ(std::string((*menu)->command_string(1)->data()), "deep");
  EXPECT_EQ((*menu)->invoke(0).error(), (ComError{0x80004005, "boom"}));
  EXPECT_TRUE((*menu)->invoke(1));
  EXPECT_FALSE((*menu)->invoke(5));
  EXPECT_TRUE((*menu)->invoke_verb("properties"));
  EXPECT_TRUE((*menu)->invoke_verb("DEEP"));
  // One parse, one menu, one query, one command string, three invokes by offset and two by verb
  // make nine; the failed ones count too.
  EXPECT_EQ((*fixture)->calls().size(), 9u);
  EXPECT_TRUE(testing::read_file(log).starts_with(R"({"call":"parse","path":")"));
  EXPECT_FALSE(parse_shell_fixture(R"({"commands":{"{123}":{}}})"));
}

TEST(ShowItemProperties, FailsWithTheBusMessageWithoutABus) {
  // The socket does not exist, so connecting fails and the error text comes from GIO.
  testing::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/nolvo-test-bus");
  ComResult<void> shown = show_item_properties(std::vector<std::string>{"/tmp"});
  ASSERT_FALSE(shown);
  EXPECT_EQ(shown.error().hresult, hresult::kFail);
  EXPECT_NE(shown.error().description.find("connect"), std::string::npos) << shown.error().description;
}

}  // namespace
}  // namespace nolvo::platform
