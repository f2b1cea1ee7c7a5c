#pragma once
// FstAutomaton: what a stream consults to decide which keys to yield and which subtrees to
// skip. States are plain numbers; each automaton gives them its own meaning.

#include <cstdint>
#include <memory>
#include <vector>

#include "obrinda/common/io_error.hpp"

namespace obrinda::fst {

class FstAutomaton {
 public:
  using State = std::uint64_t;
  virtual ~FstAutomaton() = default;

  // The state before any byte.
  virtual State start_state() const = 0;
  // The state after `byte`.
  virtual State next_state(State state, std::uint8_t byte) const = 0;
  // Whether a key ending in `state` matches.
  virtual bool accepts(State state) const = 0;
  // Whether some continuation from `state` can still match.
  virtual bool is_live(State state) const = 0;
};

// Matches every key; plain range streams use it.
class AcceptAll final : public FstAutomaton {
 public:
  State start_state() const override { return 0; }
  State next_state(State, std::uint8_t) const override { return 0; }
  bool accepts(State) const override { return true; }
  bool is_live(State) const override { return true; }

  // A shared instance.
  static std::shared_ptr<const FstAutomaton> shared();
};

// A deterministic automaton from the Levenshtein automaton builder: one row of 256 next states
// per state, and per state whether it lies within the query's distance. State 0 is dead.
// Kept by byte class: bytes whose columns are the same in every row (most bytes, for a query
// of a few distinct characters) share one column, so a row holds one next state per class.
class LevenshteinDfaAutomaton final : public FstAutomaton {
 public:
  // `transitions` holds state_count rows of 256 next states; `within_distance` one flag per
  // state. Refuses (invalid input) tables of the wrong shape or with a next state outside
  // them, so stepping can never leave the tables.
  static common::IoResult<LevenshteinDfaAutomaton> create(
      std::uint32_t initial_state, std::vector<std::uint32_t> transitions,
      std::vector<bool> within_distance);

  State start_state() const override { return initial_; }
  State next_state(State state, std::uint8_t byte) const override {
    return transitions_[state * class_count_ + byte_class_[byte]];
  }
  bool accepts(State state) const override { return within_distance_[state]; }
  bool is_live(State state) const override { return state != 0; }

  // Distinct columns of the table.
  std::size_t class_count() const { return class_count_; }

 private:
  LevenshteinDfaAutomaton() = default;

  std::uint32_t initial_ = 0;
  std::size_t class_count_ = 0;
  std::uint8_t byte_class_[256] = {};
  std::vector<std::uint32_t> transitions_;  // state * class_count_ + class
  std::vector<bool> within_distance_;
};

}  // namespace obrinda::fst
