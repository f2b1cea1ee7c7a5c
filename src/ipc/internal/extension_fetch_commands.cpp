/*
 * Fetches repository tags and the text behind a URL, each through an HTTP client built for the
 * call. The first step that fails ends the command, and its error becomes the reply.
 */
#include "src/ipc/internal/extension_fetch_commands.hpp"

#include "src/extensions/github.hpp"
#include "src/extensions/guard.hpp"
#include "src/ipc/internal/reply.hpp"

namespace nolvo::ipc {

host::IpcReply fetch_github_tags_command(Args& args) {
  std::string repository = args.text("repository");
  args.release();
  Result<extensions::HttpClientHandle> client = extensions::build_feed_http_client();
  if (!client) return forward_error(std::move(client));
  return to_reply(extensions::fetch_github_tags(repository, *client));
}

host::IpcReply fetch_url_text_command(Args& args) {
  std::string text = args.text("url");
  args.release();
  // The check precedes building the client, so a refused URL causes no request. What is fetched
  // later is the parsed URL it returned, not the raw text.
  Result<url::Url> url = extensions::check_public_download_url(text);
  if (!url) return forward_error(std::move(url));
  Result<extensions::HttpClientHandle> client = extensions::build_extension_http_client();
  if (!client) return forward_error(std::move(client));
  Result<extensions::FetchUrlTextResult> fetched = extensions::fetch_url_text(*url, *client);
  if (!fetched) return forward_error(std::move(fetched));
  return extensions::to_json(*fetched);
}

}  // namespace nolvo::ipc
