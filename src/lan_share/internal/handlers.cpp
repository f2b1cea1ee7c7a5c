/*
 * Answers the listing and download requests of a share, which is a folder tree, a fixed list of
 * hub files or a single file. A listing decodes its query, gathers entries from the file system
 * and hands them to one function that sorts them and builds the JSON. A download packs its checks
 * and the opening into a callback, which the streaming code runs before any body is sent. The
 * share's state is only read here, and the coroutines and their callbacks keep references to it,
 * so it must outlive every download in progress.
 */
#include "base/url.hpp"
#include "src/lan_share/internal/handlers.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/unicode.hpp"
#include "platform/fs.hpp"
#include "runtime/run_blocking.hpp"
#include "src/lan_share/internal/request_rules.hpp"
#include "src/lan_share/internal/streaming.hpp"
#include "src/lan_share/internal/upload_temps.hpp"

namespace nolvo::lan_share {
namespace {

constexpr std::string_view kInvalidPath = "Invalid path";

struct Entry {
  std::string name;  // valid UTF-8
  bool is_dir = false;
  uint64_t size = 0;
  // Set for hub entries only: the position in `hub_files`, which the client sends back as the path
  // of a download.
  std::optional<size_t> file_id;
  // Left empty by the code that gathers entries; `listing_reply` fills it just before sorting.
  std::string key;  // full lower-case form of `name`, for sorting
};

std::string form_decode(std::string_view text) { return url::percent_decode(text, true); }

// Links are followed, so a link to a regular file counts. A path whose metadata can't be read
// gives false.
bool is_regular_file(const std::string& path) {
  auto meta = platform::fs().metadata(path, platform::Follow::kYes);
  return meta && meta->is_regular();
}

nlohmann::json entry_json(const Entry& e) {
  nlohmann::json j = {{"is_dir", e.is_dir}, {"name", e.name}, {"size", e.size}};
  if (e.file_id) j["fileId"] = std::to_string(*e.file_id);
  return j;
}

// Sorts the caller's vector in place: folders first, then by lower-cased name. The sort is stable,
// so "a" and "A" keep the order in which they were read.
HttpReply listing_reply(std::vector<Entry>& entries, std::string current_path, const LanShareState& state,
                        bool hub) {
  for (Entry& e : entries) e.key = unicode::to_lower(e.name);
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.is_dir != b.is_dir) return a.is_dir;
    return a.key < b.key;
  });
  nlohmann::json list = nlohmann::json::array();
  for (const Entry& e : entries) list.push_back(entry_json(e));
  // Braced lists are evaluated from left to right, so `canGoUp` is worked out before the next pair
  // moves `current_path` away.
  nlohmann::json body = {{"canGoUp", !current_path.empty()},
                         {"currentPath", std::move(current_path)},
                         {"entries", std::move(list)},
                         {"shareName", share_display_name(state.root)}};
  if (hub) body["hubMode"] = true;
  return {200, "application/json", body.dump()};
}

// A hub is flat, so a path that isn't empty is refused, while "path=" is taken like no path at
// all.
HttpReply list_hub(const LanShareState& state, const LanShareListQuery& query) {
  if (query.path && !query.path->empty()) return text_reply(400, kInvalidPath);
  std::vector<Entry> entries;
  const auto& files = *state.hub_files;
  for (size_t i = 0; i < files.size(); ++i) {
    auto meta = platform::fs().metadata(files[i], platform::Follow::kYes);
    // A file that is gone is skipped but still uses up its index, so the ids of the others don't
    // shift between listings.
    if (!meta) continue;
    const std::string_view path = files[i];
    const size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    entries.push_back({unicode::lossy_utf8(name), false, meta->size, i, {}});
  }
  return listing_reply(entries, "", state, true);
}

}  // namespace

HttpReply text_reply(int status, std::string_view body) {
  return {status, "text/plain; charset=utf-8", std::string(body)};
}

// Takes one pair at a time off the front. In "x=1&path=50%&y" the first and last pairs are passed
// over and the path becomes "50%". The key is decoded before it is compared, so "p%61th=a" also
// sets the path.
std::expected<LanShareListQuery, HttpReply> parse_list_query(std::string_view query) {
  LanShareListQuery out;
  while (!query.empty()) {
    const size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    const size_t eq = pair.find('=');
    if (form_decode(pair.substr(0, eq)) != "path") continue;
    if (out.path) {
      return std::unexpected(text_reply(400, "Failed to deserialize query string: duplicate field `path`"));
    }
    // A bare "path" without "=" counts as present but empty, so another "path" after it is still
    // refused as a duplicate.
    out.path = eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1));
  }
  return out;
}

HttpReply list_shared_directory(const LanShareState& state, std::string_view raw_query) {
  auto query = parse_list_query(raw_query);
  if (!query) return std::move(query.error());
  if (state.hub_files) return list_hub(state, *query);

  auto folder = resolve_share_request_path(state.root, query->path);
  if (!folder) return text_reply(folder.error(), kInvalidPath);
  platform::FileSystem& fs = platform::fs();
  auto meta = fs.metadata(*folder, platform::Follow::kYes);
  if (!meta || !meta->is_dir()) return text_reply(400, "Not a directory");

  std::vector<Entry> entries;
  auto listed = fs.list_dir(*folder, [&](std::string_view name) {
    if (is_upload_temp_name(name)) return;  // an upload in progress, or one a crash left
    // A folder that is "/" already ends in a slash, and adding another would give "//name".
    const std::string item = folder->ends_with('/') ? *folder + std::string(name) : *folder + "/" + std::string(name);
    // Links are not followed here, so a link to a folder is listed as a non-folder with size 0. An
    // item that vanishes before this call is left out without failing the listing.
    auto m = fs.metadata(item, platform::Follow::kNo);
    if (!m) return;
    const bool is_dir = m->is_dir();
    entries.push_back({unicode::lossy_utf8(name), is_dir, is_dir || m->is_link() ? 0 : m->size, std::nullopt, {}});
  });
  if (!listed) return text_reply(500, "Failed to read directory");

  // The resolved folder relative to the canonical root ("" for the root itself).
  std::string current;
  if (auto root = fs.canonical_path(state.root); root && folder->size() > root->size()) {
    // Cuts the canonical root off the front: with root "/srv/Media" and folder
    // "/srv/Media/Music/Live", dropping 10 characters and the slash leaves "Music/Live". This
    // relies on the resolved folder being in canonical form too.
    std::string_view rest = std::string_view(*folder).substr(root->size());
    while (rest.starts_with('/')) rest.remove_prefix(1);
    current = unicode::lossy_utf8(rest);
  }
  return listing_reply(entries, std::move(current), state, false);
}

HttpReply list_hub_files(const LanShareState& state, std::string_view raw_query) {
  auto query = parse_list_query(raw_query);
  if (!query) return std::move(query.error());
  if (!state.hub_files) return text_reply(400, kInvalidPath);
  return list_hub(state, *query);
}

http_server::Response to_response(HttpReply reply) {
  return http_server::bytes_response(static_cast<unsigned>(reply.status), reply.content_type, std::move(reply.body));
}

// `path` and `range` are taken by value so that they live in the coroutine's frame, where the
// opening callback refers to them while it is awaited.
runtime::Task<http_server::Response> serve_shared_file(const LanShareState& state, std::string path,
                                                       std::optional<std::string> range) {
  // An upload's temporary file is no file of the share (yet).
  auto last_name = [](std::string_view p) { return p.substr(p.find_last_of('/') + 1); };
  // A path without a slash works as well: `npos + 1` wraps to 0, so the whole path is taken as the
  // last name.
  if (!state.hub_files && is_upload_temp_name(last_name(path))) {
    co_return http_server::text_response(404, "File not found");
  }
  // A file whose names and first bytes are all in memory is opened here, without a trip to the
  // pool: the opening keeps to the root and refuses links, so it reaches only files the checks
  // below would let through.
  if (!state.hub_files && unicode::is_valid_utf8(path)) {
    // An empty result isn't a refusal; the request then goes on to the full checks below.
    if (auto opened = open_cached_for_streaming(state.root, path, range)) {
      co_return streaming_response(std::move(opened));
    }
  }
  // The checks and the opening in one trip to the file-read pool.
  using Opened = std::expected<std::shared_ptr<OpenedFile>, http_server::Response>;
  OpenForStreaming open = [&state, &path, &range, &last_name]() -> Opened {
    std::string file;
    if (state.hub_files) {
      const auto id = parse_number(path);
      // The order matters: the id must parse and lie within the list before it is used as an
      // index.
      if (!id || *id >= state.hub_files->size() || !is_regular_file((*state.hub_files)[*id])) {
        return std::unexpected(http_server::text_response(404, "File not found"));
      }
      file = (*state.hub_files)[*id];
    } else {
      auto resolved = resolve_share_request_path(state.root, path);
      if (!resolved) return std::unexpected(http_server::text_response(resolved.error(), kInvalidPath));
      // The temporary-name test is repeated on the resolved path, whose last name may differ from
      // the requested one.
      if (!is_regular_file(*resolved) || is_upload_temp_name(last_name(*resolved))) {
        return std::unexpected(http_server::text_response(404, "File not found"));
      }
      file = std::move(*resolved);
    }
    return open_for_streaming(file, range);
  };
  co_return co_await open_and_stream(std::move(open));
}

runtime::Task<http_server::Response> serve_single_shared_file(const LanShareState& state,
                                                              std::optional<std::string> range) {
  OpenForStreaming open = [&state, &range]() -> std::expected<std::shared_ptr<OpenedFile>, http_server::Response> {
    // Tested on each request, so a shared file that has since been removed or replaced by a folder
    // gives a 404.
    if (!is_regular_file(state.root)) return std::unexpected(http_server::text_response(404, "File not found"));
    return open_for_streaming(state.root, range);
  };
  co_return co_await open_and_stream(std::move(open));
}

}  // namespace nolvo::lan_share
