#pragma once
// The share's "/api/list" handlers; the server only routes requests to them.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/asio.hpp"
#include "src/http_server/router.hpp"

namespace nolvo::lan_share {

// The read-only state of a running share.
struct LanShareState {
  std::string root;  // as the interface sent it; for a hub the parent folder of its first file
  std::optional<std::vector<std::string>> hub_files;  // hubs only: canonical paths, id = position
};

// An HTTP answer: status, content type and body.
struct HttpReply {
  int status = 200;
  std::string content_type;
  std::string body;
};

// A plain-text refusal ("text/plain; charset=utf-8").
HttpReply text_reply(int status, std::string_view body);

struct LanShareListQuery {
  std::optional<std::string> path;
};

// Form-decodes `query` (the text after '?'): "+" is a space, "%" with two hex digits a byte,
// any other "%" stays. Only "path" is read; "path" twice is a 400 refusal.
std::expected<LanShareListQuery, HttpReply> parse_list_query(std::string_view query);

// GET "/api/list" with the raw query string: the listing of one folder of the share (or, for a
// hub, list_hub_files), as compact JSON with sorted keys.
HttpReply list_shared_directory(const LanShareState& state, std::string_view query);

// The hub's files that still exist, sorted by lower-cased name, each with its id.
HttpReply list_hub_files(const LanShareState& state, std::string_view query);

// The server's form of a reply.
http_server::Response to_response(HttpReply reply);

// GET "/files/{*path}" with the tail `path` (decoded once by the server) and the Range header:
// a file under the root (resolve_share_request_path; "Invalid path" with its status, 404 "File
// not found" for anything but a regular file), or for a hub the file whose id `path` is.
runtime::Task<http_server::Response> serve_shared_file(const LanShareState& state, std::string path,
                                                       std::optional<std::string> range);

// GET "/" of a single-file share: the root while it is a regular file, else 404 "File not found".
runtime::Task<http_server::Response> serve_single_shared_file(const LanShareState& state,
                                                              std::optional<std::string> range);

// GET "/" of the folder share and of the media share: the built-in pages ("text/html;
// charset=utf-8"); GET "/app-icon.png": the icon, cacheable for a day.
http_server::Response serve_shared_directory_page();
http_server::Response serve_media_hub_page();
http_server::Response serve_share_app_icon();

// The final component of an uploaded file's name by the Windows path rules (both separators, a
// drive prefix dropped), lossy UTF-8; nothing when it is empty, "." or "..".
std::optional<std::string> upload_file_name(std::string_view name);

// POST "/api/upload" with the raw query, the Content-Type and the body: stores every part that
// carries a file name in the folder `path` names, each streamed into a hidden temporary sibling
// and then claimed under a free name (never replacing anything); answers {"uploaded":n}. A body
// that fails midway removes the file in progress and ends the connection after the answer.
runtime::Task<http_server::Response> handle_share_upload(const LanShareState& state, std::string query,
                                                         std::optional<std::string> content_type,
                                                         http_server::BodyReader& body);

}  // namespace nolvo::lan_share
