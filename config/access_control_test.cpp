/*
 * Exercises the access rules against the real built-in tables, with a pattern-matching table first
 * because labels, page addresses and scopes all rest on it. Each test builds its own tables, so
 * those that add grants, denials or gating do not affect the others. The opener test follows the
 * whole path from lookup through scopes_for to scope_allows.
 */
#include "config/access_control.hpp"

#include <gtest/gtest.h>

#include "config/internal/glob.hpp"

namespace nolvo::config {
namespace {

// Puts the same label on the window and the webview, so passing nullopt leaves the call with no
// label at all. The result holds views, so the strings passed in must outlive it.
CallSite site(std::string_view command, std::optional<std::string_view> window = "main", std::string_view origin = {}) {
  return CallSite{command, window, window, origin};
}

// An empty result means the call was admitted, which is why the tests below compare with "" in
// both directions.
std::string refusal(const AccessTables& t, const CallSite& call) {
  auto r = check_call(t, call);
  return r ? std::string() : r.error().message;
}

TEST(Glob, Cases) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  };
  // The rows fix that a star may match nothing and may cross a slash, that "?" takes exactly one
  // character, and that the whole text must match. In "aXbYbZc" the second star has to run over
  // the later "b" to reach the final "c".
  const Case cases[] = {
      {"main", "main", true},          {"main", "main2", false},       {"mailto:*", "mailto:a@b.c", true},
      {"mailto:*", "mailto:", true},   {"https://*", "https://a/b?c", true}, {"https://*", "http://a", false},
      {"**", "/etc/passwd", true},     {"**", "", true},               {"a?c", "abc", true},
      {"a?c", "ac", false},            {"*.js", "x/y.js", true},       {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYbZ", false},      {"", "", true},                 {"", "x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(glob_match(c.pattern, c.text), c.match) << c.pattern << " " << c.text;
}

TEST(AccessTables, EveryGrantedCommandForTheThreeWindowsOnly) {
  AccessTables t = build_access_tables();
  // The size counts distinct names. A command listed twice under one service would leave it
  // unchanged but give that name two grants, which the size check in the loop catches.
  EXPECT_EQ(t.allowed.size(), 141u);
  EXPECT_TRUE(t.denied.empty());
  EXPECT_FALSE(t.gate_own_commands);
  for (const auto& [name, grants] : t.allowed) {
    ASSERT_EQ(grants.size(), 1u) << name;
    EXPECT_TRUE(name.starts_with("plugin:")) << name;
    for (const char* label : {"main", "print-view", "quick-view"}) {
      EXPECT_EQ(lookup(t, site(name, label)).size(), 1u) << name << " " << label;
    }
    // The three ways to miss a grant: a label outside the list, no label, and a remote page with a
    // granted label.
    EXPECT_TRUE(lookup(t, site(name, "settings")).empty()) << name;
    EXPECT_TRUE(lookup(t, site(name, std::nullopt)).empty()) << name;
    EXPECT_TRUE(lookup(t, site(name, "main", "https://example.org/")).empty()) << name;
  }
}

TEST(AccessTables, ServiceCommandsRefusedOrAdmitted) {
  AccessTables t = build_access_tables();
  // The last two names have no bar or nothing after the prefix. They still count as service
  // commands, so they are refused and do not pass as own commands.
  for (const char* name : {"plugin:dialog|message", "plugin:os|platform", "plugin:os|arch", "plugin:log|log",
                           "plugin:opener|reveal_item_in_dir", "plugin:global-shortcut|register_all",
                           "plugin:clipboard-manager|write_html", "plugin:clipboard-manager|clear",
                           "plugin:window|set_position", "plugin:window", "plugin:"}) {
    for (const char* label : {"main", "quick-view", "print-view"}) {
      EXPECT_EQ(refusal(t, site(name, label)), std::string("Command ") + name + " not allowed by ACL") << label;
    }
  }
  for (const char* name : {"plugin:dialog|open", "plugin:dialog|save", "plugin:window|set_size",
                           "plugin:webview|create_webview_window", "plugin:app|shell_version"}) {
    EXPECT_EQ(refusal(t, site(name, "quick-view")), "") << name;
  }
}

TEST(AccessTables, OwnCommandsPassFromLocalPagesOnly) {
  AccessTables t = build_access_tables();
  auto local = check_call(t, site("read_dir", "some-new-window"));
  ASSERT_TRUE(local);
  EXPECT_TRUE(local->empty());
  // Being admitted does not mean the command exists: an own name from a local page passes
  // unlooked-up, even without a label.
  EXPECT_TRUE(check_call(t, site("no_such_command", std::nullopt)));
  EXPECT_EQ(refusal(t, site("read_dir", "main", "https://example.org/page")), "Command read_dir not allowed by ACL");

  // With the own commands gated, a name outside the table is refused even locally.
  t.gate_own_commands = true;
  // The default label "main" does not help here, since the table has no entry for "read_dir".
  EXPECT_EQ(refusal(t, site("read_dir")), "Command read_dir not allowed by ACL");
}

TEST(AccessTables, DeniedEntriesOverrideAndRemoteGrantsMatchTheirPattern) {
  AccessTables t = build_access_tables();
  // Being remote, this grant covers only pages that match its pattern; the page on the other host
  // has the same label and command and is still refused.
  t.allowed["read_dir"].push_back(CommandGrant{GrantOrigin{false, "https://trusted.example/*"}, {"main"}, {}, {}});
  EXPECT_EQ(refusal(t, site("read_dir", "main", "https://trusted.example/x")), "");
  EXPECT_NE(refusal(t, site("read_dir", "main", "https://other.example/x")), "");
  // The denial names "main" alone, so the built-in grant for the same command keeps working for
  // "quick-view".
  t.denied["plugin:window|close"].push_back(CommandGrant{GrantOrigin{}, {"main"}, {}, {}});
  EXPECT_NE(refusal(t, site("plugin:window|close", "main")), "");
  EXPECT_EQ(refusal(t, site("plugin:window|close", "quick-view")), "");
}

TEST(OpenerScopes, UrlsAndPaths) {
  AccessTables t = build_access_tables();
  auto url_grants = lookup(t, site("plugin:opener|open_url"));
  ScopeRecord url_scope = scopes_for(t, "opener", url_grants);
  // Two entries come from the scope of open_url and four from the opener service.
  EXPECT_EQ(url_scope.allow.size(), 6u);
  // "ms-settings:display" passes only through the command's own scope; the mail, telephone and
  // plain http forms pass through the service's.
  for (const char* ok : {"mailto:a@b.c", "tel:+123", "http://x.org/", "https://x.org/a", "ms-settings:display",
                         "https://github.com/nolvo/releases"}) {
    EXPECT_TRUE(scope_allows(url_scope, "url", ok)) << ok;
  }
  // "MAILTO:" fails because matching is case-sensitive, and "/etc/passwd" because the path pattern
  // "**" belongs to open_path and is not in this scope.
  for (const char* refused : {"file:///etc/passwd", "javascript:alert(1)", "ftp://x", "MAILTO:a@b.c", "/etc/passwd"}) {
    EXPECT_FALSE(scope_allows(url_scope, "url", refused)) << refused;
  }
  ScopeRecord path_scope = scopes_for(t, "opener", lookup(t, site("plugin:opener|open_path")));
  EXPECT_TRUE(scope_allows(path_scope, "path", "/etc/passwd"));
  EXPECT_TRUE(scope_allows(path_scope, "path", "C:\\Users\\a b"));
  // The pattern "**" would match this text, but it is stored under "path", and the service's "url"
  // entries do not cover "file:".
  EXPECT_FALSE(scope_allows(path_scope, "url", "file:///etc/passwd"));

  // The allow entry "**" still matches "/etc/passwd"; the refusal shows that the deny list wins.
  path_scope.deny.push_back(OrderedJson{{"path", "/etc/*"}});
  EXPECT_FALSE(scope_allows(path_scope, "path", "/etc/passwd"));
  EXPECT_TRUE(scope_allows(path_scope, "path", "/home/a"));
}

TEST(ServiceNames, Split) {
  auto s = split_service_command("plugin:opener|open_url");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->service, "opener");
  EXPECT_EQ(s->command, "open_url");
  EXPECT_FALSE(split_service_command("read_dir"));
}

}  // namespace
}  // namespace nolvo::config
