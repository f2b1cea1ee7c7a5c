#pragma once
// The count collector: the number of alive documents that match, summed over the segments.

#include <cstdint>
#include <numeric>
#include <span>

#include "obrinda/query/query.hpp"

namespace obrinda::collector {

struct CountCollector {
  using SegmentResult = std::uint32_t;
  using Result = std::uint64_t;

  core::EngineResult<std::uint32_t> collect_segment(const query::CompiledQuery& query, std::uint32_t,
                                                    const index::SegmentReader& segment) const {
    return query.count(segment);
  }
  std::uint64_t merge(std::span<const std::uint32_t> counts) const {
    return std::accumulate(counts.begin(), counts.end(), std::uint64_t{0});
  }
};

}  // namespace obrinda::collector
