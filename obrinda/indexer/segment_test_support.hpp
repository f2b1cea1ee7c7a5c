/*
 * Carries a list of documents through the write path and back, so a test can compare plain values
 * instead of index internals. The index lives on a clone of the caller's directory, the writer
 * fills a fresh segment of that index, and the finished segment is turned into a handle whose
 * postings can then be walked into Posting values. Errors take two routes: writing returns them,
 * so a test can assert on a failed write, while index creation and posting reads end in
 * common::fatal.
 */
#pragma once
// Test and fuzz support: an index in a RamDirectory, segments written from documents and
// opened again, and the postings of a term read back as (doc, tf, positions).

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "obrinda/directory/ram_directory.hpp"
#include "obrinda/index/index.hpp"
#include "obrinda/index/segment_reader.hpp"
#include "obrinda/indexer/internal/segment_writer.hpp"
#include "obrinda/postings/skip_reader.hpp"

namespace obrinda::indexer::testing {

inline index::Index make_ram_index(schema::SharedSchema schema, const directory::RamDirectory& ram) {
  index::IndexBuilder builder;
  builder.schema = std::move(schema);
  builder.settings.docstore_compress_dedicated_thread = false;
  auto created = index::create_index_in_directory(builder, ram.box_clone());
  if (!created) common::fatal("test index: " + core::format_index_error(created.error()));
  return std::move(*created);
}

// Writes `docs` (opstamps 0, 1, ...) into a new segment and returns its finished handle.
inline core::EngineResult<index::SegmentHandle> write_segment(
    const index::Index& index, std::vector<schema::document::CompactDocument> docs,
    std::size_t budget = 50'000'000) {
  index::SegmentHandle segment = index::new_index_segment(index);
  auto writer = SegmentWriter::create(budget, segment);
  if (!writer) return std::unexpected(std::move(writer.error()));
  // The loop index becomes the opstamp and each document is moved out of `docs`. The first
  // document that fails ends the write, so later ones are not added.
  for (std::size_t i = 0; i < docs.size(); ++i) {
    if (auto added = (*writer)->add_document({i, std::move(docs[i])}); !added) {
      return std::unexpected(std::move(added.error()));
    }
  }
  // Read before finalize, which is called on an rvalue and so uses up the writer; the segment meta
  // below still needs this value.
  const std::uint32_t max_doc = (*writer)->max_doc();
  auto finished = std::move(**writer).finalize();
  if (!finished) return std::unexpected(std::move(finished.error()));
  return index::clone_reader_handles(index, index::finish_segment_meta(segment.meta, max_doc));
}

// Equality covers all three fields, including the order of positions. A failed comparison prints,
// for example, "{doc 3, tf 2, positions 0 4}".
struct Posting {
  std::uint32_t doc = 0;
  std::uint32_t term_freq = 0;
  std::vector<std::uint32_t> positions;

  friend bool operator==(const Posting&, const Posting&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Posting& p) {
    out << "{doc " << p.doc << ", tf " << p.term_freq << ", positions";
    for (auto position : p.positions) out << ' ' << position;
    return out << '}';
  }
};

// The postings of `key` in `field`, read with the field's own record option.
inline std::vector<Posting> read_postings(const index::SegmentReader& reader, std::uint32_t field,
                                          std::string_view key) {
  auto inverted = reader.inverted_index({field});
  if (!inverted) common::fatal("test postings: " + core::format_index_error(inverted.error()));
  auto postings = (*inverted)->read_postings(
      {reinterpret_cast<const std::uint8_t*>(key.data()), key.size()}, (*inverted)->record_option());
  if (!postings) common::fatal("test postings: " + postings.error().message);
  std::vector<Posting> out;
  // An empty inner value is not an error: it yields an empty list, unlike the failed read above.
  if (!*postings) return out;
  // The postings already stand on their first document, so doc() is read before any advance();
  // advancing first would skip it.
  for (std::uint32_t doc = (*postings)->doc(); doc != kEndDoc; doc = (*postings)->advance()) {
    Posting posting{doc, (*postings)->term_freq(), {}};
    (*postings)->positions_with_offset(0, posting.positions);
    out.push_back(std::move(posting));
  }
  return out;
}

}  // namespace obrinda::indexer::testing
