// opener: URLs and files in other programs, within the opener's scopes.

#include <array>

#include "host/core/services/internal/tables.hpp"
#include "platform/opener.hpp"

namespace nolvo::host::services {
namespace opener_service {

// The target must pass the scopes; no scope entry names a program, so a call that names one
// ("with") is refused whatever its target.
IpcReply open(const Call& call, bool url) {
  Args args(call);
  std::string_view key = url ? "url" : "path";
  auto target = args.text(key);
  auto with = args.optional_text("with");
  config::ScopeRecord scope = config::scopes_for(call.tables, "opener", call.grants);
  if (with || !config::scope_allows(scope, key, target)) {
    std::string text = "Not allowed to open " + std::string(key) + " " + target;
    if (with) text += " with " + *with;
    return fail(std::move(text));
  }
  platform::Opener& opener = platform::system_opener();
  return answer(url ? opener.open_url(target) : opener.open_path(target));
}

IpcReply open_url(const Call& call) { return open(call, true); }
IpcReply open_path(const Call& call) { return open(call, false); }

constexpr std::array kCommands{Command{"open_path", open_path}, Command{"open_url", open_url}};

}  // namespace opener_service

std::span<const Command> opener_commands() { return opener_service::kCommands; }

}  // namespace nolvo::host::services
