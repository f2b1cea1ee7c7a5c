/*
 * Builds a share from start's arguments and wires its routes. resolve_share_source checks the
 * source and fills a LanShareState, then choose_lan_share_router picks one of three route tables
 * by mode and by whether the source is a hub, a folder or a single file. The route handlers that
 * need the state capture a shared pointer to it as const, so they read one common state. They copy
 * or move what they need out of the request before handing it to the functions that do the work.
 */
#include "src/lan_share/internal/routes.hpp"

#include <algorithm>

#include "platform/fs.hpp"
#include "runtime/run_blocking.hpp"
#include "src/file_operations/paths.hpp"

namespace nolvo::lan_share {
namespace {

using http_server::Request;
using http_server::Response;
using State = std::shared_ptr<const LanShareState>;

// Returns an owned copy, since the value is passed on to a task that may suspend. An absent header
// stays nullopt.
std::optional<std::string> range_of(const Request& request) {
  auto range = request.header("Range");
  if (!range) return std::nullopt;
  return std::string(*range);
}

void add_listing(http_server::Router& router, const State& state) {
  router.add("GET", "/api/list", [state](Request& request) -> runtime::Task<Response> {
    // On the blocking pool: a slow folder must not hold up the other connections of the lane.
    auto list = [&state, query = std::string(request.query)] { return list_shared_directory(*state, query); };
    Result<HttpReply> reply = co_await runtime::run_blocking(std::move(list));
    // The client gets a fixed text; the error's own message is not passed on.
    if (!reply) co_return to_response(text_reply(500, "Failed to read directory"));
    co_return to_response(std::move(*reply));
  });
}

void add_files(http_server::Router& router, const State& state) {
  router.add("GET", "/files/{*path}", [state](Request& request) -> runtime::Task<Response> {
    // Takes the part of the URL matched by {*path} out of the request, so request.param must not
    // be read after this.
    std::string path = std::move(request.param);
    std::optional<std::string> range = range_of(request);
    co_return co_await serve_shared_file(*state, std::move(path), std::move(range));
  });
}

void add_upload(http_server::Router& router, const State& state) {
  router.add("POST", "/api/upload", [state](Request& request) -> runtime::Task<Response> {
    std::string query(request.query);
    std::optional<std::string> type;
    if (auto t = request.header("Content-Type")) type = std::string(*t);
    // Unlike the query and type, the body is passed by reference, so the request has to outlive
    // the upload; awaiting it here keeps this handler suspended until then.
    co_return co_await handle_share_upload(*state, std::move(query), std::move(type), *request.body);
  });
}

// For pages that depend on neither request nor state: `page` is a plain function, called anew for
// each request.
void add_page(http_server::Router& router, std::string path, Response (*page)()) {
  router.add("GET", std::move(path), [page](Request&) -> runtime::Task<Response> { co_return page(); });
}

}  // namespace

// The one table here that takes uploads, and so the one that sets a body limit: 536,870,912 bytes,
// or 512 MiB.
std::shared_ptr<http_server::Router> build_ftp_share_router(State state) {
  auto router = std::make_shared<http_server::Router>();
  add_page(*router, "/", serve_shared_directory_page);
  add_page(*router, "/app-icon.png", serve_share_app_icon);
  add_listing(*router, state);
  add_upload(*router, state);
  add_files(*router, state);
  router->set_body_limit(kFolderShareBodyLimit);
  return router;
}

// Serves a folder and a hub with the same routes; which of the two it is lies in the state, not in
// the table.
std::shared_ptr<http_server::Router> build_stream_share_router(State state) {
  auto router = std::make_shared<http_server::Router>();
  add_page(*router, "/", serve_media_hub_page);
  add_page(*router, "/app-icon.png", serve_share_app_icon);
  add_listing(*router, state);
  add_files(*router, state);
  return router;
}

// The handler passes on only the Range header. The file comes from the state, so a client can't
// name another one.
std::shared_ptr<http_server::Router> build_single_file_share_router(State state) {
  auto router = std::make_shared<http_server::Router>();
  router->add("GET", "/", [state](Request& request) -> runtime::Task<Response> {
    std::optional<std::string> range = range_of(request);
    co_return co_await serve_single_shared_file(*state, std::move(range));
  });
  return router;
}

Result<std::vector<std::string>> validate_hub_paths(const std::vector<std::string>& entries) {
  platform::FileSystem& fs = platform::fs();
  std::vector<std::string> files;
  for (const std::string& entry : entries) {
    // Asked first so that a missing entry gets its own message, apart from one that exists but
    // can't be resolved.
    if (!fs.metadata(entry, platform::Follow::kYes)) return fail("Path does not exist: " + entry);
    auto canonical = fs.canonical_path(entry);
    if (!canonical) return fail("Failed to resolve path: " + entry);
    // Checks the resolved target, so a symlink to a regular file is accepted and one to a folder
    // is refused.
    auto meta = fs.metadata(*canonical, platform::Follow::kYes);
    if (!meta || !meta->is_regular()) return fail("Multi-file share requires files only");
    // Compares canonical paths, so a file and a symlink to it count once. The first occurrence
    // keeps its place.
    if (std::find(files.begin(), files.end(), *canonical) == files.end()) files.push_back(std::move(*canonical));
  }
  // Counted after duplicates are dropped: two entries naming the same file leave one and fail
  // here, although the caller saw two.
  if (files.size() < 2) return fail("Select at least two files for multi-file share");
  return files;
}

Result<std::shared_ptr<LanShareState>> resolve_share_source(std::string_view path, std::string_view mode,
                                                            const std::optional<std::vector<std::string>>& hub_paths) {
  auto state = std::make_shared<LanShareState>();
  // Counts the entries as sent. With none or one, the list is ignored and `path` is used instead.
  if (hub_paths && hub_paths->size() >= 2) {
    if (mode != "stream") return fail("Multi-file share requires stream mode");
    auto files = validate_hub_paths(*hub_paths);
    if (!files) return forward_error(files);
    // The first file's folder stands as the root, though other hub files may lie elsewhere;
    // `hub_files` holds their full paths.
    std::optional<std::string_view> parent = file_operations::parent_path(files->front());
    if (!parent || parent->empty()) return fail("Invalid hub path");
    state->root = std::string(*parent);
    state->hub_files = std::move(*files);
    return state;
  }
  // Only existence is checked, and the path is stored as given, not in canonical form.
  if (!platform::fs().metadata(path, platform::Follow::kYes)) return fail("Path does not exist");
  state->root = std::string(path);
  return state;
}

Result<std::shared_ptr<http_server::Router>> choose_lan_share_router(std::string_view mode,
                                                                     std::shared_ptr<const LanShareState> state,
                                                                     bool root_is_dir) {
  if (mode == "ftp") return build_ftp_share_router(std::move(state));
  if (mode == "stream") {
    // `state` is read here before being moved into a builder. A hub takes the media table whatever
    // `root_is_dir` says.
    if (state->hub_files || root_is_dir) return build_stream_share_router(std::move(state));
    return build_single_file_share_router(std::move(state));
  }
  return fail("Unknown share mode: " + std::string(mode));
}

Result<BuiltShare> build_share(std::string_view path, std::string_view mode,
                               const std::optional<std::vector<std::string>>& hub_paths) {
  auto state = resolve_share_source(path, mode, hub_paths);
  if (!state) return forward_error(state);
  auto meta = platform::fs().metadata((*state)->root, platform::Follow::kYes);
  // If the metadata can't be read this is false, so in "stream" mode a source without hub files
  // gets the single-file table.
  const bool root_is_dir = meta && meta->is_dir();
  // From here on the state is const. The router gets a copy of this pointer and BuiltShare keeps
  // the other, so both refer to the same object.
  std::shared_ptr<const LanShareState> shared = std::move(*state);
  auto router = choose_lan_share_router(mode, shared, root_is_dir);
  if (!router) return forward_error(router);
  return BuiltShare{std::move(shared), std::move(*router)};
}

}  // namespace nolvo::lan_share
