#pragma once
// A least-recently-used map from icon keys to data URLs. Not synchronised: its owner locks.

#include <cstddef>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace nolvo::system_icons {

class IconCache {
 public:
  // Requires: capacity >= 1.
  explicit IconCache(size_t capacity) : capacity_(capacity) {}

  // The value of `key`, which becomes the most recently used; nothing on a miss.
  std::optional<std::string> get(const std::string& key);

  // Inserts or replaces `key` as the most recently used, evicting the least recently used entry
  // when the cache is full.
  void put(const std::string& key, std::string value);

  size_t size() const { return index_.size(); }

 private:
  using Entry = std::pair<std::string, std::string>;  // key, data URL
  size_t capacity_;
  std::list<Entry> order_;  // most recently used first
  std::unordered_map<std::string, std::list<Entry>::iterator> index_;
};

}  // namespace nolvo::system_icons
