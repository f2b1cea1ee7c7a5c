#pragma once
// TermMerger: the terms of one field over several segments being merged, each distinct term
// once in ascending byte order, with the segments that hold it and its ordinal (and term info)
// in each.

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "obrinda/common/io_error.hpp"
#include "obrinda/common/term_stream_merger.hpp"
#include "obrinda/fst/term_dictionary.hpp"

namespace obrinda::termdict {

class TermMerger {
 public:
  // streams[i]: segment i's whole dictionary of the field (an empty stream for a segment that
  // lacks it). Not movable: the merge walks the streams it owns in place.
  explicit TermMerger(std::vector<fst::TermStream> streams)
      : streams_(std::move(streams)), merger_(streams_) {}
  TermMerger(const TermMerger&) = delete;
  TermMerger& operator=(const TermMerger&) = delete;

  // Moves to the next term; false when every stream is exhausted; a read error of a stream.
  common::IoResult<bool> advance();

  std::span<const std::uint8_t> key() const { return merger_.key(); }
  // (segment ordinal, term ordinal) of the current term, by segment ordinal.
  const std::vector<std::pair<std::uint64_t, std::uint64_t>>& pairs() const { return pairs_; }
  // The current term's streams, by segment ordinal (their term_info() is the term's).
  std::span<const common::TermStreamMerger<fst::TermStream>::Entry> current() const {
    return merger_.current();
  }

 private:
  std::vector<fst::TermStream> streams_;
  common::TermStreamMerger<fst::TermStream> merger_;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> pairs_;
};

}  // namespace obrinda::termdict
