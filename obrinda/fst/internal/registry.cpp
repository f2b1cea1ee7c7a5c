/*
 * Remembers built nodes so that an equal one can share an address already known. A node's hash
 * picks one bucket of two slots, and a miss overwrites the slot used less recently, so an equal
 * node seen earlier may have been forgotten. A miss hands back a pointer to the slot's address,
 * and the entry cannot match until the caller stores an address there.
 */
#include "obrinda/fst/internal/registry.hpp"

#include <algorithm>

namespace obrinda::fst {
namespace {

constexpr std::uint64_t kFnvOffset = 14695981039346656037ULL;
constexpr std::uint64_t kFnvPrime = 1099511628211ULL;

// Xor then multiply as in FNV-1a, but over a whole 64-bit value at a time instead of a byte. The
// product wraps.
inline void mix(std::uint64_t& h, std::uint64_t v) { h = (h ^ v) * kFnvPrime; }

}  // namespace

NodeRegistry::NodeRegistry()
    : buckets_(new Bucket[kBuckets]),
      nodes_(new Node[kBuckets * kSlotsPerBucket]),
      recent_(new std::uint8_t[kBuckets]()),
      large_(kBuckets * kSlotsPerBucket) {
  for (std::size_t b = 0; b < kBuckets; ++b) {
    for (std::size_t i = 0; i < kSlotsPerBucket; ++i) {
      buckets_[b].hash[i] = 0;
      // The address alone marks a slot as unused, so nodes_ is not read before store() has filled
      // it.
      buckets_[b].address[i] = kEmpty;
    }
  }
}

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

bool NodeRegistry::equal(std::size_t slot, const BuildingNode& node) const {
  const Node& held = nodes_[slot];
  if (held.count != node.transitions.size() || (held.is_final != 0) != node.is_final ||
      held.final_output != node.final_output) {
    return false;
  }
  // Nodes with more than kInline transitions keep them in large_, and the inline arrays then hold
  // nothing that belongs to this node.
  if (held.count > kInline) return large_[slot] == node.transitions;
  for (std::size_t i = 0; i < held.count; ++i) {
    const BuildingTransition& t = node.transitions[i];
    if (held.inputs[i] != t.input || held.outputs[i] != t.output || held.targets[i] != t.target) return false;
  }
  return true;
}

void NodeRegistry::store(std::size_t slot, const BuildingNode& node) {
  Node& held = nodes_[slot];
  held.final_output = node.final_output;
  held.is_final = node.is_final ? 1 : 0;
  // Sixteen bits are needed because a node can have 256 transitions, one more than a byte holds.
  held.count = static_cast<std::uint16_t>(node.transitions.size());
  if (held.count > kInline) {
    large_[slot].assign(node.transitions.begin(), node.transitions.end());
    return;
  }
  for (std::size_t i = 0; i < held.count; ++i) {
    const BuildingTransition& t = node.transitions[i];
    held.inputs[i] = t.input;
    held.outputs[i] = t.output;
    held.targets[i] = t.target;
  }
}

RegistryLookup NodeRegistry::find_or_insert(const BuildingNode& node) {
  static_assert(kSlotsPerBucket == 2, "the bucket order is kept as one index");
  const std::uint64_t hash = hash_of(node);
  const std::size_t b = static_cast<std::size_t>(hash % kBuckets);
  Bucket& bucket = buckets_[b];
  // Two slots never hold equal nodes (a node is stored only when not found), so the order in
  // which they are tried does not matter.
  for (std::size_t i = 0; i < kSlotsPerBucket; ++i) {
    // The hash is a cheap filter; equal() still decides, because different nodes can share a hash.
    if (bucket.address[i] != kEmpty && bucket.hash[i] == hash && equal(b * kSlotsPerBucket + i, node)) {
      recent_[b] = static_cast<std::uint8_t>(i);
      return {true, bucket.address[i], nullptr};
    }
  }
  // With two slots, the one not used last is the older: recent 1 gives victim 0.
  const std::size_t victim = 1 - recent_[b];
  store(b * kSlotsPerBucket + victim, node);
  bucket.hash[victim] = hash;
  // Clears the replaced node's address, which would otherwise be returned for the new node.
  bucket.address[victim] = kEmpty;
  recent_[b] = static_cast<std::uint8_t>(victim);
  // The address has to be set before the next lookup; until then an equal node misses and is
  // stored in the other slot as well.
  return {false, 0, &bucket.address[victim]};
}

}  // namespace obrinda::fst
