#pragma once
// The index engine as the application sees it: creating and opening an index with its schema,
// writing documents (IndexWriter: create, add, delete by term, term prefix or query, commit),
// reading with a reloadable searcher, walking live terms, queries (all, term, fuzzy, boolean,
// range), top-K collection and the engine's errors.
// Application code includes this header only; the packages below are the engine's own layout.

#include "obrinda/collector/top_score.hpp"
#include "obrinda/core/damage_note.hpp"
#include "obrinda/core/doc_id.hpp"
#include "obrinda/core/index_engine_error.hpp"
#include "obrinda/index/index.hpp"
#include "obrinda/index/segment_reader.hpp"
#include "obrinda/indexer/index_writer.hpp"
#include "obrinda/indexer/merge_policy.hpp"
#include "obrinda/query/all_query.hpp"
#include "obrinda/query/boolean_query.hpp"
#include "obrinda/query/fuzzy_term_query.hpp"
#include "obrinda/query/query.hpp"
#include "obrinda/query/range_query.hpp"
#include "obrinda/query/term_query.hpp"
#include "obrinda/reader/index_reader.hpp"
#include "obrinda/reader/live_terms.hpp"
#include "obrinda/reader/search.hpp"
#include "obrinda/reader/searcher.hpp"
#include "obrinda/schema/document/compact_document.hpp"
#include "obrinda/schema/schema.hpp"
#include "obrinda/schema/term.hpp"
#include "obrinda/store/sequential_fetch.hpp"
#include "obrinda/tokenizer/lower_case_filter.hpp"
