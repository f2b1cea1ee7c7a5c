// system-fonts: the installed font families.

#include <array>

#include "host/core/services/internal/tables.hpp"
#include "platform/system_fonts.hpp"

namespace nolvo::host::services {
namespace system_fonts_service {

// Asks the platform anew on each call, so nothing is cached here, and keeps the order in which the
// families came.
IpcReply get_system_fonts(const Call&) {
  auto families = platform::system_font_families();
  if (!families) return forward_error(families);
  OrderedJson out = OrderedJson::array();
  // The list belongs to this call, so its names can be moved out.
  for (auto& family : *families) out.push_back(std::move(family));
  return out;
}

constexpr std::array kCommands{Command{"get_system_fonts", get_system_fonts}};

}  // namespace system_fonts_service

std::span<const Command> system_fonts_commands() { return system_fonts_service::kCommands; }

}  // namespace nolvo::host::services
