#pragma once
// FstStream: the keys of a transducer within bounds, in increasing or decreasing order, with
// their outputs, optionally filtered by an automaton that also prunes dead subtrees.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "obrinda/common/io_error.hpp"
#include "obrinda/fst/automaton.hpp"
#include "obrinda/fst/fst_map.hpp"
#include "obrinda/fst/internal/key_buffer.hpp"
#include "obrinda/fst/internal/node.hpp"

namespace obrinda::fst {

struct StreamBound {
  enum class Kind : std::uint8_t { kUnbounded, kIncluded, kExcluded };

  Kind kind = Kind::kUnbounded;
  std::vector<std::uint8_t> key;

  static StreamBound unbounded() { return {}; }
  static StreamBound included(std::span<const std::uint8_t> key);
  static StreamBound excluded(std::span<const std::uint8_t> key);
  static StreamBound included(std::string_view key);
  static StreamBound excluded(std::string_view key);

  // Whether `key` lies at or above this bound taken as a lower bound.
  bool admits_from_below(std::span<const std::uint8_t> key) const;
  // Whether `key` lies at or below this bound taken as an upper bound.
  bool admits_from_above(std::span<const std::uint8_t> key) const;
};

struct StreamOptions {
  StreamBound lower;
  StreamBound upper;
  bool backward = false;
  std::shared_ptr<const FstAutomaton> automaton = AcceptAll::shared();

  StreamOptions& ge(std::string_view key) { lower = StreamBound::included(key); return *this; }
  StreamOptions& gt(std::string_view key) { lower = StreamBound::excluded(key); return *this; }
  StreamOptions& le(std::string_view key) { upper = StreamBound::included(key); return *this; }
  StreamOptions& lt(std::string_view key) { upper = StreamBound::excluded(key); return *this; }
};

struct FstEntry {
  std::span<const std::uint8_t> key;  // valid until the stream's next call
  std::uint64_t output = 0;
};

class FstStream {
 public:
  // Positions a stream over `fst` (whose bytes it shares). Fails on corrupt nodes met while
  // seeking the start bound.
  static common::IoResult<FstStream> open(const FstMap& fst, StreamOptions options = {});

  // The next entry, absent at the end (and for every call after it), or invalid data when a
  // corrupt node is met.
  common::IoResult<std::optional<FstEntry>> next();

 private:
  struct Frame {
    std::size_t next_transition = 0;
    std::uint64_t output = 0;  // outputs of the transitions from the root to this node
    FstNode node;
    FstAutomaton::State state = 0;  // on arrival at the node
    bool done = false;
  };

  FstStream(const FstMap& fst, StreamOptions options);
  common::IoResult<void> seek();
  Frame entry_frame(const FstNode& node, std::uint64_t output, FstAutomaton::State state) const;
  // Decodes a transition's target; a non-final node without transitions is corrupt there.
  common::IoResult<FstNode> enter(std::uint64_t address) const;
  bool past_end(std::span<const std::uint8_t> key) const;
  // Whether `key` and all its extensions lie below the lower bound.
  bool below_lower_subtree(std::span<const std::uint8_t> key) const;
  common::IoResult<std::optional<FstEntry>> next_forward();
  common::IoResult<std::optional<FstEntry>> next_backward();

  std::optional<std::uint64_t> empty_output_;  // the empty key's output while still to yield
  StreamBound lower_;
  StreamBound upper_;
  std::vector<Frame> stack_;
  FstMap fst_;
  std::shared_ptr<const FstAutomaton> automaton_;
  KeyBuffer key_;
  bool backward_ = false;
};

}  // namespace obrinda::fst
