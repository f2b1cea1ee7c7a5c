#pragma once
// The builder's table of recently written nodes: identical nodes are written once. Which nodes
// get shared depends on this table's exact shape (10000 buckets of 2, most recently used
// first, FNV-1a over whole words), so it is part of the byte format.
//
// Laid out for the miss, the common case: the hashes and addresses of a bucket share a cache
// line, and the nodes themselves (small ones inline) are read only when a hash matches. A
// bucket of two keeps its order as the index of its most recently used slot.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "obrinda/fst/internal/building_node.hpp"

namespace obrinda::fst {

struct RegistryLookup {
  bool found = false;
  std::uint64_t address = 0;         // when found
  std::uint64_t* address_slot = nullptr;  // when not found: store the written address here
};

class NodeRegistry {
 public:
  static constexpr std::size_t kBuckets = 10000;
  static constexpr std::size_t kSlotsPerBucket = 2;

  NodeRegistry();
  NodeRegistry(const NodeRegistry&) = delete;
  NodeRegistry& operator=(const NodeRegistry&) = delete;
  NodeRegistry(NodeRegistry&&) = default;
  NodeRegistry& operator=(NodeRegistry&&) = default;

  // Finds a slot holding a node equal to `node` and makes it its bucket's most recent;
  // otherwise copies `node` over the bucket's least recent slot, makes that the most recent
  // and returns it for the caller to fill in the address once the node is written.
  RegistryLookup find_or_insert(const BuildingNode& node);

  static std::uint64_t hash_of(const BuildingNode& node);

 private:
  static constexpr std::size_t kInline = 2;  // transitions held in the slot itself
  static constexpr std::uint64_t kEmpty = 1;  // address of a slot never filled

  struct alignas(32) Bucket {
    std::uint64_t hash[kSlotsPerBucket];
    std::uint64_t address[kSlotsPerBucket];
  };
  struct Node {
    std::uint64_t final_output = 0;
    std::uint64_t outputs[kInline] = {};
    std::uint64_t targets[kInline] = {};
    std::uint8_t inputs[kInline] = {};
    std::uint8_t is_final = 0;
    std::uint16_t count = 0;  // transitions; above kInline they are in `large_`
  };

  bool equal(std::size_t slot, const BuildingNode& node) const;
  void store(std::size_t slot, const BuildingNode& node);

  std::unique_ptr<Bucket[]> buckets_;
  std::unique_ptr<Node[]> nodes_;               // by slot: bucket * 2 + index
  std::unique_ptr<std::uint8_t[]> recent_;      // by bucket: index of the most recent slot
  std::vector<std::vector<BuildingTransition>> large_;  // by slot
};

}  // namespace obrinda::fst
