/*
 * Turns the listing records into ordered JSON objects and the link enums into their text. Each
 * record's to_json empties the target through new_object and appends its keys in output order
 * through put. Entries and link metadata share put_link_info for their four link keys, and a
 * ReadDirResult calls the overloads for its entries and its directory times.
 */
#include "src/dir_reader/records.hpp"

namespace nolvo::dir_reader {
namespace {

using Object = OrderedJson::object_t;
using Members = Object::Container;

template <class T>
OrderedJson or_null(const std::optional<T>& value) {
  // An empty optional still yields a value, so its key stays in the output as null. Both branches
  // are spelled OrderedJson because the conditional needs one common type.
  return value ? OrderedJson(*value) : OrderedJson(nullptr);
}

// Appends without the duplicate-key search of ordered_map::emplace: every record writes each of
// its keys once, and a listing writes 17 keys for each of up to many thousand entries.
template <class V>
void put(Object& object, const char* key, V&& value) {
  // The qualified call reaches the underlying container directly, so a key put twice would appear
  // twice in the object.
  object.Members::emplace_back(key, std::forward<V>(value));
}

// The returned reference points into `j`, so `j` must not be reassigned while it is in use. `keys`
// only reserves room: a wrong count costs a reallocation or spare memory, not correctness.
Object& new_object(OrderedJson& j, size_t keys) {
  j = OrderedJson::object();
  Object& object = j.get_ref<Object&>();
  object.reserve(keys);
  return object;
}

void put_link_info(Object& o, const LinkInfo& link) {
  put(o, "link_type", link.link_type ? OrderedJson(link_type_text(*link.link_type)) : OrderedJson(nullptr));
  put(o, "link_target", or_null(link.link_target));
  put(o, "link_status", link.link_status ? OrderedJson(link_status_text(*link.link_status)) : OrderedJson(nullptr));
  put(o, "hard_link_count", or_null(link.hard_link_count));
}

}  // namespace

std::string_view link_type_text(LinkType type) {
  switch (type) {
    case LinkType::kSymlink: return "symlink";
    case LinkType::kShortcut: return "shortcut";
    case LinkType::kJunction: return "junction";
    case LinkType::kHardlink: return "hardlink";
  }
  // Reached only for a value outside the enumerators.
  return "symlink";
}

std::string_view link_status_text(LinkStatus status) {
  switch (status) {
    case LinkStatus::kValid: return "valid";
    case LinkStatus::kBroken: return "broken";
    case LinkStatus::kUnknown: return "unknown";
    case LinkStatus::kUnsupported: return "unsupported";
  }
  return "unknown";
}

void to_json(OrderedJson& j, const DirEntry& e) {
  // 13 keys of its own plus the 4 from put_link_info; adjust the number when adding a key.
  Object& o = new_object(j, 17);
  put(o, "name", e.name);
  put(o, "ext", or_null(e.ext));
  put(o, "path", e.path);
  put(o, "size", e.size);
  put(o, "item_count", or_null(e.item_count));
  put(o, "modified_time", e.modified_time);
  put(o, "accessed_time", e.accessed_time);
  put(o, "created_time", e.created_time);
  put(o, "mime", or_null(e.mime));
  put(o, "is_file", e.is_file);
  put(o, "is_dir", e.is_dir);
  put(o, "is_symlink", e.is_symlink);
  put(o, "is_hidden", e.is_hidden);
  put_link_info(o, e.link);
}

void to_json(OrderedJson& j, const LinkMetadata& m) {
  Object& o = new_object(j, 5);
  put(o, "path", m.path);
  put_link_info(o, m.link);
}

void to_json(OrderedJson& j, const DirItemCount& c) {
  Object& o = new_object(j, 2);
  put(o, "path", c.path);
  put(o, "item_count", c.item_count);
}

void to_json(OrderedJson& j, const DirectoryTimes& t) {
  Object& o = new_object(j, 3);
  put(o, "modified_time", t.modified_time);
  put(o, "accessed_time", t.accessed_time);
  put(o, "created_time", t.created_time);
}

void to_json(OrderedJson& j, const ReadDirResult& r) {
  Object& o = new_object(j, 6);
  put(o, "path", r.path);
  OrderedJson entries = OrderedJson::array();
  auto& list = entries.get_ref<OrderedJson::array_t&>();
  // Creates null elements first, so each entry is then built in its final slot instead of being
  // built and moved.
  list.resize(r.entries.size());
  for (size_t i = 0; i < r.entries.size(); ++i) to_json(list[i], r.entries[i]);
  put(o, "entries", std::move(entries));
  put(o, "total_count", r.total_count);
  put(o, "dir_count", r.dir_count);
  put(o, "file_count", r.file_count);
  put(o, "opened_directory_times", OrderedJson(r.opened_directory_times));
}

}  // namespace nolvo::dir_reader
