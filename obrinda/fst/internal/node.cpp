#include "obrinda/fst/internal/node.hpp"

#include <array>
#include <cstring>
#include <string>
#include <string_view>

namespace obrinda::fst {
namespace {

// The most frequent input bytes; single-transition nodes store their index instead of the byte.
constexpr std::string_view kCommonInputs =
    "te/oasripcnw.hlm-du012g=:bf3y5&_4v9678k%?xCDASFIBEjPTzRNM+LOqHG";
static_assert(kCommonInputs.size() == 63);

constexpr std::array<std::uint8_t, 256> make_common_index() {
  std::array<std::uint8_t, 256> table{};
  for (std::size_t i = 0; i < kCommonInputs.size(); ++i) {
    table[static_cast<std::uint8_t>(kCommonInputs[i])] = static_cast<std::uint8_t>(i + 1);
  }
  return table;
}
constexpr std::array<std::uint8_t, 256> kCommonIndex = make_common_index();

// Little-endian, `width` bytes (0 to 8) at p.
inline std::uint64_t unpack(const std::uint8_t* p, unsigned width) {
  std::uint64_t v = 0;
  for (unsigned i = 0; i < width; ++i) v |= std::uint64_t{p[i]} << (8 * i);
  return v;
}

common::IoResult<FstNode> corrupted(std::uint64_t address) {
  return common::invalid_data("Corrupted FST: invalid node at address " +
                              std::to_string(address));
}

constexpr std::uint64_t target_from_delta(std::uint64_t start, std::uint64_t delta) {
  if (delta == 0) return kFinalLeafAddress;
  return delta <= start ? start - delta : kInvalidAddress;
}

}  // namespace

std::uint8_t common_index(std::uint8_t byte) { return kCommonIndex[byte]; }

std::uint8_t common_input(std::uint8_t index) {
  return static_cast<std::uint8_t>(kCommonInputs[index - 1]);
}

common::IoResult<FstNode> read_node(std::span<const std::uint8_t> fst, std::uint64_t version,
                                    std::uint64_t address) {
  FstNode node;
  node.data_ = fst.data();
  if (address == kFinalLeafAddress) return node;
  if (address >= fst.size()) return corrupted(address);
  const std::uint8_t* d = fst.data();
  const std::uint64_t a = address;
  const std::uint8_t s = d[a];
  node.address_ = a;
  node.state_ = s;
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
  const void* hit = std::memchr(inputs, byte, count_);
  if (hit == nullptr) return kNoTransition;
  const std::size_t j = static_cast<const std::uint8_t*>(hit) - inputs;
  return count_ - 1 - j;
}

}  // namespace obrinda::fst
