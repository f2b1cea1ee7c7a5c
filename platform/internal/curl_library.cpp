// libcurl, opened when the first HTTP request is made: loading it and what it links (TLS,
// Kerberos, LDAP, SSH...) took most of the program's start-up.

#include "lazy_libraries/lazy_library.hpp"

NOLVO_LAZY_LIBRARY(curl, "libcurl.so.4")
NOLVO_LAZY_FUNCTION(curl, curl_global_init)
NOLVO_LAZY_FUNCTION(curl, curl_easy_init)
NOLVO_LAZY_FUNCTION(curl, curl_easy_cleanup)
NOLVO_LAZY_FUNCTION(curl, curl_easy_setopt)
NOLVO_LAZY_FUNCTION(curl, curl_easy_getinfo)
NOLVO_LAZY_FUNCTION(curl, curl_easy_pause)
NOLVO_LAZY_FUNCTION(curl, curl_easy_strerror)
NOLVO_LAZY_FUNCTION(curl, curl_getdate)
NOLVO_LAZY_FUNCTION(curl, curl_slist_append)
NOLVO_LAZY_FUNCTION(curl, curl_slist_free_all)
NOLVO_LAZY_FUNCTION(curl, curl_multi_init)
NOLVO_LAZY_FUNCTION(curl, curl_multi_cleanup)
NOLVO_LAZY_FUNCTION(curl, curl_multi_add_handle)
NOLVO_LAZY_FUNCTION(curl, curl_multi_remove_handle)
NOLVO_LAZY_FUNCTION(curl, curl_multi_perform)
NOLVO_LAZY_FUNCTION(curl, curl_multi_info_read)
NOLVO_LAZY_FUNCTION(curl, curl_multi_poll)
