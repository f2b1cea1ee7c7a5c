// autostart: an XDG autostart entry ($XDG_CONFIG_HOME/autostart/{identifier}.desktop) that
// starts this executable with the registered arguments.

#include <array>
#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "host/core/app.hpp"
#include "host/core/builder.hpp"
#include "host/core/services/internal/tables.hpp"
#include "platform/env.hpp"
#include "src/file_operations/atomic_write.hpp"

namespace nolvo::host::services {
namespace autostart_service {

// The identifier becomes a file name, so "com.example.files" gives
// autostart/com.example.files.desktop under the config folder. An empty one, one with a slash or
// one with a leading dot is refused, which keeps the entry directly inside that folder and
// visible.
Result<std::string> entry_path(const Call& call) {
  auto config = platform::user_config_dir();
  if (!config) return fail("no home folder for the autostart entry");
  const std::string& id = call.app.context().config.identifier;
  if (id.empty() || id.find('/') != std::string::npos || id.starts_with(".")) return fail("invalid application identifier");
  return *config + "/autostart/" + id + ".desktop";
}

// A desktop-entry Exec argument: quoted, with the characters the desktop-entry format reserves escaped.
std::string exec_quote(std::string_view arg) {
  std::string out = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    // A percent sign starts a field code in an Exec line and is doubled to stand for itself: 50%
    // is written as "50%%".
    if (c == '%') out += '%';
    out += c;
  }
  return out + "\"";
}

// A desktop-entry value on one line.
std::string one_line(std::string_view text) {
  // A line break inside a value would start a new key in the entry, so each CR or LF becomes a
  // space.
  std::string out;
  for (char c : text) out += (c == '\n' || c == '\r') ? ' ' : c;
  return out;
}

// The entry is built afresh and written whole each time, so enabling again picks up a changed
// executable path or changed arguments.
IpcReply enable(const Call& call) {
  auto path = must(entry_path(call));
  auto exe = platform::current_executable_path();
  if (!exe) return fail("cannot find this executable");
  std::string exec = exec_quote(*exe);
  // The arguments are optional at each step: with no registered services, no autostart
  // registration or no "args" array, the entry starts the bare executable. Elements that are not
  // strings are skipped.
  if (auto services = call.app.state<RegisteredServices>()) {
    if (const ServiceRegistration* autostart = services->find(ServiceKind::kAutostart)) {
      if (auto args = autostart->settings.find("args"); args != autostart->settings.end() && args->is_array()) {
        for (const auto& arg : *args) {
          if (arg.is_string()) exec += " " + exec_quote(arg.get<std::string>());
        }
      }
    }
  }
  // exec_quote leaves line breaks alone, so the finished command also passes through one_line.
  std::string entry = "[Desktop Entry]\nType=Application\nName=" + one_line(call.app.context().config.product_name) +
                      "\nExec=" + one_line(exec) + "\nX-GNOME-Autostart-enabled=true\n";
  return answer(file_operations::write_file_atomically(path, entry));
}

IpcReply disable(const Call& call) {
  auto path = must(entry_path(call));
  // A missing entry (ENOENT) counts as success, so disabling twice works.
  if (std::remove(path.c_str()) != 0 && errno != ENOENT) return fail("cannot remove " + path);
  return OrderedJson(nullptr);
}

IpcReply is_enabled(const Call& call) {
  auto path = must(entry_path(call));
  std::error_code ec;
  // With the error_code overload a failed lookup gives false instead of throwing, so a missing
  // autostart folder reads as not enabled.
  return OrderedJson(std::filesystem::is_regular_file(path, ec));
}

constexpr std::array kCommands{
    Command{"disable", disable},
    Command{"enable", enable},
    Command{"is_enabled", is_enabled},
};

}  // namespace autostart_service

std::span<const Command> autostart_commands() { return autostart_service::kCommands; }

}  // namespace nolvo::host::services
