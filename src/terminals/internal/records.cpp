/*
 * Turns the terminal records into the JSON objects the interface reads, and the error codes into
 * their fixed texts. nlohmann finds the to_json overloads by argument type, so the list result
 * converts its terminals through the TerminalInfo one. Ordered JSON keeps the keys in the order
 * written here.
 */
#include "src/terminals/internal/records.hpp"

#include <nlohmann/json.hpp>

namespace nolvo::terminals {

std::string_view error_code_text(TerminalErrorCode code) {
  switch (code) {
    case TerminalErrorCode::kDirectoryNotFound:
      return "directory-not-found";
    case TerminalErrorCode::kCommandInvalid:
      return "command-invalid";
    case TerminalErrorCode::kArgumentsInvalid:
      return "arguments-invalid";
    case TerminalErrorCode::kCommandNotFound:
      return "command-not-found";
    case TerminalErrorCode::kAdminCancelled:
      return "admin-cancelled";
    case TerminalErrorCode::kAdminUnavailable:
      return "admin-unavailable";
    case TerminalErrorCode::kOpenFailed:
      return "open-failed";
  }
  // Reached only by a value outside the enumerators listed above; the text is then empty.
  return {};
}

void to_json(nlohmann::ordered_json& j, const TerminalInfo& info) {
  // The icon is null and isDefault false for every terminal, whatever `info` holds.
  j = nlohmann::ordered_json{{"id", info.id}, {"name", info.name}, {"icon", nullptr}, {"isDefault", false}};
}

void to_json(nlohmann::ordered_json& j, const TerminalListResult& result) {
  j = nlohmann::ordered_json::object();
  j["success"] = result.success;
  j["terminals"] = result.terminals;
  // A missing error is written as null, so the key is present in each reply.
  j["error"] = result.error ? nlohmann::ordered_json(*result.error) : nlohmann::ordered_json(nullptr);
}

void to_json(nlohmann::ordered_json& j, const TerminalLaunchResult& result) {
  j = nlohmann::ordered_json::object();
  j["success"] = result.success;
  j["error"] = result.error ? nlohmann::ordered_json(*result.error) : nlohmann::ordered_json(nullptr);
  j["allowFallback"] = result.allow_fallback;
  // Unlike "error", this key is left out when there is no code.
  if (result.error_code) j["errorCode"] = error_code_text(*result.error_code);
}

}  // namespace nolvo::terminals
