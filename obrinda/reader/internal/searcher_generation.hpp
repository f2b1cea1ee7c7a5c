#pragma once
// SearcherGeneration: which segments, in which state of their deletions, a searcher reads.

#include <array>
#include <cstdint>
#include <map>
#include <optional>

#include "obrinda/common/inventory.hpp"
#include "obrinda/index/segment_meta.hpp"

namespace obrinda::reader {

using SegmentIdBytes = std::array<std::uint8_t, 16>;
// Segment id (ordered byte by byte) to its delete opstamp, absent without deletions.
using GenerationSegments = std::map<SegmentIdBytes, std::optional<index::Opstamp>>;

struct SearcherGeneration {
  std::uint64_t generation_id = 0;
  GenerationSegments segments;
};

using GenerationInventory = common::ObjectInventory<SearcherGeneration>;
using TrackedGeneration = GenerationInventory::Tracked;

}  // namespace obrinda::reader
