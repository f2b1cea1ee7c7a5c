#include "src/dir_reader/records.hpp"

namespace nolvo::dir_reader {
namespace {

template <class T>
OrderedJson or_null(const std::optional<T>& value) {
  return value ? OrderedJson(*value) : OrderedJson(nullptr);
}

void put_link_info(OrderedJson& j, const LinkInfo& link) {
  j.emplace("link_type", link.link_type ? OrderedJson(link_type_text(*link.link_type)) : OrderedJson(nullptr));
  j.emplace("link_target", or_null(link.link_target));
  j.emplace("link_status",
            link.link_status ? OrderedJson(link_status_text(*link.link_status)) : OrderedJson(nullptr));
  j.emplace("hard_link_count", or_null(link.hard_link_count));
}

}  // namespace

std::string_view link_type_text(LinkType type) {
  switch (type) {
    case LinkType::Symlink: return "symlink";
    case LinkType::Shortcut: return "shortcut";
    case LinkType::Junction: return "junction";
    case LinkType::Hardlink: return "hardlink";
  }
  return "symlink";
}

std::string_view link_status_text(LinkStatus status) {
  switch (status) {
    case LinkStatus::Valid: return "valid";
    case LinkStatus::Broken: return "broken";
    case LinkStatus::Unknown: return "unknown";
    case LinkStatus::Unsupported: return "unsupported";
  }
  return "unknown";
}

void to_json(OrderedJson& j, const DirEntry& e) {
  j = OrderedJson::object();
  j.emplace("name", e.name);
  j.emplace("ext", or_null(e.ext));
  j.emplace("path", e.path);
  j.emplace("size", e.size);
  j.emplace("item_count", or_null(e.item_count));
  j.emplace("modified_time", e.modified_time);
  j.emplace("accessed_time", e.accessed_time);
  j.emplace("created_time", e.created_time);
  j.emplace("mime", or_null(e.mime));
  j.emplace("is_file", e.is_file);
  j.emplace("is_dir", e.is_dir);
  j.emplace("is_symlink", e.is_symlink);
  j.emplace("is_hidden", e.is_hidden);
  put_link_info(j, e.link);
}

void to_json(OrderedJson& j, const LinkMetadata& m) {
  j = OrderedJson::object();
  j.emplace("path", m.path);
  put_link_info(j, m.link);
}

void to_json(OrderedJson& j, const DirItemCount& c) {
  j = OrderedJson::object();
  j.emplace("path", c.path);
  j.emplace("item_count", c.item_count);
}

void to_json(OrderedJson& j, const DirectoryTimes& t) {
  j = OrderedJson::object();
  j.emplace("modified_time", t.modified_time);
  j.emplace("accessed_time", t.accessed_time);
  j.emplace("created_time", t.created_time);
}

void to_json(OrderedJson& j, const ReadDirResult& r) {
  j = OrderedJson::object();
  j.emplace("path", r.path);
  OrderedJson entries = OrderedJson::array();
  entries.get_ref<OrderedJson::array_t&>().reserve(r.entries.size());
  for (const DirEntry& e : r.entries) to_json(entries.emplace_back(), e);
  j.emplace("entries", std::move(entries));
  j.emplace("total_count", r.total_count);
  j.emplace("dir_count", r.dir_count);
  j.emplace("file_count", r.file_count);
  j.emplace("opened_directory_times", r.opened_directory_times);
}

}  // namespace nolvo::dir_reader
