#pragma once
// Finding the documents of the live index that no longer name an entry on disk, at and below a
// path being indexed again, and queueing their deletes.

#include <string_view>

#include "base/result.hpp"
#include "obrinda/obrinda.hpp"
#include "src/global_search/internal/ignore.hpp"
#include "src/global_search/internal/schema.hpp"

namespace nolvo::global_search {

// Where the documents of a path stand in the index before it is indexed again.
struct IndexedPath {
  const obrinda::reader::Searcher& searcher;  // the index as committed before the run
  obrinda::indexer::IndexWriter& writer;
  const GlobalSearchFields& fields;
};

// The prefix of every document path below the normalised `path` ("/a/b/" for "/a/b", "/" for "/").
std::string path_below_prefix(std::string_view path);

// `path` (normalised) names nothing any more: queues the deletes of its document and of every
// document below it. Whether there was any; engine read errors as their text.
Result<bool> delete_documents_at_and_below(const IndexedPath& index, std::string_view path);

// What checking the documents below an existing folder found.
struct BelowFolder {
  bool own_document = false;  // the folder itself has a document (either spelling)
  bool changed = false;       // a delete was queued
};

// `folder` (normalised) exists: queues the deletes of the documents below it whose entry is gone,
// is a link now, lies below one of those, or is ignored, and of the folder's document spelled
// with a trailing '/'. Documents of entries that are still there are left to the walk.
Result<BelowFolder> delete_vanished_documents_below(const IndexedPath& index, std::string_view folder,
                                                    const IgnoreMatcher& ignore);

}  // namespace nolvo::global_search
