/*
 * Walks the transducer depth first on an explicit stack, with one frame per node on the current
 * path and one byte in key_ per frame below the root. open() runs seek(), which lays down the
 * frames leading to the start bound; next() then resumes from them. Going forward a key is yielded
 * when its node is entered, going backward when its node is left. The empty key is kept apart in
 * empty_output_, first forward and last backward. Ending a stream means emptying the stack.
 */
#include "obrinda/fst/stream.hpp"

#include <algorithm>
#include <string>

namespace obrinda::fst {
namespace {

std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::strong_ordering compare(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  return std::lexicographical_compare_three_way(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace

StreamBound StreamBound::included(std::span<const std::uint8_t> key) {
  return {Kind::kIncluded, {key.begin(), key.end()}};
}
StreamBound StreamBound::excluded(std::span<const std::uint8_t> key) {
  return {Kind::kExcluded, {key.begin(), key.end()}};
}
StreamBound StreamBound::included(std::string_view key) { return included(as_bytes(key)); }
StreamBound StreamBound::excluded(std::string_view key) { return excluded(as_bytes(key)); }

bool StreamBound::admits_from_below(std::span<const std::uint8_t> k) const {
  switch (kind) {
    case Kind::kUnbounded:
      return true;
    case Kind::kIncluded:
      return compare(k, key) >= 0;
    case Kind::kExcluded:
      return compare(k, key) > 0;
  }
  return true;
}

bool StreamBound::admits_from_above(std::span<const std::uint8_t> k) const {
  switch (kind) {
    case Kind::kUnbounded:
      return true;
    case Kind::kIncluded:
      return compare(k, key) <= 0;
    case Kind::kExcluded:
      return compare(k, key) < 0;
  }
  return true;
}

// A null automaton is replaced by the shared AcceptAll, so the walk can dereference automaton_
// unchecked.
FstStream::FstStream(const FstMap& fst, StreamOptions options)
    : lower_(std::move(options.lower)),
      upper_(std::move(options.upper)),
      fst_(fst),
      automaton_(options.automaton ? std::move(options.automaton) : AcceptAll::shared()),
      backward_(options.backward) {}

common::IoResult<FstStream> FstStream::open(const FstMap& fst, StreamOptions options) {
  FstStream stream(fst, std::move(options));
  if (auto sought = stream.seek(); !sought) return std::unexpected(sought.error());
  return stream;
}

FstStream::Frame FstStream::entry_frame(const FstNode& node, std::uint64_t output,
                                        FstAutomaton::State state) const {
  Frame frame;
  frame.node = node;
  frame.output = output;
  frame.state = state;
  const std::size_t count = node.transition_count();
  frame.done = count == 0;
  // The test on count keeps count - 1 from wrapping for a node without transitions.
  frame.next_transition = backward_ && count > 0 ? count - 1 : 0;
  return frame;
}

// Follows the start bound's key from the root, leaving each frame set to the transition after the
// one taken. For ge("aa") over a, ab, b the root's frame is left at b and the frame of a at its b,
// with key_ holding a, so the first step reaches ab.
common::IoResult<void> FstStream::seek() {
  auto root = fst_.root();
  if (!root) return std::unexpected(root.error());
  const FstAutomaton& automaton = *automaton_;
  const FstAutomaton::State start = automaton.start_state();

  using Kind = StreamBound::Kind;
  const bool lower_takes_empty =
      lower_.kind == Kind::kUnbounded || (lower_.kind == Kind::kIncluded && lower_.key.empty());
  const bool upper_takes_empty = !(upper_.kind == Kind::kExcluded && upper_.key.empty());
  // The root's key is settled here because the walk yields nothing for the root itself.
  if (lower_takes_empty && upper_takes_empty && automaton.accepts(start) && root->is_final()) {
    empty_output_ = root->final_output();
  }

  const StreamBound& seek_bound = backward_ ? upper_ : lower_;
  if (seek_bound.kind == Kind::kUnbounded) {
    stack_.push_back(entry_frame(*root, 0, start));
    return {};
  }
  // The loop below would push no frame for an empty key, and the included case after it needs one
  // on the stack.
  if (seek_bound.key.empty()) {
    // Backward below the empty key: at most the empty key itself, yielded at the end.
    if (!backward_) stack_.push_back(entry_frame(*root, 0, start));
    return {};
  }

  FstNode node = *root;
  FstAutomaton::State state = start;
  std::uint64_t output = 0;
  std::size_t last = 0;
  for (const std::uint8_t byte : seek_bound.key) {
    const std::size_t count = node.transition_count();
    Frame frame;
    frame.node = node;
    frame.output = output;
    frame.state = state;
    const std::size_t i = node.find_transition(byte);
    if (i == kNoTransition) {
      // Resume at the first transition past the byte in stream order.
      frame.done = true;
      if (!backward_) {
        // Relies on inputs increasing with the index: the first greater one is then the nearest.
        for (std::size_t j = 0; j < count; ++j) {
          if (node.input_at(j) > byte) {
            frame.next_transition = j;
            frame.done = false;
            break;
          }
        }
      } else {
        for (std::size_t j = count; j-- > 0;) {
          if (node.input_at(j) < byte) {
            frame.next_transition = j;
            frame.done = false;
            break;
          }
        }
      }
      stack_.push_back(std::move(frame));
      return {};
    }
    if (!backward_) {
      frame.done = i + 1 >= count;
      frame.next_transition = frame.done ? 0 : i + 1;
    } else {
      // Index 0 has nothing before it, and i - 1 would wrap.
      frame.done = i == 0;
      frame.next_transition = frame.done ? 0 : i - 1;
    }
    stack_.push_back(std::move(frame));
    const FstTransition t = node.transition_at(i);
    key_.push(byte);
    output += t.output;
    state = automaton.next_state(state, byte);
    auto target = fst_.node(t.target);
    if (!target) return std::unexpected(target.error());
    node = *target;
    last = i;
  }
  if (backward_) {
    // The bound key's extensions all lie above it: enter its node as done, so that only the
    // key itself is considered (and yielded when the bound includes it).
    Frame frame = entry_frame(node, output, state);
    frame.done = true;
    frame.next_transition = 0;
    stack_.push_back(std::move(frame));
  } else if (seek_bound.kind == Kind::kIncluded) {
    // Take the last transition again so that the bound key itself is reached.
    Frame& top = stack_.back();
    // Undoes the advance made in the loop: for ge("a") the root's frame goes back from b to a and
    // the byte a leaves key_, to be pushed again on the first step.
    top.next_transition = last;
    top.done = false;
    key_.pop();
  } else {
    // Enter the bound key's node: the key is passed over, its extensions are not.
    stack_.push_back(entry_frame(node, output, state));
  }
  return {};
}

common::IoResult<FstNode> FstStream::enter(std::uint64_t address) const {
  auto node = fst_.node(address);
  if (node && !node->is_final() && node->transition_count() == 0) {
    // Only an empty map's root may lead nowhere. Refusing such nodes below the root keeps
    // every step of a stream within one path's length of its next key.
    return common::invalid_data("Corrupted FST: dead-end node at address " +
                                std::to_string(address));
  }
  return node;
}

// Looks at the first differing byte. With the bound ab, aa is below for good, while a is not,
// since its extension ab is admitted; a key that extends the bound is not below either.
bool FstStream::below_lower_subtree(std::span<const std::uint8_t> key) const {
  if (lower_.kind == StreamBound::Kind::kUnbounded) return false;
  const std::span<const std::uint8_t> bound(lower_.key);
  const auto [k, b] = std::mismatch(key.begin(), key.end(), bound.begin(), bound.end());
  return k != key.end() && b != bound.end() && *k < *b;
}

bool FstStream::past_end(std::span<const std::uint8_t> key) const {
  return !upper_.admits_from_above(key);
}

common::IoResult<std::optional<FstEntry>> FstStream::next() {
  return backward_ ? next_backward() : next_forward();
}

common::IoResult<std::optional<FstEntry>> FstStream::next_forward() {
  if (empty_output_) {
    const std::uint64_t output = *empty_output_;
    empty_output_.reset();
    return FstEntry{key_.prefix(0), output};
  }
  const FstAutomaton& automaton = *automaton_;
  while (!stack_.empty()) {
    Frame& frame = stack_.back();
    // A state that is not live cannot lead to a match, so the node's transitions are skipped.
    if (frame.done || !automaton.is_live(frame.state)) {
      stack_.pop_back();
      if (!stack_.empty()) key_.pop();  // the root frame holds no byte
      continue;
    }
    const FstTransition t = frame.node.transition_at(frame.next_transition);
    const std::uint64_t output = frame.output + t.output;
    const FstAutomaton::State state = automaton.next_state(frame.state, t.input);
    // Advanced before the push below, which may move the frames and leave this reference dangling.
    ++frame.next_transition;
    if (frame.next_transition >= frame.node.transition_count()) {
      frame.done = true;
      frame.next_transition = 0;
    }
    auto target = enter(t.target);
    if (!target) {
      // Later calls then find nothing to resume and report the end.
      stack_.clear();
      return std::unexpected(target.error());
    }
    key_.push(t.input);
    stack_.push_back(entry_frame(*target, output, state));
    // Tested at each node, not just at keys: once a path is above the bound, so are its extensions
    // and all that follows. With le("ab"), reaching b ends the stream.
    if (past_end(key_.key())) {
      stack_.clear();
      return std::nullopt;
    }
    if (target->is_final() && automaton.accepts(state)) {
      return FstEntry{key_.key(), output + target->final_output()};
    }
  }
  return std::nullopt;
}

// Yields each node after its whole subtree: over a, ab, b the path b is left first, then ab, then
// a.
common::IoResult<std::optional<FstEntry>> FstStream::next_backward() {
  const FstAutomaton& automaton = *automaton_;
  while (!stack_.empty()) {
    Frame& frame = stack_.back();
    if (frame.done || !automaton.is_live(frame.state)) {
      // A node's key comes after all keys that extend it.
      const bool is_final = frame.node.is_final();
      // Taken out of the frame before the pop destroys it.
      const std::uint64_t output = frame.output + frame.node.final_output();
      const FstAutomaton::State state = frame.state;
      stack_.pop_back();
      if (stack_.empty()) continue;  // the root: the empty key comes last, below
      const std::size_t len = key_.size();
      key_.pop();
      // The popped byte is still in the buffer, so the prefix of the old length is the whole key,
      // readable until the next push.
      const std::span<const std::uint8_t> key = key_.prefix(len);
      // Both bounds matter here. seek() enters the upper bound's own node even when it is
      // excluded, and the way to a lower bound ab passes through a, which is too small.
      if (is_final && lower_.admits_from_below(key) && upper_.admits_from_above(key) &&
          automaton.accepts(state)) {
        return FstEntry{key, output};
      }
      continue;
    }
    const FstTransition t = frame.node.transition_at(frame.next_transition);
    const std::uint64_t output = frame.output + t.output;
    const FstAutomaton::State state = automaton.next_state(frame.state, t.input);
    // The index is unsigned, so having used transition 0 is marked by done rather than by stepping
    // below it.
    if (frame.next_transition == 0) {
      frame.done = true;
    } else {
      --frame.next_transition;
    }
    auto target = enter(t.target);
    if (!target) {
      stack_.clear();
      return std::unexpected(target.error());
    }
    key_.push(t.input);
    if (below_lower_subtree(key_.key())) {
      // This key, its extensions and every key after them lie below the lower bound.
      stack_.clear();
      empty_output_.reset();
      return std::nullopt;
    }
    stack_.push_back(entry_frame(*target, output, state));
  }
  if (empty_output_) {
    const std::uint64_t output = *empty_output_;
    empty_output_.reset();
    return FstEntry{key_.prefix(0), output};
  }
  return std::nullopt;
}

}  // namespace obrinda::fst
