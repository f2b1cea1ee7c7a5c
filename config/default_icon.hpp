#pragma once
// The default window icon: the application icon's 32 x 32 image as RGBA pixels.

#include <memory>
#include <mutex>
#include <optional>

#include "imaging/rgba_image.hpp"

namespace nolvo::config {

using Icon = imaging::RgbaImage;

// The embedded application icon decoded; absent (after a logged warning) when it cannot be.
std::optional<Icon> load_default_icon();

// The default icon, decoded on its first use: most runs (a headless one always) never show it,
// and decoding pulls in the image decoder's code and tables. Copies share the one decoding.
// Default-constructed, it holds no icon.
class DefaultIcon {
 public:
  DefaultIcon() = default;
  // The embedded application icon (load_default_icon() at the first use).
  static DefaultIcon embedded();

  // Absent when there is none or it could not be decoded.
  const std::optional<Icon>& get() const;
  explicit operator bool() const { return get().has_value(); }
  const Icon& operator*() const { return *get(); }
  const Icon* operator->() const { return &*get(); }

  friend bool operator==(const DefaultIcon& a, const DefaultIcon& b) { return a.get() == b.get(); }

 private:
  struct Decoded {
    std::once_flag once;
    std::optional<Icon> icon;
  };
  std::shared_ptr<Decoded> decoded_;  // null: no icon
};

}  // namespace nolvo::config
