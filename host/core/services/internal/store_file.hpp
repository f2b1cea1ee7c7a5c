#pragma once
// The file behind a store: a JSON object of entries, read whole and bounded.

#include <cstddef>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"

namespace nolvo::host::services {

inline constexpr std::string_view kStoreLogTarget = "nolvo_host::store";
inline constexpr size_t kMaxStoreBytes = size_t{64} << 20;

enum class DamagedStoreFile {
  kFail,      // the reading fails and the file stays as it is
  kSetAside,  // the file is renamed to "{file}.corrupt" and the reading answers the defaults
};

// The entries of the store file `file`; `defaults` when there is none. A damaged file (not a JSON
// object, or larger than 64 MiB) is handled as `damaged` says; setting it aside is logged once as
// a warning. A file that cannot be read (a pipe, a device, no permission) fails unopened or
// unchanged. Blocks on the file system but never waits for a writer.
Result<OrderedJson> read_store_file(const std::string& file, const OrderedJson& defaults, DamagedStoreFile damaged);

}  // namespace nolvo::host::services
