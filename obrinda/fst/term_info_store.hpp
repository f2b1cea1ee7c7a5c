#pragma once
// What the term dictionary needs of the term-info store, which belongs to the postings side:
// its writer, flushed once right after the FST, and its lookup by term ordinal. The store's
// own byte format lives with the postings code; these interfaces stand in until it is wired.

#include <cstdint>

#include "obrinda/common/io_error.hpp"
#include "obrinda/common/writer.hpp"

namespace obrinda::fst {

// A term's document frequency and the byte ranges of its postings and positions.
struct TermInfo {
  std::uint32_t doc_freq = 0;
  std::uint64_t postings_start = 0;
  std::uint64_t postings_end = 0;
  std::uint64_t positions_start = 0;
  std::uint64_t positions_end = 0;

  friend bool operator==(const TermInfo&, const TermInfo&) = default;
};

class TermInfoStoreWriter {
 public:
  virtual ~TermInfoStoreWriter() = default;
  // Writes the pending partial block and then the whole store through `out`.
  virtual common::IoResult<void> flush_term_info_block(common::Writer& out) = 0;
};

class TermInfoStoreReader {
 public:
  virtual ~TermInfoStoreReader() = default;
  // The record of term `ordinal`; an ordinal beyond the store is invalid data.
  virtual common::IoResult<TermInfo> lookup_term_info(std::uint64_t ordinal) const = 0;
};

}  // namespace obrinda::fst
