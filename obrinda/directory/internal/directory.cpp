/*
 * Gives directories two default operations: open_read wraps the handle from get_file_handle in a
 * slice and passes its error on, while watch reports that watching is not supported.
 */
#include "obrinda/directory/internal/directory.hpp"

namespace obrinda::directory {

std::expected<common::FileSlice, core::OpenReadError> Directory::open_read(std::string_view path) const {
  auto handle = get_file_handle(path);
  if (!handle) return std::unexpected(std::move(handle.error()));
  return common::file_slice_from_handle(std::move(*handle));
}

core::EngineResult<WatchHandle> Directory::watch(WatchCallback) const {
  return std::unexpected(core::IndexEngineError::system_error(describe() + " cannot watch files"));
}

}  // namespace obrinda::directory
