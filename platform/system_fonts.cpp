/*
 * Loads a separate fontconfig configuration, lists the fonts with only their family property, and
 * turns the result into a plain list. The names are copied into strings before the font set that
 * owns them is destroyed.
 */
#include "platform/system_fonts.hpp"

#include <fontconfig/fontconfig.h>

#include <algorithm>

namespace nolvo::platform {

Result<std::vector<std::string>> system_font_families() {
  FcConfig* config = FcInitLoadConfigAndFonts();
  if (!config) return fail("fontconfig cannot be initialised");
  FcPattern* pattern = FcPatternCreate();
  FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, nullptr);
  FcFontSet* fonts = FcFontList(config, pattern, objects);
  std::vector<std::string> families;
  if (fonts) {
    for (int i = 0; i < fonts->nfont; ++i) {
      FcChar8* family = nullptr;
      // A font can carry several family values; n steps through them until fontconfig no longer
      // reports a match.
      for (int n = 0; FcPatternGetString(fonts->fonts[i], FC_FAMILY, n, &family) == FcResultMatch; ++n) {
        families.emplace_back(reinterpret_cast<const char*>(family));
      }
    }
    FcFontSetDestroy(fonts);
  }
  FcObjectSetDestroy(objects);
  FcPatternDestroy(pattern);
  FcConfigDestroy(config);
  std::sort(families.begin(), families.end());
  families.erase(std::unique(families.begin(), families.end()), families.end());
  return families;
}

}  // namespace nolvo::platform
