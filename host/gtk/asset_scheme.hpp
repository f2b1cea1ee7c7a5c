#pragma once
// The "asset" URI scheme of the web views: local files by path through the asset protocol,
// read on a worker thread so a slow disk never holds the windows.

#include <webkit2/webkit2.h>

#include <string>

#include "config/app_config.hpp"

namespace nolvo::host::gtk {

class AssetScheme {
 public:
  // `app_data` stands for "$APPDATA" in the scope; empty when the program has no data folder.
  AssetScheme(config::SecuritySettings security, std::string app_data)
      : security_(std::move(security)), app_data_(std::move(app_data)) {}
  AssetScheme(const AssetScheme&) = delete;
  AssetScheme& operator=(const AssetScheme&) = delete;

  // Registers the scheme on `context` (secure, CORS-enabled); this object must outlive it.
  void register_on(WebKitWebContext* context);

 private:
  static void on_request(WebKitURISchemeRequest* request, gpointer data);

  config::SecuritySettings security_;
  std::string app_data_;
};

}  // namespace nolvo::host::gtk
