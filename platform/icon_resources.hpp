#pragma once
// Our stand-in for GDI bitmaps and the icon resources of program files (ExtractIconExW with
// GetIconInfo). Linux programs carry no icon resources, so the real backend finds none; the fake
// is scriptable.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/mutex.hpp"

namespace nolvo::platform {

// A 32-bit device-independent bitmap, as an HBITMAP holds it. Rows of width * 4 bytes in the
// order blue, green, red, alpha; a positive height stores them bottom-up, a negative one top-down.
struct GdiBitmap {
  uint32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> bgra;
};

// An extracted icon: its colour bitmap (absent for a monochrome icon).
struct IconImage {
  std::optional<GdiBitmap> color;
};

class IconResources {
 public:
  virtual ~IconResources() = default;
  // The large icon at `index` of `file` (0 or more: a position; negative: a resource id), or
  // nothing when the file has none there.
  virtual std::optional<IconImage> extract_large(std::string_view file, int32_t index) = 0;
};

// The Linux backend: answers nothing for every file.
IconResources& real_icon_resources();

class FakeIconResources : public IconResources {
 public:
  void add(std::string file, int32_t index, IconImage icon);
  std::optional<IconImage> extract_large(std::string_view file, int32_t index) override;
  // Every (file, index) asked for, in order.
  std::vector<std::pair<std::string, int32_t>> requests() const;

 private:
  mutable Mutex mu_;  // guards both members
  std::map<std::pair<std::string, int32_t>, IconImage> icons_ NOLVO_GUARDED_BY(mu_);
  std::vector<std::pair<std::string, int32_t>> requests_ NOLVO_GUARDED_BY(mu_);
};

}  // namespace nolvo::platform
