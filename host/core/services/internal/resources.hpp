#pragma once
// The resource table: objects the interface holds by a numeric id (images, menus, menu items,
// stores, tray icons). Ids are never reused; "plugin:resources|close" drops one.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/result.hpp"
#include "host/core/app.hpp"

namespace nolvo::host::services {

class Resource {
 public:
  virtual ~Resource() = default;
};

class ResourceTable {
 public:
  uint32_t add(std::shared_ptr<Resource> resource);
  std::shared_ptr<Resource> get(uint32_t rid) const;
  // False when `rid` is not in the table.
  bool close(uint32_t rid);

 private:
  mutable std::mutex mutex_;
  uint32_t next_ = 1;
  std::map<uint32_t, std::shared_ptr<Resource>> resources_;
};

// A value of type T in the app's state store, made on first use.
template <class T>
std::shared_ptr<T> shared_state(const AppHandle& app) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::shared_ptr<T> value = app.state<T>();
  if (!value) {
    value = std::make_shared<T>();
    app.manage(value);
  }
  return value;
}

inline ResourceTable& resource_table(const AppHandle& app) { return *shared_state<ResourceTable>(app); }

std::unexpected<Error> invalid_resource(uint32_t rid);

// The resource `rid` as a T; fails with "resource id {rid} is invalid" when it is absent or of
// another kind.
template <class T>
Result<std::shared_ptr<T>> lookup(const AppHandle& app, uint32_t rid) {
  auto value = std::dynamic_pointer_cast<T>(resource_table(app).get(rid));
  if (!value) return invalid_resource(rid);
  return value;
}

}  // namespace nolvo::host::services
