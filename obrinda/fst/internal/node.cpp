/*
 * Decodes nodes from raw FST bytes along two paths. read_node() fills an FstNode, whose methods
 * then find and unpack transitions, while step_exact() and finish_exact() go through read_head()
 * to follow or end a lookup without building one. Both paths pick the layout from the top two bits
 * of the state byte and work out the node's lowest byte before they unpack outputs or deltas. They
 * repeat the same layout arithmetic, so a change to one has to be made in the other.
 */
#include "obrinda/fst/internal/node.hpp"

#include <array>
#include <bit>
#include <cstring>
#include <string>
#include <string_view>

namespace obrinda::fst {
namespace {

// The most frequent input bytes; single-transition nodes store their index instead of the byte.
constexpr std::string_view kCommonInputs =
    "te/oasripcnw.hlm-du012g=:bf3y5&_4v9678k%?xCDASFIBEjPTzRNM+LOqHG";
// A state byte has six bits for the index and 0 means "input stored separately", so 63 entries are
// the most that fit.
static_assert(kCommonInputs.size() == 63);

constexpr std::array<std::uint8_t, 256> make_common_index() {
  std::array<std::uint8_t, 256> table{};
  for (std::size_t i = 0; i < kCommonInputs.size(); ++i) {
    // Positions are shifted by one so that 0 can mean "not a common input": 't' gets 1 and 'e'
    // gets 2.
    table[static_cast<std::uint8_t>(kCommonInputs[i])] = static_cast<std::uint8_t>(i + 1);
  }
  return table;
}
constexpr std::array<std::uint8_t, 256> kCommonIndex = make_common_index();

// Little-endian, `width` bytes (0 to 8) at p.
inline std::uint64_t unpack(const std::uint8_t* p, unsigned width) {
  std::uint64_t v = 0;
  // Each byte is widened before the shift, because shifting an int by 32 or more is undefined. The
  // bytes 0x34, 0x12 give 0x1234, and width 0 gives 0.
  for (unsigned i = 0; i < width; ++i) v |= std::uint64_t{p[i]} << (8 * i);
  return v;
}

common::IoResult<FstNode> corrupted(std::uint64_t address) { return corrupted_node(address); }

// Deltas count down from the node's lowest byte, not from its address: start 22 with delta 1 leads
// to 21. Delta 0 is reserved for the final leaf. A delta above start would wrap, so it becomes
// kInvalidAddress, which the next decoding step refuses.
constexpr std::uint64_t target_from_delta(std::uint64_t start, std::uint64_t delta) {
  if (delta == 0) return kFinalLeafAddress;
  return delta <= start ? start - delta : kInvalidAddress;
}

// `width` bytes (0 to 8) at p as unpack() reads them, with one load where eight bytes lie
// before `end`.
inline std::uint64_t unpack_fast(const std::uint8_t* p, unsigned width, const std::uint8_t* end) {
  if constexpr (std::endian::native == std::endian::little) {
    // The load touches eight bytes whatever the width, so near the end of the data the bytewise
    // loop takes over.
    if (end - p >= 8) {
      std::uint64_t v;
      std::memcpy(&v, p, 8);
      // Width 8 is handled apart because a shift by 64 is undefined. Width 2 keeps the mask
      // 0xFFFF, and width 0 masks everything away.
      return width >= 8 ? v : v & ((std::uint64_t{1} << (8 * width)) - 1);
    }
  }
  return unpack(p, width);
}

// What an exact step needs of a node, checked as read_node checks it.
struct NodeHead {
  bool valid = false;
  NodeKind kind = NodeKind::kFinalLeaf;
  bool final = false;
  std::uint8_t input = 0;  // single-transition kinds
  std::uint8_t w = 0;
  std::uint8_t o = 0;
  bool has_index = false;
  std::uint64_t n = 0;      // ManyTransitions: transition count
  std::uint64_t start = 0;  // the node's lowest byte
  std::uint64_t top = 0;    // ManyTransitions: one past the last input byte
  std::uint64_t k = 0;      // OneTransition: 1 when the input is stored
};

// Requires 0 < a < size.
[[gnu::always_inline]] inline NodeHead read_head(const std::uint8_t* d, std::uint64_t version, std::uint64_t a) {
  // valid stays false until all checks of the chosen layout have passed, so an early return
  // reports a corrupt node.
  NodeHead h;
  const std::uint8_t s = d[a];
  switch (s >> 6) {
    case 0b11: {
      h.kind = NodeKind::kOneToPrevious;
      const std::uint8_t index = s & 0x3F;
      if (index != 0) {
        h.input = common_input(index);
        h.start = a;
      } else {
        h.input = d[a - 1];
        h.start = a - 1;
      }
      h.valid = true;
      return h;
    }
    case 0b10: {
      h.kind = NodeKind::kOneTransition;
      const std::uint8_t index = s & 0x3F;
      h.k = index == 0 ? 1 : 0;
      // The pack byte lies at a - 1 - k, so this check must come before it is read.
      if (a < 1 + h.k) return h;
      h.input = index != 0 ? common_input(index) : d[a - 1];
      const std::uint8_t pack = d[a - 1 - h.k];
      h.w = pack >> 4;
      h.o = pack & 0x0F;
      if (h.w > 8 || h.o > 8) return h;
      // Counts the pack byte, the stored input if there is one, the delta and the output. State
      // byte 0x85 at address 25 has index 5, so k is 0; with pack byte 0x11 the sum is 3 and start
      // is 22.
      const std::uint64_t below = 1 + h.k + h.w + h.o;
      if (a < below) return h;
      h.start = a - below;
      h.valid = true;
      return h;
    }
    default: {
      h.kind = NodeKind::kManyTransitions;
      // Top bits 00 and 01 both land here, which leaves the lower of the two free as the final
      // flag.
      h.final = (s & 0x40) != 0;
      std::uint64_t n = s & 0x3F;
      std::uint64_t k = 0;
      if (n == 0) {
        n = d[a - 1];
        // A count that does not fit the six bits takes a byte of its own. That byte cannot hold
        // 256, so 1 stands for it; a real count of 1 fits in the state byte. A count byte of 0
        // means no transitions.
        if (n == 1) n = 256;
        k = 1;
      }
      if (a < 1 + k) return h;
      const std::uint8_t pack = d[a - 1 - k];
      h.w = pack >> 4;
      h.o = pack & 0x0F;
      if (h.w > 8 || h.o > 8) return h;
      h.has_index = version >= 2 && n > 32;
      const std::uint64_t table = h.has_index ? 256 : 0;
      // The final output is present only in final nodes and shares the width o. The sum cannot
      // overflow: with 256 transitions and both widths 8 it is 1 + 1 + 256 + 4352 + 8 = 4618.
      const std::uint64_t below = 1 + k + table + n * (1 + h.w + h.o) + (h.final ? h.o : 0);
      if (a < below) return h;
      h.n = n;
      // Downwards from top come the inputs, the deltas, the outputs and the final output. The
      // index table, when present, begins at top.
      h.top = a - 1 - k - table;
      h.start = a - below;
      h.valid = true;
      return h;
    }
  }
}

}  // namespace

std::unexpected<common::IoError> corrupted_node(std::uint64_t address) {
  return common::invalid_data("Corrupted FST: invalid node at address " + std::to_string(address));
}

ExactStep step_exact(std::span<const std::uint8_t> fst, std::uint64_t version, std::uint64_t address,
                     std::uint8_t byte) {
  if (address == kFinalLeafAddress) return {};
  // This also stops kInvalidAddress, so a bad delta found in one step is reported by the next.
  if (address >= fst.size()) return {StepResult::kCorrupt};
  const std::uint8_t* d = fst.data();
  const std::uint8_t* end = d + fst.size();
  const NodeHead h = read_head(d, version, address);
  if (!h.valid) return {StepResult::kCorrupt};
  switch (h.kind) {
    case NodeKind::kOneToPrevious:
      if (byte != h.input) return {};
      // The target is the byte just under this node, the state byte of the node written before it.
      // This layout has no room for an output, so it is 0.
      return {StepResult::kFollowed, 0, h.start == 0 ? kInvalidAddress : h.start - 1};
    case NodeKind::kOneTransition: {
      if (byte != h.input) return {};
      const std::uint64_t delta_pos = address - 1 - h.k - h.w;
      return {StepResult::kFollowed, unpack_fast(d + h.start, h.o, end),
              target_from_delta(h.start, unpack_fast(d + delta_pos, h.w, end))};
    }
    default:
      break;
  }
  std::uint64_t i;
  if (h.has_index) {
    // The table maps a byte to its transition number, and an entry of n or more means the byte has
    // none.
    i = d[h.top + byte];
    if (i >= h.n) return {};
  } else {
    // Inputs descend as addresses rise: the j-th byte from the bottom is transition n - 1 - j.
    const std::uint8_t* inputs = d + (h.top - h.n);
    std::uint64_t j = 0;
    while (j < h.n && inputs[j] != byte) ++j;
    if (j == h.n) return {};
    // With inputs a, b, c the bytes from the bottom are c, b, a, so 'a' is found at j = 2 and
    // gives i = 0.
    i = h.n - 1 - j;
  }
  const std::uint64_t n = h.n;
  // Transition 0 has the highest delta. The factor is i + 1 because a value is read upwards from
  // its lowest byte: with n = 3 and w = 1, delta 0 is at top - 4.
  const std::uint64_t delta = unpack_fast(d + (h.top - n - (i + 1) * h.w), h.w, end);
  const std::uint64_t output = h.o != 0 ? unpack_fast(d + (h.top - n - n * h.w - (i + 1) * h.o), h.o, end) : 0;
  return {StepResult::kFollowed, output, target_from_delta(h.start, delta)};
}

ExactStep finish_exact(std::span<const std::uint8_t> fst, std::uint64_t version, std::uint64_t address) {
  if (address == kFinalLeafAddress) return {StepResult::kFollowed, 0, 0};
  if (address >= fst.size()) return {StepResult::kCorrupt};
  const NodeHead h = read_head(fst.data(), version, address);
  if (!h.valid) return {StepResult::kCorrupt};
  // Single-transition layouts have no final flag, so a key never ends on one; a final node with
  // one transition needs the ManyTransitions layout.
  if (!h.final) return {};
  return {StepResult::kFollowed, unpack(fst.data() + h.start, h.o), 0};
}

std::uint8_t common_index(std::uint8_t byte) { return kCommonIndex[byte]; }

std::uint8_t common_input(std::uint8_t index) {
  return static_cast<std::uint8_t>(kCommonInputs[index - 1]);
}

common::IoResult<FstNode> read_node(std::span<const std::uint8_t> fst, std::uint64_t version,
                                    std::uint64_t address) {
  FstNode node;
  node.data_ = fst.data();
  // A default FstNode already describes the final leaf.
  if (address == kFinalLeafAddress) return node;
  if (address >= fst.size()) return corrupted(address);
  const std::uint8_t* d = fst.data();
  const std::uint64_t a = address;
  const std::uint8_t s = d[a];
  node.address_ = a;
  node.state_ = s;
  // The member defaults describe the final leaf, which is final, so this must be cleared before a
  // layout is decoded.
  node.final_ = false;
  node.final_output_ = 0;

  switch (s >> 6) {
    case 0b11: {  // OneToPrevious
      node.kind_ = NodeKind::kOneToPrevious;
      node.count_ = 1;
      const std::uint8_t index = s & 0x3F;
      if (index != 0) {
        node.input_ = common_input(index);
        node.start_ = a;
      } else {
        node.input_ = d[a - 1];  // a >= 1 here
        node.start_ = a - 1;
      }
      node.one_output_ = 0;
      node.one_target_ = node.start_ == 0 ? kInvalidAddress : node.start_ - 1;
      return node;
    }
    case 0b10: {  // OneTransition
      node.kind_ = NodeKind::kOneTransition;
      node.count_ = 1;
      const std::uint8_t index = s & 0x3F;
      const std::uint64_t k = index == 0 ? 1 : 0;
      if (a < 1 + k) return corrupted(a);
      node.input_ = index != 0 ? common_input(index) : d[a - 1];
      const std::uint8_t pack = d[a - 1 - k];
      node.w_ = pack >> 4;
      node.o_ = pack & 0x0F;
      if (node.w_ > 8 || node.o_ > 8) return corrupted(a);
      const std::uint64_t below = 1 + k + node.w_ + node.o_;  // bytes under the state byte
      if (a < below) return corrupted(a);
      node.start_ = a - below;
      // The delta sits directly above the output, so this equals start_ + o_.
      const std::uint64_t delta_pos = a - 1 - k - node.w_;
      node.one_output_ = unpack(d + node.start_, node.o_);
      node.one_target_ = target_from_delta(node.start_, unpack(d + delta_pos, node.w_));
      return node;
    }
    default: {  // ManyTransitions
      node.kind_ = NodeKind::kManyTransitions;
      node.final_ = (s & 0x40) != 0;
      std::uint64_t n = s & 0x3F;
      std::uint64_t k = 0;
      if (n == 0) {
        n = d[a - 1];  // a >= 1 here
        if (n == 1) n = 256;
        k = 1;
      }
      if (a < 1 + k) return corrupted(a);
      const std::uint8_t pack = d[a - 1 - k];
      node.w_ = pack >> 4;
      node.o_ = pack & 0x0F;
      if (node.w_ > 8 || node.o_ > 8) return corrupted(a);
      node.has_index_ = version >= 2 && n > 32;
      const std::uint64_t table = node.has_index_ ? 256 : 0;
      const std::uint64_t below = 1 + k + table + n * (1 + node.w_ + node.o_) +
                                  (node.final_ ? node.o_ : 0);
      if (a < below) return corrupted(a);
      node.count_ = static_cast<std::uint32_t>(n);
      node.top_ = a - 1 - k - table;
      node.start_ = a - below;
      if (node.final_) node.final_output_ = unpack(d + node.start_, node.o_);
      return node;
    }
  }
}

std::uint8_t FstNode::input_at(std::size_t i) const {
  if (i >= count_) common::fatal("FST transition number out of range");
  if (kind_ != NodeKind::kManyTransitions) return input_;
  return data_[top_ - 1 - i];
}

FstTransition FstNode::transition_at(std::size_t i) const {
  if (i >= count_) common::fatal("FST transition number out of range");
  if (kind_ != NodeKind::kManyTransitions) return {input_, one_output_, one_target_};
  FstTransition t;
  t.input = data_[top_ - 1 - i];
  const std::uint64_t n = count_;
  const std::uint64_t delta = unpack(data_ + (top_ - n - (i + 1) * w_), w_);
  t.target = target_from_delta(start_, delta);
  // With width 0 no outputs are stored and t.output keeps its default of 0.
  if (o_ != 0) t.output = unpack(data_ + (top_ - n - n * w_ - (i + 1) * o_), o_);
  return t;
}

std::size_t FstNode::find_transition(std::uint8_t byte) const {
  switch (kind_) {
    case NodeKind::kFinalLeaf:
      return kNoTransition;
    case NodeKind::kOneToPrevious:
    case NodeKind::kOneTransition:
      return byte == input_ ? 0 : kNoTransition;
    case NodeKind::kManyTransitions:
      break;
  }
  if (has_index_) {
    const std::size_t i = data_[top_ + byte];
    return i < count_ ? i : kNoTransition;
  }
  // Inputs descend as addresses rise: the j-th byte from the bottom is transition n - 1 - j.
  const std::uint8_t* inputs = data_ + (top_ - count_);
  // memchr returns the lowest match, the same one the loop in step_exact() stops at.
  const void* hit = std::memchr(inputs, byte, count_);
  if (hit == nullptr) return kNoTransition;
  const std::size_t j = static_cast<const std::uint8_t*>(hit) - inputs;
  return count_ - 1 - j;
}

}  // namespace obrinda::fst
