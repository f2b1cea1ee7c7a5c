/*
 * Pins the exact JSON text of the reply records. Each record is turned into an ordered_json and
 * its dump is compared as a string, so a moved, renamed or dropped key fails as surely as a wrong
 * value. The launch test also covers the text of the error codes.
 */
#include "src/terminals/internal/records.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace nolvo::terminals {
namespace {

using Ordered = nlohmann::ordered_json;

TEST(TerminalRecords, KeysInOrder) {
  EXPECT_EQ(Ordered(TerminalInfo{"wt-profile:Ubuntu", "Ubuntu"}).dump(),
            R"({"id":"wt-profile:Ubuntu","name":"Ubuntu","icon":null,"isDefault":false})");
  // The braces fill success, terminals and error by position, so a member added before `error`
  // would shift these values.
  EXPECT_EQ(Ordered(TerminalListResult{true, {{"cmd", "Command Prompt"}}, std::nullopt}).dump(),
            R"({"success":true,"terminals":[{"id":"cmd","name":"Command Prompt","icon":null,"isDefault":false}],)"
            R"("error":null})");
  EXPECT_EQ(Ordered(TerminalListResult{false, {}, "Failed to detect terminals: x"}).dump(),
            R"({"success":false,"terminals":[],"error":"Failed to detect terminals: x"})");
}

TEST(TerminalRecords, LaunchResultLeavesOutAnAbsentCode) {
  EXPECT_EQ(Ordered(TerminalLaunchResult{}).dump(), R"({"success":true,"error":null,"allowFallback":false})");
  EXPECT_EQ(Ordered(TerminalLaunchResult{false, "C:\\Missing", false, TerminalErrorCode::kDirectoryNotFound}).dump(),
            R"({"success":false,"error":"C:\\Missing","allowFallback":false,"errorCode":"directory-not-found"})");
  // kDirectoryNotFound is missing here because its text is already checked in the JSON above.
  const std::pair<TerminalErrorCode, std::string_view> codes[] = {
      {TerminalErrorCode::kCommandInvalid, "command-invalid"},
      {TerminalErrorCode::kArgumentsInvalid, "arguments-invalid"},
      {TerminalErrorCode::kCommandNotFound, "command-not-found"},
      {TerminalErrorCode::kAdminCancelled, "admin-cancelled"},
      {TerminalErrorCode::kAdminUnavailable, "admin-unavailable"},
      {TerminalErrorCode::kOpenFailed, "open-failed"},
  };
  for (auto [code, text] : codes) EXPECT_EQ(error_code_text(code), text);
}

}  // namespace
}  // namespace nolvo::terminals
