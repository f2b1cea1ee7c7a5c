/*
 * Maps a value kind to its printable name by table lookup.
 */
#include "obrinda/schema/document/internal/value.hpp"

namespace obrinda::schema::document {

std::string_view stored_value_kind_name(StoredValueKind kind) {
  // Must keep the order of StoredValueKind, whose numeric value is the index.
  static constexpr std::string_view kNames[] = {
      "Null",  "String",  "U64",       "I64",   "F64",    "DateTime", "Facet",
      "Bytes", "IpAddr",  "Bool",      "PreTokStr", "Array", "Object", "JSONObject"};
  return kNames[static_cast<std::size_t>(kind)];
}

}  // namespace obrinda::schema::document
