// libidn2, opened for the first URL with an international name, so start-up does not load it
// (and libunistring).

#include "lazy_libraries/lazy_library.hpp"

NOLVO_LAZY_LIBRARY(idn2, "libidn2.so.0")
NOLVO_LAZY_FUNCTION(idn2, idn2_to_ascii_8z)
NOLVO_LAZY_FUNCTION(idn2, idn2_free)
