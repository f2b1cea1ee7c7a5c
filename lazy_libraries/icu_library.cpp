// ICU's common library (and its 30 MB data), opened when text first needs its character
// classes or lower-casing beyond ASCII. The headers rename each entry point to its versioned
// name, which the trampolines take on.

#include <unicode/uchar.h>
#include <unicode/ucasemap.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include "lazy_libraries/lazy_library.hpp"

NOLVO_LAZY_LIBRARY(icuuc, "libicuuc.so." U_ICU_VERSION_SHORT)
NOLVO_LAZY_FUNCTION(icuuc, u_charType)
NOLVO_LAZY_FUNCTION(icuuc, u_hasBinaryProperty)
NOLVO_LAZY_FUNCTION(icuuc, u_isUWhiteSpace)
NOLVO_LAZY_FUNCTION(icuuc, u_strToLower)
NOLVO_LAZY_FUNCTION(icuuc, ucasemap_open)
NOLVO_LAZY_FUNCTION(icuuc, ucasemap_close)
NOLVO_LAZY_FUNCTION(icuuc, ucasemap_utf8ToLower)
NOLVO_LAZY_FUNCTION(icuuc, utf8_prevCharSafeBody)
