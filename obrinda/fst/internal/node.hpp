#pragma once
// One node of a transducer's bytes, decoded in place. Nodes are read from their last byte (the
// state byte, whose position is the node's address) downwards. Decoding checks every position
// against the bytes, so corrupt data is refused instead of read out of bounds.

#include <cstddef>
#include <cstdint>
#include <span>

#include "obrinda/common/io_error.hpp"

namespace obrinda::fst {

// Address of the final node without transitions and with output 0, which takes no bytes.
inline constexpr std::uint64_t kFinalLeafAddress = 0;
// The builder's marker for "no node"; never written.
inline constexpr std::uint64_t kNoAddress = 1;
// A target computed from corrupt bytes; decoding it always fails.
inline constexpr std::uint64_t kInvalidAddress = ~std::uint64_t{0};

enum class NodeKind : std::uint8_t {
  kFinalLeaf,
  kOneToPrevious,
  kOneTransition,
  kManyTransitions,
};

struct FstTransition {
  std::uint8_t input = 0;
  std::uint64_t output = 0;
  std::uint64_t target = 0;
};

// Returned by find_transition when the byte has no transition.
inline constexpr std::size_t kNoTransition = ~std::size_t{0};

class FstNode {
 public:
  // The final leaf.
  FstNode() = default;

  NodeKind kind() const { return kind_; }
  std::uint64_t address() const { return address_; }
  std::uint64_t start() const { return start_; }
  std::size_t transition_count() const { return count_; }
  bool is_final() const { return final_; }
  std::uint64_t final_output() const { return final_output_; }
  std::uint8_t state_byte() const { return state_; }
  std::uint8_t pack_size_byte() const { return static_cast<std::uint8_t>(w_ << 4 | o_); }

  // Requires i < transition_count() (the process stops otherwise: transition numbers come
  // from counts and checked index entries, never straight from the bytes). A target below
  // the FST's start (corrupt deltas) comes back as kInvalidAddress.
  FstTransition transition_at(std::size_t i) const;
  // Input byte of transition i; requires i < transition_count().
  std::uint8_t input_at(std::size_t i) const;
  // Number of the transition for `byte`, or kNoTransition.
  std::size_t find_transition(std::uint8_t byte) const;

 private:
  friend common::IoResult<FstNode> read_node(std::span<const std::uint8_t> fst,
                                             std::uint64_t version, std::uint64_t address);

  const std::uint8_t* data_ = nullptr;  // the whole FST
  std::uint64_t address_ = 0;
  std::uint64_t start_ = 0;
  std::uint64_t top_ = 0;  // ManyTransitions: one past the last input byte
  std::uint32_t count_ = 0;
  NodeKind kind_ = NodeKind::kFinalLeaf;
  bool final_ = true;
  bool has_index_ = false;
  std::uint8_t state_ = 0;
  std::uint8_t w_ = 0;  // transition (delta) width
  std::uint8_t o_ = 0;  // output width
  std::uint8_t input_ = 0;  // single-transition kinds
  std::uint64_t final_output_ = 0;
  std::uint64_t one_output_ = 0;  // single-transition kinds
  std::uint64_t one_target_ = 0;  // single-transition kinds
};

// Decodes the node at `address` of the FST bytes `fst` written with format `version` (1 or 2).
// Address 0 is the final leaf. Positions outside the bytes or widths above 8 are refused as
// invalid data. The node keeps a pointer into `fst`.
common::IoResult<FstNode> read_node(std::span<const std::uint8_t> fst, std::uint64_t version,
                                    std::uint64_t address);

// One step of an exact key lookup: the node at `address` checked as read_node checks it, then
// its transition for `byte` taken without decoding the rest of the node. A walk of these steps
// meets the same nodes and refuses the same damage as one of read_node, find_transition and
// transition_at, with no node copied out.
enum class StepResult : std::uint8_t { kFollowed, kNoTransition, kCorrupt };
// The error of a damaged node at `address`, as read_node and the exact steps report it.
std::unexpected<common::IoError> corrupted_node(std::uint64_t address);
struct ExactStep {
  StepResult result = StepResult::kNoTransition;
  std::uint64_t output = 0;  // kFollowed: the transition's output
  std::uint64_t target = 0;  // kFollowed: the node it leads to
};
ExactStep step_exact(std::span<const std::uint8_t> fst, std::uint64_t version, std::uint64_t address,
                     std::uint8_t byte);
// The end of an exact lookup at `address`: the node checked as read_node checks it; kFollowed
// with its final output when it is final, kNoTransition when not.
ExactStep finish_exact(std::span<const std::uint8_t> fst, std::uint64_t version, std::uint64_t address);

// The 1-based position of `byte` in the common inputs, 0 when it is not one of them.
std::uint8_t common_index(std::uint8_t byte);
// The byte at 1-based position `index` (1..63) of the common inputs.
std::uint8_t common_input(std::uint8_t index);

// Bytes needed to hold n, at least 1.
inline std::uint8_t pack_width(std::uint64_t n) {
  std::uint8_t w = 1;
  while (w < 8 && (n >> (8 * w)) != 0) ++w;
  return w;
}

}  // namespace obrinda::fst
