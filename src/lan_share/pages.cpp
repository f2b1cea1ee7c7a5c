// The share pages and the icon, served from memory.

#include "src/lan_share/internal/handlers.hpp"
#include "src/lan_share/media_hub_page.hpp"
#include "src/lan_share/share_app_icon.hpp"
#include "src/lan_share/shared_directory_page.hpp"

namespace nolvo::lan_share {
namespace {
constexpr std::string_view kHtml = "text/html; charset=utf-8";
}

http_server::Response serve_shared_directory_page() {
  return http_server::bytes_response(200, kHtml, std::string(kSharedDirectoryPage, kSharedDirectoryPage_size));
}

http_server::Response serve_media_hub_page() {
  return http_server::bytes_response(200, kHtml, std::string(kMediaHubPage, kMediaHubPage_size));
}

http_server::Response serve_share_app_icon() {
  // A PNG holds zero bytes, so the string is built from pointer and size; built from the pointer
  // alone it would end at the first of them.
  http_server::Response response =
      http_server::bytes_response(200, "image/png", std::string(kShareAppIcon, kShareAppIcon_size));
  // 86400 s is one day: browsers may reuse the icon that long without asking again.
  response.headers.emplace_back("Cache-Control", "public, max-age=86400");
  return response;
}

}  // namespace nolvo::lan_share
