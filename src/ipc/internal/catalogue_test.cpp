/*
 * Checks the command table in two ways: against the text of the source file that builds it, and
 * against the rules that lookup and decoding rely on. Names and kinds scraped by source_list()
 * meet the same facts rendered by kind_of(), so the two maps can be compared whole. Later tests
 * run a few synchronous bodies through call(), without a host or router. Those bodies touch
 * process-wide state, the portable cell and the install cancellation registry, so their steps must
 * stay in order and leave that state as they found it.
 */
#include "src/ipc/internal/catalogue.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "src/app_identity.hpp"
#include "src/extensions/install_cancellation.hpp"

namespace nolvo::ipc {
namespace {

// The kind of every command as catalogue.cpp writes it: `sync("name"`, `async("name"` or
// `pool("name"` (run on the blocking pool), one entry per name.
std::map<std::string, std::string> source_list() {
  // Needs the source tree at run time. A file that cannot be opened gives empty text and so an
  // empty map, which the caller rejects before comparing anything.
  std::ifstream in(std::string(NOLVO_SOURCE_DIR) + "/src/ipc/internal/catalogue.cpp");
  std::stringstream text;
  text << in.rdbuf();
  std::string source = text.str();
  std::map<std::string, std::string> out;
  // The leading group wants the line start or a character other than a lowercase letter or
  // underscore, so `my_async("abc"` does not count while ` async("abc"` does. `\s*` also accepts a
  // name wrapped onto the next line. Group 1 is the kind, group 2 the name.
  static const std::regex entry(R"re((?:^|[^a-z_])(sync|async|pool)\(\s*"([a-z0-9_]+)")re");
  for (auto it = std::sregex_iterator(source.begin(), source.end(), entry); it != std::sregex_iterator(); ++it) {
    // A second emplace of the same name changes nothing and returns false, so the first kind stays
    // in the map and the repeat is reported.
    EXPECT_TRUE(out.emplace((*it)[2], (*it)[1]).second) << (*it)[2] << " is listed twice";
  }
  return out;
}

std::string kind_of(const CommandEntry& e) {
  switch (e.kind) {
    case CommandKind::kSync: return "sync";
    case CommandKind::kBlocking: return "pool";
    case CommandKind::kAsync: return "async";
  }
  // Reached only by a value outside the enumerators above. No scraped kind is "?", so the map
  // comparison would then fail.
  return "?";
}

TEST(Catalogue, MatchesItsSourceListSortedAndFindable) {
  std::map<std::string, std::string> listed = source_list();
  ASSERT_FALSE(listed.empty());
  auto entries = catalogue();
  std::map<std::string, std::string> built;
  for (size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    built.emplace(std::string(e.name), kind_of(e));
    if (i > 0) {
      // Strictly less, so two entries with one name fail here as well as unsorted ones.
      EXPECT_LT(entries[i - 1].name, e.name);
    }
    // Compares addresses: the lookup must hand out the element of this same table, not a copy of
    // it.
    EXPECT_EQ(find_command(e.name), &e) << e.name;
    if (e.kind != CommandKind::kBlocking) {
      EXPECT_EQ(e.pool_failure, "{}") << e.name;
    }
    // Exactly the body its kind runs.
    if (e.kind == CommandKind::kAsync) {
      EXPECT_EQ(e.sync, nullptr) << e.name;
      EXPECT_NE(e.async, nullptr) << e.name;
    } else {
      EXPECT_EQ(e.async, nullptr) << e.name;
      EXPECT_NE(e.sync, nullptr) << e.name;
    }
  }
  // Equal maps mean no entry is written but not built, none is built but not written, and no kind
  // differs.
  EXPECT_EQ(built, listed);
  // Near misses around one name: a prefix, another case, a trailing space, another separator,
  // nothing at all and one letter too many. A lookup that trims, folds case or accepts prefixes
  // fails here.
  for (const char* name : {"read_di", "Read_dir", "read_dir ", "read-dir", "", "read_dirs"}) {
    EXPECT_EQ(find_command(name), nullptr) << name;
  }
}

TEST(Catalogue, CommandsAnsweredOffTheLoopWithoutArguments) {
  std::set<std::string_view> none;
  for (const auto& e : catalogue()) {
    // takes_arguments() counts injected keys too, so a command that lists only "+app" is not
    // collected.
    if (e.kind != CommandKind::kSync && !e.takes_arguments()) none.insert(e.name);
  }
  const std::set<std::string_view> expected = {
      "clear_system_clipboard_files", "get_available_terminals", "get_clipboard_source_context",
      "get_system_drives", "get_terminal_icons", "read_system_clipboard_change_token",
      "read_system_clipboard_files", "read_system_clipboard_image_info",
      "read_system_clipboard_image_png_bytes", "read_system_clipboard_text",
      "save_system_clipboard_image_to_temp", "simulate_paste_shortcut", "stop_lan_share"};
  EXPECT_EQ(none, expected);
}

TEST(Catalogue, ArgumentSpecsAreComplete) {
  for (const auto& e : catalogue()) {
    std::set<std::string_view> keys;
    for (const auto& a : e.args) {
      EXPECT_TRUE(keys.insert(a.key).second) << e.name << " repeats " << a.key;
      // The check runs both ways: a record kind must point to its record, and other kinds must
      // leave the pointer null.
      bool record_kind = a.kind == ArgKind::kRecord || a.kind == ArgKind::kOptRecord || a.kind == ArgKind::kRecords ||
                         a.kind == ArgKind::kOptRecords;
      EXPECT_EQ(record_kind, a.record != nullptr) << e.name << " " << a.key;
      bool variant_kind = a.kind == ArgKind::kVariant || a.kind == ArgKind::kOptVariant;
      EXPECT_EQ(variant_kind, !a.variants.empty()) << e.name << " " << a.key;
      if (a.key.starts_with('+')) {
        EXPECT_EQ(a.kind, ArgKind::kAny) << e.name;
      }
    }
  }
  // The calling window and the storage state are each asked for by one command.
  const auto has = [](const CommandEntry& e, std::string_view key) {
    return std::any_of(e.args.begin(), e.args.end(), [&](const ArgSpec& a) { return a.key == key; });
  };
  int window = 0, state = 0;
  for (const auto& e : catalogue()) {
    // Adds a bool, so this counts commands that ask for the key, not characters or arguments.
    window += has(e, kInjectWindow);
    state += has(e, kInjectState);
  }
  EXPECT_EQ(window, 1);
  EXPECT_EQ(state, 1);
  EXPECT_TRUE(has(*find_command("configure_webview_hide_pdf_more_settings"), kInjectWindow));
  EXPECT_TRUE(has(*find_command("get_startup_storage_bootstrap"), kInjectState));
}

TEST(Catalogue, DecodingOrderOfSampleCommands) {
  const auto keys = [](std::string_view name) {
    // Joins the keys in table order with a comma after each one, hence the trailing comma in the
    // expected texts. The injected key has no fixed place: it comes last for get_dir_sizes_batch
    // and first for set_default_file_manager.
    std::string out;
    for (const auto& a : find_command(name)->args) out += std::string(a.key) + ",";
    return out;
  };
  EXPECT_EQ(keys("get_system_icon"), "path,isDir,extension,size,");
  EXPECT_EQ(keys("copy_items"), "sourcePaths,destinationPath,conflictResolution,perPathResolutions,");
  EXPECT_EQ(keys("extension_http_request"), "extensionId,url,method,headers,body,timeoutMs,callerExtensionId,+app,");
  EXPECT_EQ(keys("get_dir_sizes_batch"), "paths,timeoutMs,useCache,requirePin,+app,");
  EXPECT_EQ(keys("set_default_file_manager"), "+app,enabled,");
  EXPECT_EQ(keys("update_tray_shortcut"), "+app,shortcut,");
  EXPECT_EQ(find_command("invoke_shell_context_menu_item")->args[1].kind, ArgKind::kU32);
  // Index 3 is `size`, the fourth key of get_system_icon in the list checked above.
  EXPECT_EQ(find_command("get_system_icon")->args[3].kind, ArgKind::kOptU16);
}

// Runs the body of `command` on `payload` as its wrapper would.
host::IpcReply call(std::string_view command, const char* payload) {
  host::IpcMessage m;
  m.command = std::string(command);
  m.window = "main";
  m.body = OrderedJson::parse(payload);
  // The app handle is default-constructed and belongs to no running host, so this helper suits
  // bodies that do not need the app.
  Args args(host::AppHandle(), std::move(m));
  const CommandEntry* entry = find_command(command);
  try {
    // Only for kSync and kBlocking entries: an asynchronous one has a null `sync`. A blocking body
    // would run right here on the test's thread.
    return entry->sync(args);
  } catch (const DecodeFailure& f) {
    // A decoding error arrives as an exception; turning it into a failed reply lets tests compare
    // its text.
    return fail(f.text);
  }
}

TEST(Catalogue, DefaultFileManagerAvailableOnlyWhenInstalled) {
  // The cell outlives a single test, so it is emptied before the first answer and again at the
  // end.
  nolvo::detail::reset_portable_cell_for_tests();
  ASSERT_FALSE(is_packaged_install());
  EXPECT_EQ(call("default_file_manager_available", "{}"), OrderedJson(true));
  // Filling the cell is the only change between the two calls, so it alone turns the answer from
  // true to false.
  set_portable_cell({"/tmp/nolvo-file-manager-data", "/tmp"});
  EXPECT_EQ(call("default_file_manager_available", "{}"), OrderedJson(false));
  nolvo::detail::reset_portable_cell_for_tests();
}

TEST(Catalogue, InstallCancellationCommandsReachTheRegistry) {
  EXPECT_EQ(call("register_extension_install_cancellation", R"({"cancellationId":"ipc-test"})"), OrderedJson(nullptr));
  auto flag = extensions::find_install_cancellation("ipc-test");
  ASSERT_NE(flag, nullptr);
  EXPECT_EQ(call("cancel_extension_install_cancellation", R"({"cancellationId":"ipc-test"})"), OrderedJson(nullptr));
  // The flag was fetched before the cancel call, so cancelling must set the shared flag in place;
  // swapping in a new one would go unseen by an install already holding it.
  EXPECT_TRUE(flag->load());
  EXPECT_EQ(call("clear_extension_install_cancellation", R"({"cancellationId":"ipc-test"})"), OrderedJson(nullptr));
  EXPECT_EQ(extensions::find_install_cancellation("ipc-test"), nullptr);
  // The key differs from cancellationId only in the case of one letter, and it counts as missing.
  auto missing = call("clear_extension_install_cancellation", R"({"cancellationid":"ipc-test"})");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message,
            "invalid args `cancellationId` for command `clear_extension_install_cancellation`: command "
            "clear_extension_install_cancellation missing required key cancellationId");
}

// The router looks up only names within these bounds, so a command shorter or longer than every
// other one must move them.
TEST(Catalogue, NameBoundsCoverEveryCommand) {
  // Starting values that any real name replaces. The table is sorted by name, not by length, so
  // both bounds need a full scan.
  size_t shortest = SIZE_MAX, longest = 0;
  for (const auto& e : catalogue()) {
    shortest = std::min(shortest, e.name.size());
    longest = std::max(longest, e.name.size());
  }
  EXPECT_EQ(shortest_command_name(), shortest);
  EXPECT_EQ(longest_command_name(), longest);
}

}  // namespace
}  // namespace nolvo::ipc
