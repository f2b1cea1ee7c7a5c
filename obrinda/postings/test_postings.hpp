/*
 * Runs a term map through the real serializer into strings held in memory, then opens readers over
 * the same bytes, so a test can check both the raw layout and what reads back. write_field uses
 * field 0 and Written opens component 0, so the two must keep the same field number. Failed steps
 * are reported with EXPECT, which does not stop the helper, so the first failure a test logs is
 * the one to look at.
 */
#pragma once
// Test support: writes one field's postings through the serializer into memory and opens
// readers over them.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "obrinda/directory/memory_sink.hpp"
#include "obrinda/postings/field_postings_reader.hpp"
#include "obrinda/postings/serializer.hpp"

namespace obrinda::postings::testing {

using schema::IndexRecordOption;

// One posting as a test states it. In a positions field, tf must equal positions.size(), because
// the serializer needs exactly that many deltas.
struct Doc {
  std::uint32_t id;
  std::uint32_t tf;
  std::vector<std::uint32_t> positions;  // absolute, ascending; empty without positions
};
using Terms = std::map<std::string, std::vector<Doc>>;

// A written field: the three component files and readers over them.
struct Written {
  std::string term_file, postings_file, positions_file;

  // Copies the whole file on each call, so the returned slice does not lean on this object's
  // strings.
  common::FileSlice section(const std::string& file) const {
    auto composite = directory::CompositeFile::open(
        common::file_slice_from_bytes(common::OwnedBytes::copy_of(file)));
    EXPECT_TRUE(composite);
    auto slice = composite->open_read(0);
    EXPECT_TRUE(slice);
    return *slice;
  }
  // Drops the 8-byte count, so that index 0 here is also the point from which the serializer
  // counts its posting offsets.
  std::string postings_body() const {  // the section after the token count
    auto bytes = common::read_file_slice_bytes(section(postings_file));
    return std::string(bytes->as_string_view().substr(8));
  }
  std::string positions_section() const {
    return std::string(common::read_file_slice_bytes(section(positions_file))->as_string_view());
  }
  FieldPostingsReader reader(IndexRecordOption option) const {
    auto dictionary = termdict::TermDictionary::open(section(term_file));
    EXPECT_TRUE(dictionary) << dictionary.error().message;
    auto reader = FieldPostingsReader::open(
        std::make_shared<const termdict::TermDictionary>(std::move(*dictionary)),
        section(postings_file), section(positions_file), option);
    EXPECT_TRUE(reader);
    return std::move(*reader);
  }
};

// The map hands out its keys in byte order, which meets the serializer's rule of strictly
// increasing keys; the documents of each term must already be in increasing id order.
inline Written write_field(const Terms& terms, IndexRecordOption option, bool record_freqs = true,
                    std::optional<fieldnorm::FieldnormReader> norms = std::nullopt,
                    std::uint64_t total_tokens = 1000) {
  Written w;
  PostingsSectionsWriter writer(
      directory::WriteHandle(std::make_unique<directory::MemorySink>(w.term_file)),
      directory::WriteHandle(std::make_unique<directory::MemorySink>(w.postings_file)),
      directory::WriteHandle(std::make_unique<directory::MemorySink>(w.positions_file)));
  auto field = writer.open_field(schema::Field{0}, option, total_tokens, std::move(norms));
  EXPECT_TRUE(field);
  for (const auto& [key, docs] : terms) {
    auto started = (*field)->new_term(
        {reinterpret_cast<const std::uint8_t*>(key.data()), key.size()},
        static_cast<std::uint32_t>(docs.size()), record_freqs);
    EXPECT_TRUE(started);
    for (const Doc& d : docs) {
      // Positions 3, 7, 12 become the deltas 3, 4, 5: the first is measured from 0.
      std::vector<std::uint32_t> deltas;
      std::uint32_t previous = 0;
      for (std::uint32_t p : d.positions) {
        deltas.push_back(p - previous);
        previous = p;
      }
      (*field)->write_doc(d.id, d.tf, deltas);
    }
    EXPECT_TRUE((*field)->close_term());
  }
  // The field has to be closed before the writer, since this call still flushes the dictionary
  // into the term file.
  EXPECT_TRUE((*field)->close());
  EXPECT_TRUE(writer.close());
  return w;
}

// docs_range(10, 3, 5) gives documents 10, 15 and 20, each with the frequency tf and no positions.
inline std::vector<Doc> docs_range(std::uint32_t from, std::uint32_t count, std::uint32_t step = 1,
                            std::uint32_t tf = 1) {
  std::vector<Doc> docs;
  for (std::uint32_t i = 0; i < count; ++i) docs.push_back({from + i * step, tf, {}});
  return docs;
}

}  // namespace obrinda::postings::testing
