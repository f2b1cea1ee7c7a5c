/*
 * Builds result records and turns them into JSON for the event sink. The JSON library finds
 * `to_json` by its signature, so `OrderedJson(result)` is enough to call it.
 */
#include "src/dir_size/result.hpp"

namespace nolvo::dir_size {

std::string_view status_word(DirSizeStatus status) {
  switch (status) {
    case DirSizeStatus::Complete: return "Complete";
    case DirSizeStatus::Partial: return "Partial";
    case DirSizeStatus::Timeout: return "Timeout";
    case DirSizeStatus::Error: return "Error";
    case DirSizeStatus::Cancelled: return "Cancelled";
  }
  // Reached only by a value outside the enumerators.
  return "Error";
}

void to_json(OrderedJson& j, const DirSizeResult& r) {
  j = OrderedJson::object();
  j["path"] = r.path;
  j["size"] = r.size;
  j["status"] = status_word(r.status);
  j["file_count"] = r.file_count;
  j["dir_count"] = r.dir_count;
  // The key is present in either case, with null for no error.
  j["error"] = r.error ? OrderedJson(*r.error) : OrderedJson(nullptr);
  j["skipped_count"] = r.skipped_count;
}

DirSizeResult empty_result(std::string key, DirSizeStatus status) {
  DirSizeResult r;
  r.path = std::move(key);
  r.status = status;
  return r;
}

}  // namespace nolvo::dir_size
