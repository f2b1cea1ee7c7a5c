#pragma once
// The FST term dictionary: an FST from term bytes to term ordinals (0, 1, ... in key order),
// followed by the term-info store. File layout: FST, term-info store, u64 store length,
// u32 1 (the dictionary version).

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "obrinda/common/io_error.hpp"
#include "obrinda/common/writer.hpp"
#include "obrinda/fst/builder.hpp"
#include "obrinda/fst/fst_map.hpp"
#include "obrinda/fst/stream.hpp"
#include "obrinda/fst/term_info_store.hpp"

namespace obrinda::fst {

inline constexpr std::uint32_t kFstTermDictionaryVersion = 1;

class TermDictionaryBuilder {
 public:
  // Writes the FST header to `output`. Requires: `output` and `store` outlive the builder.
  static common::IoResult<TermDictionaryBuilder> create(common::Writer& output,
                                                        TermInfoStoreWriter& store);

  // Adds the next term with the next ordinal. FST errors come back as I/O errors of kind
  // other carrying the FST error's text.
  common::IoResult<void> insert_term(std::span<const std::uint8_t> term);
  common::IoResult<void> insert_term(std::string_view term) {
    return insert_term({reinterpret_cast<const std::uint8_t*>(term.data()), term.size()});
  }

  // Finishes the FST, writes the term-info store, its u64 length and the u32 version 1.
  // Every error comes back as an I/O error of kind other. Call once.
  common::IoResult<void> finish();

  std::uint64_t term_ordinal() const { return ordinal_; }

  // What finish() writes after the FST: the term-info store, its u64 length and the u32
  // version, for a dictionary whose FST was built apart and written to `output` already.
  static common::IoResult<void> write_store(common::Writer& output, TermInfoStoreWriter& store);

 private:
  TermDictionaryBuilder(FstBuilder fst, common::Writer& output, TermInfoStoreWriter& store)
      : fst_(std::move(fst)), output_(&output), store_(&store) {}

  FstBuilder fst_;
  common::Writer* output_;
  TermInfoStoreWriter* store_;
  std::uint64_t ordinal_ = 0;
};

// The dictionary's term stream: each key with its ordinal and term-info record.
class TermStream {
 public:
  // Requires: `store` outlives the stream.
  static common::IoResult<TermStream> open(const FstMap& fst, const TermInfoStoreReader& store,
                                           StreamOptions options = {});

  // Moves to the next term; false at the end.
  common::IoResult<bool> advance();

  std::span<const std::uint8_t> key() const { return key_; }
  std::uint64_t term_ordinal() const { return ordinal_; }
  const TermInfo& term_info() const { return term_info_; }

 private:
  TermStream(FstStream stream, const TermInfoStoreReader& store)
      : stream_(std::move(stream)), store_(&store) {
    key_.reserve(100);
  }

  FstStream stream_;
  const TermInfoStoreReader* store_;
  std::vector<std::uint8_t> key_;
  std::uint64_t ordinal_ = 0;
  TermInfo term_info_;
};

}  // namespace obrinda::fst
