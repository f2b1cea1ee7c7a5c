/*
 * Provides the shared match-all automaton and turns a full Levenshtein table into a compact one.
 * Creation first checks the shape and every state number, then groups bytes with equal columns
 * into classes, and finally copies one column per class. next_state later looks up the byte's
 * class and indexes the smaller table without bounds checks, so it depends on those checks.
 */
#include "obrinda/fst/automaton.hpp"

#include <array>
#include <cstddef>
#include <string>

namespace obrinda::fst {

std::shared_ptr<const FstAutomaton> AcceptAll::shared() {
  static const auto instance = std::make_shared<const AcceptAll>();
  return instance;
}

common::IoResult<LevenshteinDfaAutomaton> LevenshteinDfaAutomaton::create(
    std::uint32_t initial_state, std::vector<std::uint32_t> transitions,
    std::vector<bool> within_distance) {
  const std::size_t states = within_distance.size();
  // Three states, for example, need exactly 768 transitions.
  if (states == 0 || transitions.size() != states * 256) {
    return common::io_fail(common::IoErrorKind::kInvalidInput,
                           "Levenshtein automaton: " + std::to_string(transitions.size()) +
                               " transitions for " + std::to_string(states) + " states");
  }
  if (initial_state >= states) {
    return common::io_fail(common::IoErrorKind::kInvalidInput,
                           "Levenshtein automaton: initial state out of range");
  }
  for (const std::uint32_t next : transitions) {
    if (next >= states) {
      return common::io_fail(common::IoErrorKind::kInvalidInput,
                             "Levenshtein automaton: next state out of range");
    }
  }
  LevenshteinDfaAutomaton automaton;
  automaton.initial_ = initial_state;
  // Bytes with equal columns share a class; a column's hash finds its candidates.
  std::array<std::uint64_t, 256> hashes{};
  for (std::size_t state = 0; state < states; ++state) {
    for (std::size_t byte = 0; byte < 256; ++byte) {
      // Each byte's hash folds in its next state from every row, in row order, so equal columns
      // end with equal hashes.
      hashes[byte] = (hashes[byte] ^ transitions[state * 256 + byte]) * 0x100000001b3ull;
    }
  }
  auto same_column = [&](std::size_t a, std::size_t b) {
    for (std::size_t state = 0; state < states; ++state) {
      if (transitions[state * 256 + a] != transitions[state * 256 + b]) return false;
    }
    return true;
  };
  std::vector<std::size_t> class_bytes;  // one byte of each class, in class order
  for (std::size_t byte = 0; byte < 256; ++byte) {
    std::size_t cls = 0;
    // The hash only saves work. Columns are still compared in full, so two different columns with
    // the same hash stay in separate classes.
    while (cls < class_bytes.size() && !(hashes[class_bytes[cls]] == hashes[byte] && same_column(class_bytes[cls], byte))) {
      ++cls;
    }
    if (cls == class_bytes.size()) class_bytes.push_back(byte);
    // There are at most 256 classes, one per byte value, so the index fits in a byte.
    automaton.byte_class_[byte] = static_cast<std::uint8_t>(cls);
  }
  automaton.class_count_ = class_bytes.size();
  automaton.transitions_.resize(states * class_bytes.size());
  for (std::size_t state = 0; state < states; ++state) {
    for (std::size_t cls = 0; cls < class_bytes.size(); ++cls) {
      // With 3 states and 5 classes the 768 entries shrink to 15, and state 2 with class 3 is
      // found at 2 * 5 + 3 = 13.
      automaton.transitions_[state * class_bytes.size() + cls] = transitions[state * 256 + class_bytes[cls]];
    }
  }
  automaton.within_distance_ = std::move(within_distance);
  return automaton;
}

}  // namespace obrinda::fst
