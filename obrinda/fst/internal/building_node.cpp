/*
 * Turns a node under construction into bytes appended to `out`, laid out to be read backward from
 * its last byte, the state byte. A node that is not final and has one transition gets a compact
 * form; others get a general form in which all outputs share one width and all addresses another.
 * Targets are stored as distances back from `start`, which keeps them short.
 */
#include "obrinda/fst/internal/building_node.hpp"

#include <algorithm>
#include <cstddef>

#include "obrinda/common/io_error.hpp"
#include "obrinda/fst/internal/node.hpp"

namespace obrinda::fst {
namespace {

void pack(std::uint64_t v, std::uint8_t width, std::vector<std::uint8_t>& out) {
  for (std::uint8_t i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Distance 0 is reserved for the final leaf, so any other target must lie below `start`; one above
// it would wrap around. With start 300 and target 290 the result is 10.
std::uint64_t delta_of(std::uint64_t start, std::uint64_t target) {
  return target == kFinalLeafAddress ? 0 : start - target;
}

void encode_one_transition(const BuildingTransition& t, std::uint64_t start,
                           std::uint64_t last_address, std::vector<std::uint8_t>& out) {
  const std::uint8_t index = common_index(t.input);
  // The shortest form: no output, and the target is the node at `last_address`, so neither needs
  // storing. It takes one byte, or two when the input has no common index.
  if (t.output == 0 && t.target == last_address) {
    if (index == 0) out.push_back(t.input);
    out.push_back(static_cast<std::uint8_t>(0xC0 | index));
    return;
  }
  const std::uint64_t delta = delta_of(start, t.target);
  const std::uint8_t o = t.output == 0 ? 0 : pack_width(t.output);
  const std::uint8_t w = pack_width(delta);
  pack(t.output, o, out);
  pack(delta, w, out);
  out.push_back(static_cast<std::uint8_t>(w << 4 | o));
  if (index == 0) out.push_back(t.input);
  out.push_back(static_cast<std::uint8_t>(0x80 | index));
}

void encode_many_transitions(const BuildingNode& node, std::uint64_t start,
                             std::vector<std::uint8_t>& out) {
  const std::size_t n = node.transitions.size();
  if (n > 256) common::fatal("FST node with more than 256 transitions");
  std::uint8_t w = 0;
  bool any_output = node.is_final && node.final_output != 0;
  std::uint8_t o = node.is_final ? pack_width(node.final_output) : 1;
  for (const BuildingTransition& t : node.transitions) {
    w = std::max(w, pack_width(delta_of(start, t.target)));
    o = std::max(o, pack_width(t.output));
    any_output = any_output || t.output != 0;
  }
  // The widths gathered above are never 0 for a final node or an output, so a node whose outputs
  // are all 0 is reset here and stores none.
  if (!any_output) o = 0;

  if (node.is_final) pack(node.final_output, o, out);
  // Written last to first, so a reader coming down from the state byte meets transition 0 first.
  for (std::size_t i = n; i-- > 0;) pack(node.transitions[i].output, o, out);
  for (std::size_t i = n; i-- > 0;) pack(delta_of(start, node.transitions[i].target), w, out);
  for (std::size_t i = n; i-- > 0;) out.push_back(node.transitions[i].input);
  if (n > 32) {
    const std::size_t table = out.size();
    // 0xFF marks inputs without a transition. It is ambiguous only as index 255, which needs all
    // 256 transitions, and then no input is absent.
    out.resize(table + 256, 0xFF);
    for (std::size_t i = 0; i < n; ++i) {
      out[table + node.transitions[i].input] = static_cast<std::uint8_t>(i);
    }
  }
  out.push_back(static_cast<std::uint8_t>(w << 4 | o));
  const bool count_in_state = n >= 1 && n <= 63;
  // 256 does not fit in a byte and is written as 1, which is free because counts of 1 to 63 go
  // into the state byte. A final node with 3 transitions gets state 0x43.
  if (!count_in_state) out.push_back(n == 256 ? 1 : static_cast<std::uint8_t>(n));
  const std::uint8_t state = static_cast<std::uint8_t>((count_in_state ? n : 0) |
                                                       (node.is_final ? 0x40 : 0));
  out.push_back(state);
}

}  // namespace

void encode_node(const BuildingNode& node, std::uint64_t start, std::uint64_t last_address,
                 std::vector<std::uint8_t>& out) {
  // The compact form has no room for a final flag or final output, so a final node takes the
  // general form even with one transition.
  if (!node.is_final && node.transitions.size() == 1) {
    encode_one_transition(node.transitions[0], start, last_address, out);
  } else {
    encode_many_transitions(node, start, out);
  }
}

}  // namespace obrinda::fst
