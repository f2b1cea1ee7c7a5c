#pragma once
// A scriptable resolver for tests of name lookups.

#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/resolver.hpp"

namespace nolvo::testing {

// A resolver answering from a table. An entry with a delay longer than the caller's limit
// reports a time-out after the limit; a name not in the table fails with `missing_text`.
class TableResolver final : public platform::Resolver {
 public:
  struct Entry {
    std::vector<IpAddress> addresses;
    std::chrono::milliseconds delay{0};
  };

  void add(std::string name, Entry entry) { table_[std::move(name)] = std::move(entry); }
  std::string missing_text = "failed to lookup address information: Name or service not known";

  platform::ResolveResult resolve(std::string_view host, std::chrono::milliseconds limit) override {
    auto it = table_.find(std::string(host));
    if (it == table_.end()) {
      return std::unexpected(
          platform::ResolveFailure{platform::ResolveFailure::Kind::kFailed, missing_text});
    }
    if (it->second.delay > limit) {
      std::this_thread::sleep_for(limit);
      return std::unexpected(platform::ResolveFailure{platform::ResolveFailure::Kind::kTimedOut, {}});
    }
    std::this_thread::sleep_for(it->second.delay);
    return it->second.addresses;
  }

 private:
  std::map<std::string, Entry> table_;
};

}  // namespace nolvo::testing
