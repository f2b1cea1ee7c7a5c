#include "obrinda/fst/automaton.hpp"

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
  automaton.transitions_ = std::move(transitions);
  automaton.within_distance_ = std::move(within_distance);
  return automaton;
}

}  // namespace obrinda::fst
