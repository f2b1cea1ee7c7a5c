/*
 * Stores a registry snapshot on disk in a fixed order: check it, find the path, turn it into text,
 * write it atomically. The write comes last, so an invalid snapshot, an unset path or a
 * serialization failure returns before the file is written.
 */
#include <fmt/format.h>

#include "src/default_file_manager/internal/registry_snapshot.hpp"
#include "src/file_operations/atomic_write.hpp"

namespace nolvo::default_file_manager {

Result<void> write_registry_snapshot(const DefaultFileManagerRegistrySnapshot& snapshot) {
  if (!validate_registry_snapshot(snapshot)) return fail("Refusing to write an invalid registry snapshot");
  std::optional<std::string> path = registry_snapshot_path();
  if (!path) return fail(std::string(kNoLocalAppData));
  Result<std::string> text = serialize_registry_snapshot(snapshot);
  if (!text) return fail(fmt::format("Failed to serialize registry snapshot: {}", text.error().message));
  if (auto written = file_operations::write_file_atomically(*path, *text); !written) {
    return fail(fmt::format("Failed to write registry snapshot: {}", written.error().message));
  }
  return {};
}

}  // namespace nolvo::default_file_manager
