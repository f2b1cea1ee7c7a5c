#pragma once
// The term info store: the TermInfo of every term of a field, by term ordinal, packed 256 to a
// block (the first in full, the others as bit-packed offsets from it):
//   u64 LE table length L | u64 LE term count | L bytes of 39-byte block metas | data area
// A block meta: u64 LE data offset, the 28-byte reference TermInfo, then the doc_freq, postings
// and positions bit widths.

#include <cstdint>
#include <vector>

#include "obrinda/common/io_error.hpp"
#include "obrinda/common/owned_bytes.hpp"
#include "obrinda/common/writer.hpp"
#include "obrinda/fst/term_info_store.hpp"

namespace obrinda::termdict {

using fst::TermInfo;

inline constexpr std::size_t kTermInfoBlockLen = 256;
inline constexpr std::size_t kTermInfoLen = 28;
inline constexpr std::size_t kBlockMetaLen = 39;

class TermInfoStoreWriter final : public fst::TermInfoStoreWriter {
 public:
  // Adds the next term's info. Fails (invalid input, nothing written) when the term starts a
  // block and its postings or positions range is 4 GiB or longer, which the stored 32-bit
  // length cannot hold.
  common::IoResult<void> write_term_info(const TermInfo& info);
  common::IoResult<void> flush_term_info_block(common::Writer& out) override;
  std::uint64_t num_terms() const { return num_terms_; }

 private:
  void serialize_block();

  std::vector<TermInfo> pending_;
  std::vector<std::uint8_t> metas_;
  std::vector<std::uint8_t> data_;
  std::uint64_t num_terms_ = 0;
};

// Immutable once opened; shared by every reader of the segment.
class TermInfoStore final : public fst::TermInfoStoreReader {
 public:
  // Checks every block meta (widths of at most 56 bits, data offsets inside the data area,
  // one meta per 256 terms) so lookups never read outside the bytes.
  static common::IoResult<TermInfoStore> open(common::OwnedBytes bytes);
  // The empty store.
  TermInfoStore() = default;

  common::IoResult<TermInfo> lookup_term_info(std::uint64_t ordinal) const override;
  // Start loading the bytes lookup_term_info(ordinal) reads, for lookups in several stores:
  // first the block's meta, then (reading that meta) the entry's bits.
  void prefetch_meta(std::uint64_t ordinal) const;
  void prefetch_entry(std::uint64_t ordinal) const;
  std::uint64_t num_terms() const { return num_terms_; }

 private:
  common::OwnedBytes metas_;
  common::OwnedBytes data_;
  std::uint64_t num_terms_ = 0;
};

}  // namespace obrinda::termdict
