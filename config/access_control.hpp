#pragma once
// Which window may call which shell-service command, from which page, and with which scopes.
// Constant tables built once at start-up; the shell's IPC bridge tests every call against them.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"

namespace nolvo::config {

// Local: a page the shell serves itself. Remote: a page matching `url_pattern`.
struct GrantOrigin {
  bool local = true;
  std::string url_pattern;

  friend bool operator==(const GrantOrigin&, const GrantOrigin&) = default;
};

struct CommandGrant {
  GrantOrigin origin;
  std::vector<std::string> windows;   // label patterns
  std::vector<std::string> webviews;  // label patterns
  std::optional<uint64_t> scope_id;   // key into AccessTables::command_scopes

  friend bool operator==(const CommandGrant&, const CommandGrant&) = default;
};

// Scope entries are objects with one key: "url" or "path", a glob pattern.
struct ScopeRecord {
  std::vector<OrderedJson> allow;
  std::vector<OrderedJson> deny;

  friend bool operator==(const ScopeRecord&, const ScopeRecord&) = default;
};

// Keyed by the full wire name ("plugin:window|set_size"), in byte order.
using CommandTable = std::map<std::string, std::vector<CommandGrant>, std::less<>>;

struct AccessTables {
  CommandTable allowed;
  CommandTable denied;
  std::map<uint64_t, ScopeRecord> command_scopes;
  std::map<std::string, ScopeRecord, std::less<>> service_scopes;
  bool gate_own_commands = false;  // own commands of local pages are never looked up

  friend bool operator==(const AccessTables&, const AccessTables&) = default;
};

// The web host of the code-hosting service that publishes the releases.
inline constexpr std::string_view kReleaseWebHost = "github.com";

// The built-in tables: the 141 service commands for "main", "quick-view" and "print-view",
// local pages only, and the opener's scopes.
AccessTables build_access_tables();

// One incoming call as the bridge sees it.
struct CallSite {
  std::string_view command;                // as sent
  std::optional<std::string_view> window;  // calling window's label
  std::optional<std::string_view> webview; // calling webview's label
  std::string_view origin;                 // page URL; empty for the shell's own pages
};

// The entries that admit `call`, in table order; empty when none does.
std::vector<const CommandGrant*> lookup(const AccessTables& tables, const CallSite& call);

// A service-form name split: "plugin:opener|open_url" gives {"opener", "open_url"}.
struct ServiceCommand {
  std::string_view service;
  std::string_view command;
};
std::optional<ServiceCommand> split_service_command(std::string_view name);

// The bridge's test. Admitted: the admitting entries (empty for an own command of a local
// page). Refused: "Command {} not allowed by ACL".
Result<std::vector<const CommandGrant*>> check_call(const AccessTables& tables, const CallSite& call);

// The scopes a service receives with an admitted call: the command scopes of `grants` and the
// service-wide scope of `service`, joined.
ScopeRecord scopes_for(const AccessTables& tables, std::string_view service,
                       std::span<const CommandGrant* const> grants);

// The opener's scope test: refused when a deny pattern matches, allowed when an allow pattern of
// `key` ("url" or "path") matches, refused otherwise.
bool scope_allows(const ScopeRecord& scope, std::string_view key, std::string_view target);

}  // namespace nolvo::config
