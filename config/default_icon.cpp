/*
 * Decodes the embedded icon into pixels on demand and keeps the result for every copy of the
 * handle.
 */
#include "config/default_icon.hpp"

#include <string>

#include "base/log.hpp"
#include "base/no_destructor.hpp"
#include "config/embedded_assets.hpp"
#include "imaging/png.hpp"

namespace nolvo::config {

// Generated from config/icons/.
EmbeddedAssetTable embedded_icons();

namespace {

constexpr std::string_view kTarget = "nolvo_file_manager_lib::app_context";
constexpr std::string_view kIconKey = "/32x32.png";  // the system's large-icon size

}  // namespace

std::optional<Icon> load_default_icon() {
  std::optional<std::string> png = embedded_icons().get(kIconKey);
  // A missing record becomes an error like a failed decoding, so both reach the one warning below.
  Result<Icon> icon = png ? imaging::decode_png_rgba(*png) : fail("no icon " + std::string(kIconKey));
  if (!icon) {
    log::warn(kTarget, "failed to load the default window icon from the application icon resource: {}",
              icon.error().message);
    return std::nullopt;
  }
  return std::move(*icon);
}

DefaultIcon DefaultIcon::embedded() {
  DefaultIcon icon;
  // The slot is made before any decoding, so copies taken early still share it.
  icon.decoded_ = std::make_shared<Decoded>();
  return icon;
}

const std::optional<Icon>& DefaultIcon::get() const {
  // get() returns a reference, so the empty answer needs storage that outlives the call.
  static NoDestructor<std::optional<Icon>> none;
  if (!decoded_) return none.get();
  // Concurrent first callers wait for the one decoding, and an absent result is kept, not retried.
  std::call_once(decoded_->once, [this] { decoded_->icon = load_default_icon(); });
  return decoded_->icon;
}

}  // namespace nolvo::config
