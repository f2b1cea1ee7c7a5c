#pragma once
// A segment's term dictionary of one field: an FST from key bytes to term ordinals and the term
// info store from ordinals to TermInfo. Section layout:
//   FST | term info store (L bytes) | u64 LE L | u32 LE version 1 | u32 LE type 1 ("Fst")
// Immutable once opened; shared by every thread that searches the segment.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "obrinda/common/file_slice.hpp"
#include "obrinda/common/io_error.hpp"
#include "obrinda/fst/fst_map.hpp"
#include "obrinda/fst/term_dictionary.hpp"
#include "obrinda/termdict/term_info_store.hpp"

namespace obrinda::termdict {

class TermDictionary {
 public:
  // A section ending in the dictionary type word.
  static common::IoResult<TermDictionary> open(const common::FileSlice& section);
  // The same without the type word.
  static common::IoResult<TermDictionary> open_fst(const common::FileSlice& bytes);
  // The shared dictionary without terms, for fields that have none.
  static std::shared_ptr<const TermDictionary> empty();

  common::IoResult<std::optional<TermInfo>> get(std::span<const std::uint8_t> key) const;
  // get(key) in each of `dictionaries` into the same place of `out`, the dictionaries' reads
  // overlapping (FstMap::get_in_each).
  static void get_in_each(std::span<const TermDictionary* const> dictionaries, std::span<const std::uint8_t> key,
                          std::span<common::IoResult<std::optional<TermInfo>>> out);
  // The same with a key of its own for each dictionary.
  static void get_in_each(std::span<const TermDictionary* const> dictionaries,
                          std::span<const std::span<const std::uint8_t>> keys,
                          std::span<common::IoResult<std::optional<TermInfo>>> out);
  common::IoResult<std::optional<std::uint64_t>> term_ord(std::span<const std::uint8_t> key) const;
  common::IoResult<TermInfo> term_info_from_ord(std::uint64_t ordinal) const {
    return store_.lookup_term_info(ordinal);
  }
  std::uint64_t num_terms() const { return store_.num_terms(); }

  // Keys in order (within the options' bounds and accepted by their automaton), each with its
  // ordinal and TermInfo. The stream must not outlive the dictionary.
  common::IoResult<fst::TermStream> stream(fst::StreamOptions options = {}) const {
    return fst::TermStream::open(fst_, store_, std::move(options));
  }
  const fst::FstMap& fst() const { return fst_; }

 private:
  TermDictionary(fst::FstMap fst, TermInfoStore store)
      : fst_(std::move(fst)), store_(std::move(store)) {}

  fst::FstMap fst_;
  TermInfoStore store_;
};

// The empty dictionary's bytes: an FST without keys, an empty store, u64 16, u32 1 (no type
// word: it is opened with open_fst).
std::vector<std::uint8_t> empty_term_dictionary_bytes();

}  // namespace obrinda::termdict
