#pragma once
// What start-up hands to a host: the services to register, in order, the handlers and the
// initial state store. A host builds the App from it and runs the event loop.

#include <functional>
#include <memory>
#include <string>
#include <typeindex>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "config/app_context.hpp"
#include "host/core/app.hpp"

namespace nolvo::host {

// The shell's services, by kind.
enum class ServiceKind {
  kSingleInstance,
  kAutostart,
  kStore,
  kWindowState,
  kOpener,
  kOsInfo,
  kDialog,
  kGlobalShortcut,
  kSystemFonts,
  kDrag,
  kClipboard,
};

// Stable name of a service kind ("single-instance", "autostart", ...).
std::string_view service_name(ServiceKind kind);

struct ServiceRegistration {
  ServiceKind kind;
  OrderedJson settings = OrderedJson::object();
};

// The services start-up registered, in the app's state store once it is built.
struct RegisteredServices {
  std::vector<ServiceRegistration> services;
  // The registration of `kind`; nullptr when it is not registered.
  const ServiceRegistration* find(ServiceKind kind) const;
};

class AppBuilder {
 public:
  template <class T>
  void manage(std::shared_ptr<T> value) { state_.emplace_back(typeid(T), std::move(value)); }
  void register_service(ServiceRegistration service) { services_.push_back(std::move(service)); }

  // Called with a second start's arguments and working folder.
  void on_second_instance(std::function<void(const AppHandle&, std::vector<std::string>, std::string)> callback) {
    second_instance_ = std::move(callback);
  }

  // The process's arguments, program path first.
  void set_args(std::vector<std::string> args) { args_ = std::move(args); }
  const std::vector<std::string>& args() const { return args_; }

  Handlers& handlers() { return handlers_; }
  const std::vector<ServiceRegistration>& services() const { return services_; }

  // Builds the App for `frontend`, with the managed state in its store.
  std::shared_ptr<App> build(config::AppContext context, Frontend& frontend);

  const std::function<void(const AppHandle&, std::vector<std::string>, std::string)>& second_instance() const {
    return second_instance_;
  }

 private:
  std::vector<ServiceRegistration> services_;
  std::vector<std::pair<std::type_index, std::shared_ptr<void>>> state_;
  Handlers handlers_;
  std::vector<std::string> args_;
  std::function<void(const AppHandle&, std::vector<std::string>, std::string)> second_instance_;
};

// A host: turns the builder into a running application and runs its event loop on the calling
// thread. Returns the exit code; a failure to build or run answers 101 after a message.
class Host {
 public:
  virtual ~Host() = default;
  virtual int run(config::AppContext context, AppBuilder builder) = 0;
};

}  // namespace nolvo::host
