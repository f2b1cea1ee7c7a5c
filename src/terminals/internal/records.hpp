#pragma once
// The terminal service's reply records, serialised with their keys in a fixed order.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace nolvo::terminals {

// Ids of Windows Terminal profiles: this prefix and the profile's name.
inline constexpr std::string_view kWtProfilePrefix = "wt-profile:";

// One terminal of the list. Icons come from the icon map, so `icon` is always null and
// `isDefault` always false.
struct TerminalInfo {
  std::string id;
  std::string name;
};

struct TerminalListResult {
  bool success = true;
  std::vector<TerminalInfo> terminals;
  std::optional<std::string> error;
};

enum class TerminalErrorCode {
  kDirectoryNotFound,
  kCommandInvalid,
  kArgumentsInvalid,
  kCommandNotFound,
  kAdminCancelled,
  kAdminUnavailable,
  kOpenFailed,
};

// "directory-not-found", "command-invalid", ...
std::string_view error_code_text(TerminalErrorCode code);

struct TerminalLaunchResult {
  bool success = true;
  std::optional<std::string> error;  // written as null when absent
  bool allow_fallback = false;
  std::optional<TerminalErrorCode> error_code;  // the key is left out when absent
};

// Terminal id to data URL; ids without an icon are absent.
using TerminalIconMap = std::map<std::string, std::string>;

// Keys in the order id, name, icon, isDefault.
void to_json(nlohmann::ordered_json& j, const TerminalInfo& info);
// success, terminals, error.
void to_json(nlohmann::ordered_json& j, const TerminalListResult& result);
// success, error, allowFallback and, only when there is a code, errorCode.
void to_json(nlohmann::ordered_json& j, const TerminalLaunchResult& result);

}  // namespace nolvo::terminals
