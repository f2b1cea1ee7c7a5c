#include "src/ipc/internal/extension_fetch_commands.hpp"

#include "runtime/run_blocking.hpp"
#include "src/extensions/github.hpp"
#include "src/extensions/guard.hpp"
#include "src/ipc/internal/reply.hpp"

namespace nolvo::ipc {
namespace {

Result<std::vector<std::string>> github_tags(const std::string& repository) {
  Result<extensions::HttpClientHandle> client = extensions::build_feed_http_client();
  if (!client) return std::unexpected(std::move(client.error()));
  return extensions::fetch_github_tags(repository, *client);
}

Result<OrderedJson> url_text(const std::string& text) {
  Result<url::Url> url = extensions::check_public_download_url(text);
  if (!url) return std::unexpected(std::move(url.error()));
  Result<extensions::HttpClientHandle> client = extensions::build_extension_http_client();
  if (!client) return std::unexpected(std::move(client.error()));
  Result<extensions::FetchUrlTextResult> fetched = extensions::fetch_url_text(*url, *client);
  if (!fetched) return std::unexpected(std::move(fetched.error()));
  return extensions::to_json(*fetched);
}

template <class T>
host::IpcReply flatten(Result<Result<T>> outcome) {
  if (!outcome) return fail(std::move(outcome.error().message));
  return to_reply(std::move(*outcome));
}

}  // namespace

runtime::Task<host::IpcReply> fetch_github_tags_command(Args args) {
  std::string repository = args.text("repository");
  args.release();
  auto job = [repository = std::move(repository)] { return github_tags(repository); };
  co_return flatten(co_await runtime::run_blocking(std::move(job)));
}

runtime::Task<host::IpcReply> fetch_url_text_command(Args args) {
  std::string url = args.text("url");
  args.release();
  auto job = [url = std::move(url)] { return url_text(url); };
  co_return flatten(co_await runtime::run_blocking(std::move(job)));
}

}  // namespace nolvo::ipc
