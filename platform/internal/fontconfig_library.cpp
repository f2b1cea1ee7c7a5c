// Fontconfig (and FreeType), opened when the installed font families are first listed.

#include "lazy_libraries/lazy_library.hpp"

NOLVO_LAZY_LIBRARY(fontconfig, "libfontconfig.so.1")
NOLVO_LAZY_FUNCTION(fontconfig, FcConfigDestroy)
NOLVO_LAZY_FUNCTION(fontconfig, FcFontList)
NOLVO_LAZY_FUNCTION(fontconfig, FcFontSetDestroy)
NOLVO_LAZY_FUNCTION(fontconfig, FcInitLoadConfigAndFonts)
NOLVO_LAZY_FUNCTION(fontconfig, FcObjectSetBuild)
NOLVO_LAZY_FUNCTION(fontconfig, FcObjectSetDestroy)
NOLVO_LAZY_FUNCTION(fontconfig, FcPatternCreate)
NOLVO_LAZY_FUNCTION(fontconfig, FcPatternDestroy)
NOLVO_LAZY_FUNCTION(fontconfig, FcPatternGetString)
