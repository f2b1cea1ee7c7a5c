#pragma once
// Test support: where a term's postings sit in a segment's ".idx" file, for tests that damage
// index files on purpose.

#include <cstdint>
#include <optional>
#include <string>

#include "obrinda/directory/composite_file.hpp"
#include "obrinda/index/index.hpp"
#include "obrinda/index/segment_reader.hpp"
#include "obrinda/schema/term.hpp"

namespace obrinda::index::testing {

struct PostingsOffset {
  std::string file;      // "{segment}.idx"
  std::uint64_t offset;  // of the term's skip data length, in that file
};

// The postings of `term` in `segment`, or nullopt when the segment has fewer than `min_docs`
// documents with it or cannot be read.
inline std::optional<PostingsOffset> postings_offset(const Index& index, const SegmentReader& segment,
                                                     const schema::Term& term, std::uint32_t min_docs) {
  auto info = segment.term_info(term);
  if (!info || !*info || (*info)->doc_freq < min_docs) return std::nullopt;
  std::string name = segment.segment_id().uuid_string() + ".idx";
  auto body = index.directory().open_read(name);
  if (!body) return std::nullopt;
  auto composite = directory::CompositeFile::open(*body);
  if (!composite) return std::nullopt;
  auto section = composite->open_read(term.field().id);
  if (!section) return std::nullopt;
  // The section starts with its token count (8 bytes).
  return PostingsOffset{std::move(name), section->start() + 8 + (*info)->postings_start};
}

}  // namespace obrinda::index::testing
