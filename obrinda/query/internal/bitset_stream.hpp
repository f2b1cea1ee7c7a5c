#pragma once
// BitSetDocStream: the documents of a bit set in ascending order. It carries no score of its
// own: queries wrap it in a ConstScoreStream.

#include <cstdint>

#include "obrinda/common/bitset.hpp"
#include "obrinda/query/internal/scorer.hpp"

namespace obrinda::query {

class BitSetDocStream final : public DocStream {
 public:
  explicit BitSetDocStream(common::BitSet bits);

  DocId next_doc() override;
  DocId skip_to_doc(DocId target) override;
  DocId current_doc() const override { return doc_; }
  std::uint32_t estimate_size() const override { return static_cast<std::uint32_t>(bits_.len()); }

 private:
  // Loads the first non-empty word at or after `bucket` (with bits below `from_bit` cleared
  // in that first word) and pops its lowest bit.
  DocId seek_word(std::uint32_t bucket, std::uint32_t from_bit);
  DocId pop_lowest();

  common::BitSet bits_;
  std::uint64_t word_ = 0;  // bits of the current word not yet visited
  std::uint32_t bucket_ = 0;
  DocId doc_ = kEndDoc;
};

}  // namespace obrinda::query
