/*
 * Gives service kinds their fixed names and assembles an App from what start-up put into the
 * builder. The service list is copied into the store, so a later register_service() on the builder
 * does not reach an App already built.
 */
#include "host/core/builder.hpp"

namespace nolvo::host {

std::string_view service_name(ServiceKind kind) {
  switch (kind) {
    case ServiceKind::kSingleInstance: return "single-instance";
    case ServiceKind::kAutostart: return "autostart";
    case ServiceKind::kStore: return "store";
    case ServiceKind::kWindowState: return "window-state";
    case ServiceKind::kOpener: return "opener";
    case ServiceKind::kOsInfo: return "os";
    case ServiceKind::kDialog: return "dialog";
    case ServiceKind::kGlobalShortcut: return "global-shortcut";
    case ServiceKind::kSystemFonts: return "system-fonts";
    case ServiceKind::kDrag: return "drag";
    case ServiceKind::kClipboard: return "clipboard";
  }
  return "";
}

// Linear search in registration order, so the first of two registrations of one kind wins. The
// pointer leads into the vector and is valid only while that is unchanged.
const ServiceRegistration* RegisteredServices::find(ServiceKind kind) const {
  for (const auto& s : services) {
    if (s.kind == kind) return &s;
  }
  return nullptr;
}

std::shared_ptr<App> AppBuilder::build(config::AppContext context, Frontend& frontend) {
  auto app = std::make_shared<App>(std::move(context), handlers_, frontend);
  for (auto& [type, value] : state_) app->put_state(type, value);
  app->put_state(typeid(RegisteredServices), std::make_shared<RegisteredServices>(RegisteredServices{services_}));
  return app;
}

}  // namespace nolvo::host
