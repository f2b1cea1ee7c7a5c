#pragma once
// Walking the terms of one field that the live documents of a searcher hold: every segment's
// dictionary, merged, each distinct term once.

#include <functional>
#include <string_view>

#include "obrinda/core/index_engine_error.hpp"
#include "obrinda/reader/searcher.hpp"
#include "obrinda/schema/term.hpp"

namespace obrinda::reader {

// Hands `visit` each distinct dictionary key (the value without its type code) of `prefix`'s
// field that starts with `prefix`'s value and that at least one live document of `searcher`
// holds, in ascending byte order; the key is valid during the call, and `visit` answering false
// ends the walk. Errors: the dictionaries' and postings' read errors, damaged data.
core::EngineResult<void> visit_live_terms_with_prefix(const Searcher& searcher, const schema::Term& prefix,
                                                      const std::function<bool(std::string_view key)>& visit);

}  // namespace obrinda::reader
