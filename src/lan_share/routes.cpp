/*
 * Builds the route table for each kind of share. The folder and the media share answer from the
 * same listing and file handlers, the single-file share from one handler at "/". The handlers
 * capture the shared state, so a router keeps that state alive for as long as it holds them.
 */
#include "src/lan_share/routes.hpp"

namespace nolvo::lan_share {
namespace {

using http_server::Request;
using http_server::Response;
using State = std::shared_ptr<const LanShareState>;

// Copies the header value, so it no longer depends on the request; no header gives nullopt, not an
// empty string.
std::optional<std::string> range_of(const Request& request) {
  auto range = request.header("Range");
  if (!range) return std::nullopt;
  return std::string(*range);
}

void add_listing(http_server::Router& router, const State& state) {
  router.add("GET", "/api/list", [state](Request& request) -> runtime::Task<Response> {
    co_return to_response(list_shared_directory(*state, request.query));
  });
}

void add_files(http_server::Router& router, const State& state) {
  // The captures live in the closure, not in the coroutine frame, so the stored handler must
  // outlive a request that is still being answered.
  router.add("GET", "/files/{*path}", [state](Request& request) -> runtime::Task<Response> {
    std::string path = std::move(request.param);
    std::optional<std::string> range = range_of(request);
    co_return co_await serve_shared_file(*state, std::move(path), std::move(range));
  });
}

}  // namespace

std::shared_ptr<http_server::Router> build_ftp_share_router(State state) {
  auto router = std::make_shared<http_server::Router>();
  add_listing(*router, state);
  add_files(*router, state);
  router->set_body_limit(kFolderShareBodyLimit);
  return router;
}

std::shared_ptr<http_server::Router> build_stream_share_router(State state) {
  auto router = std::make_shared<http_server::Router>();
  add_listing(*router, state);
  add_files(*router, state);
  return router;
}

std::shared_ptr<http_server::Router> build_single_file_share_router(State state) {
  auto router = std::make_shared<http_server::Router>();
  router->add("GET", "/", [state](Request& request) -> runtime::Task<Response> {
    std::optional<std::string> range = range_of(request);
    co_return co_await serve_single_shared_file(*state, std::move(range));
  });
  return router;
}

}  // namespace nolvo::lan_share
