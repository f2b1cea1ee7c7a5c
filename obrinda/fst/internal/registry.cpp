#include "obrinda/fst/internal/registry.hpp"

#include <utility>

namespace obrinda::fst {
namespace {

constexpr std::uint64_t kFnvOffset = 14695981039346656037ULL;
constexpr std::uint64_t kFnvPrime = 1099511628211ULL;

inline void mix(std::uint64_t& h, std::uint64_t v) { h = (h ^ v) * kFnvPrime; }

}  // namespace

NodeRegistry::NodeRegistry() : slots_(kBuckets * kSlotsPerBucket) {}

std::uint64_t NodeRegistry::hash_of(const BuildingNode& node) {
  std::uint64_t h = kFnvOffset;
  mix(h, node.is_final ? 1 : 0);
  mix(h, node.final_output);
  for (const BuildingTransition& t : node.transitions) {
    mix(h, t.input);
    mix(h, t.output);
    mix(h, t.target);
  }
  return h;
}

RegistryLookup NodeRegistry::find_or_insert(const BuildingNode& node) {
  const std::uint64_t hash = hash_of(node);
  RegistrySlot* bucket = &slots_[static_cast<std::size_t>(hash % kBuckets) * kSlotsPerBucket];
  for (std::size_t i = 0; i < kSlotsPerBucket; ++i) {
    if (bucket[i].address != 1 && bucket[i].hash == hash && bucket[i].node == node) {
      for (std::size_t j = i; j > 0; --j) std::swap(bucket[j], bucket[j - 1]);
      return {true, bucket[0].address, nullptr};
    }
  }
  RegistrySlot& last = bucket[kSlotsPerBucket - 1];
  last.node.is_final = node.is_final;
  last.node.final_output = node.final_output;
  last.node.transitions.assign(node.transitions.begin(), node.transitions.end());
  last.address = 1;
  last.hash = hash;
  for (std::size_t j = kSlotsPerBucket - 1; j > 0; --j) std::swap(bucket[j], bucket[j - 1]);
  return {false, 0, &bucket[0]};
}

}  // namespace obrinda::fst
