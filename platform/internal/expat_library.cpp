// Expat, opened when the first XML document is read.

#include "lazy_libraries/lazy_library.hpp"

// The name carries ABI version 1, the one the runtime library is installed under, not the
// unversioned development link. The first argument ties the functions below to this library.
NOLVO_LAZY_LIBRARY(expat, "libexpat.so.1")
NOLVO_LAZY_FUNCTION(expat, XML_ErrorString)
NOLVO_LAZY_FUNCTION(expat, XML_GetCurrentLineNumber)
NOLVO_LAZY_FUNCTION(expat, XML_GetErrorCode)
NOLVO_LAZY_FUNCTION(expat, XML_Parse)
NOLVO_LAZY_FUNCTION(expat, XML_ParserCreate)
NOLVO_LAZY_FUNCTION(expat, XML_ParserFree)
NOLVO_LAZY_FUNCTION(expat, XML_SetElementHandler)
NOLVO_LAZY_FUNCTION(expat, XML_SetStartDoctypeDeclHandler)
NOLVO_LAZY_FUNCTION(expat, XML_SetUserData)
NOLVO_LAZY_FUNCTION(expat, XML_StopParser)
