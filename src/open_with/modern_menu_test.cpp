/*
 * Checks the parsing and text helpers directly, and listing and invocation through a scripted
 * shell fixture with manifests written to a temporary folder. In the fixture class, script() has
 * to run before the other helpers, since it creates the fixture and the handler cache they use.
 * Listings are compared as whole JSON strings, which pins numbering, nulls and field order at
 * once.
 */
#include "src/open_with/modern_menu.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "base/json.hpp"
#include "platform/shell_fixture.hpp"
#include "testing/temp_dir.hpp"

namespace nolvo::open_with {
namespace {

// These plain forms are also the keys of the scripted commands; the fixture's call log gives the
// same CLSIDs back in braces.
constexpr std::string_view kA = "11111111-2222-3333-4444-555555555555";
constexpr std::string_view kB = "AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE";
constexpr std::string_view kStar = "99999999-8888-7777-6666-555555555555";
constexpr std::string_view kBackground = "12345678-1234-1234-1234-123456789ABC";

// Declares the desktop4 prefix and puts `body` inside FileExplorerContextMenus, so `body` needs to
// be well-formed and may use that prefix.
std::string manifest(std::string_view body) {
  return std::string(R"(<?xml version="1.0" encoding="utf-8"?>
<Package xmlns="http://schemas.microsoft.com/appx/manifest/foundation/windows10"
         xmlns:desktop4="http://schemas.microsoft.com/appx/manifest/desktop/windows10/4">
 <Applications><Application><Extensions><desktop4:Extension Category="windows.fileExplorerContextMenus">
  <desktop4:FileExplorerContextMenus>)") +
         std::string(body) + "</desktop4:FileExplorerContextMenus></desktop4:Extension></Extensions></Application>" +
         "</Applications></Package>";
}

// Both values go in unescaped, so they must not hold quotes or markup characters.
std::string verb(std::string_view type, std::string_view clsid) {
  return "<desktop4:ItemType Type=\"" + std::string(type) + "\"><desktop4:Verb Id=\"v\" Clsid=\"" + std::string(clsid) +
         "\"/></desktop4:ItemType>";
}

// Dereferences without a check, so it is only for text that parses.
platform::Clsid clsid(std::string_view text) { return *parse_handler_clsid(text); }

TEST(ModernMenu, ClsidForms) {
  std::string plain(kA);
  std::string bare;
  for (char c : plain) {
    if (c != '-') bare += c;
  }
  // Outer spaces, single or double braces and missing dashes all lead to the same CLSID.
  EXPECT_EQ(parse_handler_clsid(" {" + plain + "} "), parse_handler_clsid(plain));
  EXPECT_EQ(parse_handler_clsid("{{" + bare + "}}"), parse_handler_clsid(plain));
  ASSERT_TRUE(parse_handler_clsid(plain));
  EXPECT_EQ(parse_handler_clsid(plain)->text(), "{11111111-2222-3333-4444-555555555555}");
  // One digit short, 31, and below one too many, 33.
  EXPECT_FALSE(parse_handler_clsid(bare.substr(1)));
  EXPECT_FALSE(parse_handler_clsid(bare + "5"));
}

// The calls below share one vector, as the loader's calls do for the packages of a catalog.
TEST(ModernMenu, ManifestsGiveOneHandlerPerClsidWithTheUnionOfTypes) {
  std::string bare;
  for (char c : kA) {
    if (c != '-') bare += c;
  }
  std::vector<PackagedMenuHandler> handlers;
  // The two "*" verbs have 31 and 33 digits and are refused, so kA does not gain "*". The last
  // verb has no ItemType around it and gets "*" by default.
  add_manifest_handlers(manifest(verb(".txt", "{" + std::string(kA) + "}") + verb("Directory", kA) +
                                 verb("*", bare.substr(1)) + verb("*", bare + "0") +
                                 "<desktop4:Verb Id=\"x\" Clsid=\"" + std::string(kStar) + "\"/>"),
                        handlers);
  // " directory " equals the stored "Directory" once trimmed and lower-cased, so only ".md" is new
  // here.
  add_manifest_handlers(manifest(verb(" directory ", bare) + verb(".md", kA)), handlers);
  // Refused outright: a document type declaration, and a verb outside FileExplorerContextMenus.
  add_manifest_handlers("<!DOCTYPE Package>" + manifest(verb(".doc", kB)), handlers);
  add_manifest_handlers("<Package><Verb Clsid=\"" + std::string(kB) + "\"/></Package>", handlers);
  // kB occurs only in the two refused manifests; a third handler would mean that one of them got
  // through.
  ASSERT_EQ(handlers.size(), 2u);
  EXPECT_EQ(handlers[0], (PackagedMenuHandler{clsid(kA), {".txt", "Directory", ".md"}}));
  EXPECT_EQ(handlers[1], (PackagedMenuHandler{clsid(kStar), {"*"}}));
}

TEST(ModernMenu, CleanCommandTitle) {
  // "a&" covers a mark at the very end, where there is no next character to look at.
  for (auto [in, out] : std::vector<std::pair<std::string, std::string>>{
           {"&Edit here", "Edit here"}, {"Fish && Chips", "Fish & Chips"}, {"&", ""}, {"  \t", ""},
           {"a&", "a"}, {"&&&x", "&x"}}) {
    EXPECT_EQ(clean_command_title(in), out) << in;
  }
}

// Packages in a temporary folder, a file a.txt and a folder f.
class ModernMenuTest : public ::testing::Test {
 protected:
  // Writes one package folder per manifest and loads a fixture that knows them. It may run again
  // within a test: the files are overwritten and existing folders are kept.
  void script(const std::vector<std::string>& manifests, const std::string& commands) {
    file_ = dir_.path() + "/a.txt";
    folder_ = dir_.path() + "/f";
    testing::write_file(file_, "x");
    ::mkdir(folder_.c_str(), 0755);
    Json packages = Json::array();
    for (size_t i = 0; i < manifests.size(); ++i) {
      std::string package = dir_.path() + "/pkg" + std::to_string(i);
      ::mkdir(package.c_str(), 0755);
      testing::write_file(package + "/AppxManifest.xml", manifests[i]);
      packages.push_back({{"name", "P" + std::to_string(i)}, {"folder", package}});
    }
    // A package without a folder, which the loader has to pass over in each of these tests.
    packages.push_back({{"name", "NoFolder"}});
    std::string json = R"({"packages":)" + packages.dump() + R"(,"commands":)" + commands + "}";
    Result<std::shared_ptr<platform::ShellFixture>> fixture = platform::parse_shell_fixture(json);
    // A failed assertion leaves only this function, not the test that called it.
    ASSERT_TRUE(fixture) << fixture.error().message;
    fixture_ = *fixture;
    // A new cache is needed for each script, because the old one would keep the handlers it loaded
    // first.
    handlers_ = std::make_unique<PackagedHandlers>(*fixture_);
  }
  ShellEnv env() { return ShellEnv{fixture_->backend(), PathPolicy::Posix}; }
  std::string list(std::vector<std::string> paths) {
    return dump_compact(to_json(get_modern_context_menu(env(), *handlers_, paths)));
  }
  // Picks the invocations out of the fixture's call log, in order. A sub-command appears as its
  // parent's CLSID, a slash and its position.
  std::vector<std::string> invoked() {
    std::vector<std::string> out;
    for (const std::string& line : fixture_->calls()) {
      Json call = Json::parse(line);
      if (call["call"] == "invoke_command") out.push_back(call["command"]);
    }
    return out;
  }

  testing::TempDir dir_;
  std::string file_, folder_;
  // Declared before `handlers_`, which refers to it, so that it is released after it.
  std::shared_ptr<platform::ShellFixture> fixture_;
  std::unique_ptr<PackagedHandlers> handlers_;
};

TEST_F(ModernMenuTest, ListsHandlersThatApplyToEveryItem) {
  script({manifest(verb(".txt", kA) + verb("Directory", kA) + verb("*", kStar) +
                   verb("Directory\\Background", kBackground))},
         R"({")" + std::string(kA) + R"(":{"title":"&Edit here"},")" + std::string(kStar) + R"(":{"title":"Star"},")" +
             std::string(kBackground) + R"(":{"title":"Background"}})");
  // kA fits the file through ".txt" and the folder through "Directory". kStar fails on the folder,
  // since "*" stands for files only.
  EXPECT_EQ(list({file_, folder_}),
            R"({"success":true,"items":[{"id":1,"name":"Edit here","verb":null,"icon":null,"children":null}],"error":null})");
  // With the file alone kStar fits as well and becomes number 2; the background verb fits neither
  // selection.
  EXPECT_EQ(list({file_}),
            R"({"success":true,"items":[{"id":1,"name":"Edit here","verb":null,"icon":null,"children":null},)"
            R"({"id":2,"name":"Star","verb":null,"icon":null,"children":null}],"error":null})");
  EXPECT_EQ(list({}), R"({"success":false,"items":[],"error":"No paths provided"})");
  std::string missing = dir_.path() + "/missing.txt";
  // The longer raw-string delimiter is needed because the message itself contains a parenthesis
  // followed by a quote.
  EXPECT_EQ(list({missing}), R"({"success":false,"items":[],"error":"Failed to parse path ')" + missing +
                                 R"x(': The system cannot find the file specified. (0x80070002)"})x");
}

TEST_F(ModernMenuTest, TitlesSubCommandsAndInvocation) {
  std::string a(kA), b(kB), star(kStar);
  // Flags 1 announces sub-commands and state 2 hides a command. Of the five entries under kA only
  // positions 2 and 4 survive, and kStar's title cleans to nothing.
  script({manifest(verb(".txt", a)), manifest(verb(".TXT", b) + verb(".txt", star))},
         R"({")" + a + R"(":{"title":"Fish && Chips","flags":1,"sub_commands":[
                 {"title":"&Hidden","state":2},null,{"title":"Sub &one"},{"title":"&"},{"title":"Sub two"}]},
             ")" + b + R"(":{"title":"All hidden","flags":1,"sub_commands":[{"title":"h","state":2}]},
             ")" + star + R"(":{"title":"&"}})");
  // Children are numbered before the next handler, so "All hidden" gets 4, and its single hidden
  // child leaves `children` null.
  EXPECT_EQ(list({file_}),
            R"({"success":true,"items":[{"id":1,"name":"Fish & Chips","verb":null,"icon":null,"children":[)"
            R"({"id":2,"name":"Sub one","verb":null,"icon":null,"children":null},)"
            R"({"id":3,"name":"Sub two","verb":null,"icon":null,"children":null}]},)"
            R"({"id":4,"name":"All hidden","verb":null,"icon":null,"children":null}],"error":null})");

  std::vector<std::string> paths{file_};
  // Number 3 is "Sub two", which sits at position 4 of the unfiltered list, hence the "/4"
  // expected below.
  EXPECT_TRUE(invoke_explorer_command_item(env(), *handlers_, paths, 3).success);
  EXPECT_TRUE(invoke_explorer_command_item(env(), *handlers_, paths, 4).success);
  // A command with children can still be invoked itself.
  EXPECT_TRUE(invoke_explorer_command_item(env(), *handlers_, paths, 1).success);
  EXPECT_EQ(invoked(), (std::vector<std::string>{clsid(a).text() + "/4", clsid(b).text(), clsid(a).text()}));
  // The listing ends at 4, so 5 is the first unknown number.
  EXPECT_EQ(invoke_explorer_command_item(env(), *handlers_, paths, 5).error, "Command not found");
  EXPECT_EQ(invoke_explorer_command_item(env(), *handlers_, {}, 1).error, "No paths provided");
}

TEST_F(ModernMenuTest, OneClsidInTwoPackages) {
  std::string a(kA);
  // The second manifest is never closed and adds nothing, yet the third is still read and merged
  // into the handler from the first.
  script({manifest(verb("Directory", "{" + a + "}") + verb(".txt", a)), "<Package>broken",
          manifest(verb("directory", a) + verb("AllFileSystemObjects", a))},
         "{}");
  EXPECT_EQ(handlers_->get(),
            (std::vector<PackagedMenuHandler>{{clsid(a), {"Directory", ".txt", "AllFileSystemObjects"}}}));
  // The same address twice shows that the second call returns the kept list.
  EXPECT_EQ(&handlers_->get(), &handlers_->get());
}

TEST_F(ModernMenuTest, InvocationFailures) {
  std::string a(kA);
  script({manifest(verb(".txt", a))},
         R"({")" + a + R"(":{"title":"Go","invoke":{"hresult":"0x80004005","text":"broke"}}})");
  std::vector<std::string> paths{file_};
  EXPECT_EQ(invoke_explorer_command_item(env(), *handlers_, paths, 1).error, "Failed to invoke command: broke (0x80004005)");
  // A sub-command runs through its own object.
  std::string b(kB);
  // Replaces the fixture and the cache. "Top" is number 1 here and its child "Sub" number 2.
  script({manifest(verb(".txt", b))},
         R"({")" + b + R"(":{"title":"Top","flags":1,"sub_commands":[{"title":"Sub"}],"create":"ok"}})");
  EXPECT_TRUE(invoke_explorer_command_item(env(), *handlers_, paths, 2).success);
}

// The paths need not exist: a failed metadata lookup only affects is_dir, which is not compared.
TEST(SelectedItemFacts, Extensions) {
  for (auto [path, extension] : std::vector<std::pair<std::string, std::optional<std::string>>>{
           {"/d/a.TXT", ".txt"}, {"/d/.bashrc", std::nullopt}, {"/d/..", std::nullopt}, {"/d/noext", std::nullopt},
           {"/d/name.", "."}, {"/d/x.tar.gz", ".gz"}}) {
    EXPECT_EQ(selected_item_facts(PathPolicy::Posix, path).extension, extension) << path;
  }
}

}  // namespace
}  // namespace nolvo::open_with
