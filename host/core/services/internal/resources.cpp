/*
 * Hands out numeric ids for shared objects and answers the command that drops one. Table accesses
 * hold one mutex, so two threads adding at once draw different ids. Callers get a shared_ptr of
 * their own, which keeps an object alive even after its id is closed.
 */
#include "host/core/services/internal/resources.hpp"

#include <array>

#include "host/core/services/internal/tables.hpp"

namespace nolvo::host::services {

uint32_t ResourceTable::add(std::shared_ptr<Resource> resource) {
  std::lock_guard lock(mutex_);
  uint32_t rid = next_++;
  resources_.emplace(rid, std::move(resource));
  return rid;
}

std::shared_ptr<Resource> ResourceTable::get(uint32_t rid) const {
  std::lock_guard lock(mutex_);
  auto it = resources_.find(rid);
  return it == resources_.end() ? nullptr : it->second;
}

bool ResourceTable::close(uint32_t rid) {
  std::lock_guard lock(mutex_);
  return resources_.erase(rid) > 0;
}

std::unexpected<Error> invalid_resource(uint32_t rid) {
  return fail("resource id " + std::to_string(rid) + " is invalid");
}

namespace resources_service {

IpcReply close(const Call& call) {
  auto rid = Args(call).whole("rid");
  // Closing the same id twice finds nothing to erase the second time, and that call is answered
  // with the error.
  if (!resource_table(call.app).close(rid)) return invalid_resource(rid);
  return OrderedJson(nullptr);
}

constexpr std::array kCommands{Command{"close", close}};

}  // namespace resources_service

std::span<const Command> resources_commands() { return resources_service::kCommands; }

}  // namespace nolvo::host::services
