#pragma once
// A node the builder has not written yet, and its encoding into the node byte format.

#include <cstdint>
#include <vector>

namespace obrinda::fst {

struct BuildingTransition {
  std::uint64_t output = 0;
  std::uint64_t target = 0;
  std::uint8_t input = 0;

  friend bool operator==(const BuildingTransition&, const BuildingTransition&) = default;
};

struct BuildingNode {
  bool is_final = false;
  std::uint64_t final_output = 0;  // 0 unless is_final
  std::vector<BuildingTransition> transitions;  // increasing input order

  friend bool operator==(const BuildingNode&, const BuildingNode&) = default;
};

// Appends the bytes of `node` written at address position `start` (the count of bytes written
// before it) to `out`. `last_address` is the address of the node written just before, which
// lets a single-transition node pointing at it drop its delta.
// Requires: every target is 0 or below `start`; at most 256 transitions.
void encode_node(const BuildingNode& node, std::uint64_t start, std::uint64_t last_address,
                 std::vector<std::uint8_t>& out);

}  // namespace obrinda::fst
