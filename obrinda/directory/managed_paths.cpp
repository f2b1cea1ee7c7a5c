/*
 * Converts the managed names to and from their JSON text and holds the rule for which names are
 * acceptable. Both directions are all or nothing: the first bad entry ends the work with an error,
 * and no partial list is returned.
 */
#include "obrinda/directory/managed_paths.hpp"

#include "obrinda/core/json_record.hpp"
#include "obrinda/core/json_value.hpp"
#include "obrinda/core/json_writer.hpp"
#include "obrinda/common/utf8.hpp"

namespace obrinda::directory {

bool is_plain_file_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // The explicit length 3 keeps the NUL in the searched set; without it the view would end before
  // it.
  return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

core::JsonResult<std::vector<std::string>> parse_managed_paths(std::string_view bytes) {
  auto doc = core::parse_json(common::utf8_lossy(bytes));
  if (!doc) return std::unexpected(doc.error());
  if (doc->kind != core::JsonValue::Kind::kArray) {
    return std::unexpected(core::json_invalid_type(*doc, "a sequence"));
  }
  std::vector<std::string> paths;
  paths.reserve(doc->items.size());
  for (core::JsonValue& item : doc->items) {
    if (item.kind != core::JsonValue::Kind::kString) {
      return std::unexpected(core::json_invalid_type(item, "a path string"));
    }
    if (!is_plain_file_name(item.text)) {
      return std::unexpected(core::json_invalid_value(item, "a plain file name"));
    }
    // Duplicates are kept here, in file order.
    paths.push_back(std::move(item.text));
  }
  return paths;
}

common::IoResult<std::string> render_managed_paths(const std::unordered_set<std::string>& paths) {
  std::string out;
  out.reserve(128);
  core::JsonWriter writer(out, core::JsonLayout::kCompact);
  writer.begin_array();
  for (const std::string& path : paths) {
    // Parsing replaces invalid sequences, so such a name would come back changed and no longer
    // match its file.
    if (!common::is_valid_utf8(path)) {
      return common::io_fail(common::IoErrorKind::kInvalidData,
                             "path contains invalid UTF-8 characters");
    }
    writer.value(std::string_view(path));
  }
  writer.end_array();
  out.push_back('\n');
  return out;
}

}  // namespace obrinda::directory
