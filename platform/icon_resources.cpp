/*
 * Provides a backend that finds no icon and a scriptable fake that answers from a table and logs
 * each question, both under one lock.
 */
#include "platform/icon_resources.hpp"

#include "base/mutex.hpp"

namespace nolvo::platform {
namespace {

class NoIconResources final : public IconResources {
 public:
  std::optional<IconImage> extract_large(std::string_view, int32_t) override { return std::nullopt; }
};

}  // namespace

IconResources& real_icon_resources() {
  // One stateless instance for the whole process, created on first use.
  static NoIconResources resources;
  return resources;
}

void FakeIconResources::add(std::string file, int32_t index, IconImage icon) {
  MutexLock lock(&mu_);
  icons_.insert_or_assign({std::move(file), index}, std::move(icon));
}

std::optional<IconImage> FakeIconResources::extract_large(std::string_view file, int32_t index) {
  MutexLock lock(&mu_);
  // Logged before the search, so misses are recorded too.
  requests_.emplace_back(std::string(file), index);
  auto it = icons_.find({std::string(file), index});
  if (it == icons_.end()) return std::nullopt;
  return it->second;
}

std::vector<std::pair<std::string, int32_t>> FakeIconResources::requests() const {
  MutexLock lock(&mu_);
  // Returns a copy, so callers read it without the lock.
  return requests_;
}

}  // namespace nolvo::platform
