#include "host/core/builder.hpp"

namespace nolvo::host {

std::string_view service_name(ServiceKind kind) {
  switch (kind) {
    case ServiceKind::SingleInstance: return "single-instance";
    case ServiceKind::Autostart: return "autostart";
    case ServiceKind::Store: return "store";
    case ServiceKind::WindowState: return "window-state";
    case ServiceKind::Opener: return "opener";
    case ServiceKind::OsInfo: return "os";
    case ServiceKind::Dialog: return "dialog";
    case ServiceKind::GlobalShortcut: return "global-shortcut";
    case ServiceKind::SystemFonts: return "system-fonts";
    case ServiceKind::Drag: return "drag";
    case ServiceKind::Clipboard: return "clipboard";
  }
  return "";
}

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
