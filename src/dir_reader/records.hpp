#pragma once
// The records of directory listing, as the interface receives them (snake_case keys, fixed order).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace nolvo::dir_reader {

enum class LinkType { kSymlink, kShortcut, kJunction, kHardlink };
enum class LinkStatus { kValid, kBroken, kUnknown, kUnsupported };

// "symlink", "shortcut", "junction", "hardlink".
std::string_view link_type_text(LinkType type);
// "valid", "broken", "unknown", "unsupported".
std::string_view link_status_text(LinkStatus status);

// The four link facts of an entry, all null when they do not apply or were not asked for.
struct LinkInfo {
  std::optional<LinkType> link_type;
  std::optional<std::string> link_target;
  std::optional<LinkStatus> link_status;
  std::optional<uint64_t> hard_link_count;
};

struct DirEntry {
  std::string name;
  std::optional<std::string> ext;  // lower-cased
  std::string path;                // normalised
  uint64_t size = 0;
  std::optional<uint32_t> item_count;
  uint64_t modified_time = 0;  // milliseconds since 1970, 0 before
  uint64_t accessed_time = 0;
  uint64_t created_time = 0;
  std::optional<std::string_view> mime;  // a static text of the media-type table
  bool is_file = false;
  bool is_dir = false;
  bool is_symlink = false;
  bool is_hidden = false;
  LinkInfo link;
};

struct LinkMetadata {
  std::string path;
  LinkInfo link;
};

struct DirItemCount {
  std::string path;
  uint32_t item_count = 0;
};

struct DirectoryTimes {
  uint64_t modified_time = 0;
  uint64_t accessed_time = 0;
  uint64_t created_time = 0;
};

struct ReadDirResult {
  std::string path;
  std::vector<DirEntry> entries;
  uint64_t total_count = 0;  // dir_count + file_count
  uint64_t dir_count = 0;
  uint64_t file_count = 0;
  DirectoryTimes opened_directory_times;
};

// The options of the listing commands and of the link-metadata batch, defaults applied. An
// absent options argument is `ReadDirOptions{}`.
struct ReadDirOptions {
  bool include_shortcut_targets = false;  // required in JSON
  bool include_hard_link_counts = false;  // required in JSON
  bool include_item_counts = false;
  bool include_hidden_item_counts = true;
  bool directories_only = false;
};

struct DirItemCountOptions {
  bool include_hidden = false;
};

void to_json(OrderedJson& j, const DirEntry& e);
void to_json(OrderedJson& j, const LinkMetadata& m);
void to_json(OrderedJson& j, const DirItemCount& c);
void to_json(OrderedJson& j, const DirectoryTimes& t);
void to_json(OrderedJson& j, const ReadDirResult& r);

}  // namespace nolvo::dir_reader
