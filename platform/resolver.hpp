#pragma once
// Host-name lookup behind a narrow interface: the system resolver (getaddrinfo_a) or a fake.

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/ip_address.hpp"

namespace nolvo::platform {

struct ResolveFailure {
  enum class Kind { kTimedOut, kFailed };
  Kind kind = Kind::kFailed;
  std::string message;  // the resolver's own text, for kFailed
};

using ResolveResult = std::expected<std::vector<IpAddress>, ResolveFailure>;

class Resolver {
 public:
  virtual ~Resolver() = default;

  // The addresses of `host` in the resolver's order, or a failure. Returns kTimedOut once
  // `limit` has passed without an answer; never blocks much longer than `limit`.
  virtual ResolveResult resolve(std::string_view host, std::chrono::milliseconds limit) = 0;
};

// The system resolver through getaddrinfo_a; a lookup that outlives its limit is cancelled or,
// when already running, left to finish on its own with nothing waiting for it.
std::unique_ptr<Resolver> make_system_resolver();

}  // namespace nolvo::platform
