/*
 * Steps the merge to its next term and notes which segments hold it, and at which ordinal.
 */
#include "obrinda/termdict/term_merger.hpp"

namespace obrinda::termdict {

common::IoResult<bool> TermMerger::advance() {
  auto more = merger_.advance();
  // At the end or on an error, pairs_ still holds the previous term's pairs.
  if (!more || !*more) return more;
  pairs_.clear();
  for (const auto& entry : merger_.current()) {
    pairs_.emplace_back(entry.input, entry.stream->term_ordinal());
  }
  return true;
}

}  // namespace obrinda::termdict
