// libzip, opened when the first ZIP archive is read, so start-up does not load it.

#include "base/lazy_library.hpp"

// Ties the name zip to the shared object libzip.so.4 and lists libzip functions under that name.
// The number in the file name is the library's ABI version, so a libzip with another ABI version
// is not found under it.
NOLVO_LAZY_LIBRARY(zip, "libzip.so.4")
NOLVO_LAZY_FUNCTION(zip, zip_fdopen)
NOLVO_LAZY_FUNCTION(zip, zip_discard)
NOLVO_LAZY_FUNCTION(zip, zip_get_num_entries)
NOLVO_LAZY_FUNCTION(zip, zip_get_name)
NOLVO_LAZY_FUNCTION(zip, zip_stat_init)
NOLVO_LAZY_FUNCTION(zip, zip_stat_index)
NOLVO_LAZY_FUNCTION(zip, zip_file_get_external_attributes)
NOLVO_LAZY_FUNCTION(zip, zip_fopen_index_encrypted)
NOLVO_LAZY_FUNCTION(zip, zip_fread)
NOLVO_LAZY_FUNCTION(zip, zip_fclose)
NOLVO_LAZY_FUNCTION(zip, zip_get_error)
NOLVO_LAZY_FUNCTION(zip, zip_file_get_error)
NOLVO_LAZY_FUNCTION(zip, zip_strerror)
NOLVO_LAZY_FUNCTION(zip, zip_error_init_with_code)
NOLVO_LAZY_FUNCTION(zip, zip_error_fini)
NOLVO_LAZY_FUNCTION(zip, zip_error_code_zip)
NOLVO_LAZY_FUNCTION(zip, zip_error_strerror)
