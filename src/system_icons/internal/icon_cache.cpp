/*
 * Keeps the entries in a list ordered by use and finds them through a map of list iterators, so
 * the two must change together.
 */
#include "src/system_icons/internal/icon_cache.hpp"

namespace nolvo::system_icons {

std::optional<std::string> IconCache::get(const std::string& key) {
  auto it = index_.find(key);
  if (it == index_.end()) return std::nullopt;
  // Splicing relinks the node without copying it, so the iterator in index_ stays valid.
  order_.splice(order_.begin(), order_, it->second);
  return it->second->second;
}

void IconCache::put(const std::string& key, std::string value) {
  if (auto it = index_.find(key); it != index_.end()) {
    it->second->second = std::move(value);
    order_.splice(order_.begin(), order_, it->second);
    return;
  }
  if (index_.size() >= capacity_) {
    // The key is read from the list node, so the map entry has to go before the node does.
    index_.erase(order_.back().first);
    order_.pop_back();
  }
  order_.emplace_front(key, std::move(value));
  index_.emplace(key, order_.begin());
}

}  // namespace nolvo::system_icons
