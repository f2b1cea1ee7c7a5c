#pragma once
// The builder's table of recently written nodes: identical nodes are written once. Which nodes
// get shared depends on this table's exact shape (10000 buckets of 2, most recently used
// first, FNV-1a over whole words), so it is part of the byte format.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "obrinda/fst/internal/building_node.hpp"

namespace obrinda::fst {

struct RegistrySlot {
  BuildingNode node;
  std::uint64_t address = 1;  // 1: empty slot
  std::uint64_t hash = 0;     // of node; compared first to skip most node comparisons
};

struct RegistryLookup {
  bool found = false;
  std::uint64_t address = 0;     // when found
  RegistrySlot* slot = nullptr;  // when not found: store the written address here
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

  // Finds a slot holding a node equal to `node` and moves it to the front of its bucket;
  // otherwise copies `node` into the bucket's last slot, moves that to the front and returns it
  // for the caller to fill in the address once the node is written.
  RegistryLookup find_or_insert(const BuildingNode& node);

  static std::uint64_t hash_of(const BuildingNode& node);

 private:
  std::vector<RegistrySlot> slots_;
};

}  // namespace obrinda::fst
