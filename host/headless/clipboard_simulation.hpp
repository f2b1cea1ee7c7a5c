#pragma once
// The headless host's clipboard messages (see host/README.md): other programs changing or holding
// the in-process clipboard, and a dump of its content.

#include <optional>
#include <string>

#include "base/json.hpp"
#include "platform/clipboard.hpp"

namespace nolvo::host::headless {

// Runs one {"op":"clipboard",...} message on `clipboard`. Answers the line to write for a dump,
// or the complaint for a malformed message in `complaint`.
std::optional<OrderedJson> simulate_clipboard(const OrderedJson& message, platform::InProcessClipboard& clipboard,
                                              std::string& complaint);

}  // namespace nolvo::host::headless
