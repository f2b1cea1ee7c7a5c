#include "host/core/services/internal/store_file.hpp"

#include "base/log.hpp"
#include "platform/fs.hpp"

namespace nolvo::host::services {

Result<OrderedJson> read_store_file(const std::string& file, const OrderedJson& defaults, DamagedStoreFile damaged) {
  platform::FileSystem& fs = platform::fs();
  // The prefix read refuses pipes and devices unopened, so a named pipe cannot stall the caller.
  auto bytes = fs.read_file_prefix(file, kMaxStoreBytes + 1);
  if (!bytes) {
    if (platform::is_not_found(bytes.error())) return defaults;
    return fail(platform::to_error(bytes.error(), "store file " + file + " cannot be read"));
  }
  std::string why;
  if (bytes->size() > kMaxStoreBytes) {
    why = "is larger than 64 MiB";
  } else {
    std::string parse_error;
    auto parsed = parse_ordered_json(*bytes, &parse_error);
    if (parsed && parsed->is_object()) return std::move(*parsed);
    why = "is not a JSON object" + (parse_error.empty() ? std::string() : ": " + parse_error);
  }
  if (damaged == DamagedStoreFile::kFail) return fail("store file " + file + " " + why);
  // Left in place, the file would fail every load, and the interface could not reset the store.
  const std::string aside = file + ".corrupt";
  if (auto moved = fs.rename(file, aside, platform::RenameMode::Replace); !moved) {
    return fail(platform::to_error(moved.error(), "store file " + file + " " + why + " and cannot be moved aside"));
  }
  log::warn(kStoreLogTarget, "Store file '{}' {}; it was moved to '{}' and the store starts from its defaults", file,
            why, aside);
  return defaults;
}

}  // namespace nolvo::host::services
