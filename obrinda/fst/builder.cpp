/*
 * Turns sorted keys into a compact transducer while holding only the path of the latest key in
 * memory. insert walks the prefix shared with the previous key and moves outputs along it, then
 * freeze_from compiles the nodes below that prefix from the deepest up, and the new suffix is
 * pushed on the stack. compile_node reuses an equal registered node or appends a new one, so
 * children are written before their parents. finish freezes what is left, then writes the root and
 * the trailer. After a failed write, later inserts are refused because the stack may be partly
 * frozen.
 */
#include "obrinda/fst/builder.hpp"

#include <algorithm>
#include <cstring>

namespace obrinda::fst {
namespace {

constexpr std::uint64_t kFormatVersion = 2;

void put_u64(std::uint64_t v, std::uint8_t* out) {
  for (int i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

FstBuilder::FstBuilder(common::Writer* output, std::unique_ptr<common::VecWriter> owned)
    : owned_output_(std::move(owned)), output_(output), registry_(new NodeRegistry()) {
  // This also applies to a caller's VecWriter. compile_node then appends node bytes directly and
  // skips the scratch buffer.
  if (auto* memory = dynamic_cast<common::VecWriter*>(output_)) memory_output_ = &memory->bytes();
  stack_.resize(64);
  depth_ = 1;  // the root: non-final, no transitions, no pending transition
}

FstResult<FstBuilder> FstBuilder::create(common::Writer& output, std::uint64_t type) {
  FstBuilder builder(&output, nullptr);
  std::uint8_t header[16];
  put_u64(kFormatVersion, header);
  put_u64(type, header + 8);
  if (auto written = builder.write(header); !written) return std::unexpected(written.error());
  return builder;
}

FstBuilder FstBuilder::in_memory() {
  auto vec = std::make_unique<common::VecWriter>();
  // Taken before ownership moves into the builder. The writer lives on the heap, so this pointer
  // stays valid when the builder itself is moved.
  common::Writer* output = vec.get();
  FstBuilder builder(output, std::move(vec));
  std::uint8_t header[16];
  put_u64(kFormatVersion, header);
  put_u64(0, header + 8);
  (void)builder.write(header);  // memory never fails
  return builder;
}

FstResult<void> FstBuilder::write(std::span<const std::uint8_t> bytes) {
  auto written = output_->write_all(bytes);
  if (!written) {
    abandoned_ = true;
    return std::unexpected(FstError(written.error()));
  }
  // Advanced only after a successful write, because node addresses are derived from it.
  count_ += bytes.size();
  return {};
}

FstBuilder::PendingNode& FstBuilder::push_entry() {
  // Growing may move all entries, so a PendingNode reference taken before this call must not be
  // used after it.
  if (depth_ == stack_.size()) stack_.resize(stack_.size() * 2);
  PendingNode& entry = stack_[depth_++];
  entry.has_pending = false;
  entry.pending_input = 0;
  entry.pending_output = 0;
  entry.node.is_final = false;
  entry.node.final_output = 0;
  // Clearing keeps the vector's capacity, so a reused entry seldom needs to allocate.
  entry.node.transitions.clear();
  return entry;
}

namespace {

std::unexpected<FstError> abandoned() {
  return std::unexpected(FstError(
      common::IoError{common::IoErrorKind::kOther, "FST build abandoned after an output error"}));
}

}  // namespace

FstResult<void> FstBuilder::insert(std::span<const std::uint8_t> key, std::uint64_t value) {
  if (finished_) common::fatal("FST builder used after finish");
  if (abandoned_) return abandoned();
  // Both refusals come before any member changes, which is what lets the caller go on with another
  // key.
  if (has_previous_) {
    const std::span<const std::uint8_t> previous(previous_key_);
    const auto order = std::lexicographical_compare_three_way(key.begin(), key.end(),
                                                              previous.begin(), previous.end());
    if (order == 0) return std::unexpected(FstError::key_repeated(key));
    if (order < 0) return std::unexpected(FstError::key_out_of_order(previous, key));
  }
  previous_key_.assign(key.begin(), key.end());
  has_previous_ = true;

  // The root has no incoming transition to carry an output, so the value is stored as its final
  // output.
  if (key.empty()) {  // only ever the first key
    key_count_ = 1;
    stack_[0].node.is_final = true;
    stack_[0].node.final_output = value;
    return {};
  }

  // Walk the shared prefix, keeping on each transition only what both keys share of its
  // output and pushing the rest one node down.
  std::size_t i = 0;
  // Inserting "ab" = 5 and then "ac" = 3 keeps 3 on 'a' and moves the surplus 2 down to the
  // pending 'b'; 'c' gets 0. Both sums are unchanged.
  while (i < key.size() && stack_[i].has_pending && stack_[i].pending_input == key[i]) {
    PendingNode& entry = stack_[i];
    const std::uint64_t common = std::min(entry.pending_output, value);
    const std::uint64_t surplus = entry.pending_output - common;
    value -= common;
    entry.pending_output = common;
    ++i;
    if (surplus > 0) {
      PendingNode& next = stack_[i];
      // The surplus must reach every way out of the node: ending here, a finished transition, or
      // the pending one. Leaving one out would lower the values of the older keys that use it.
      if (next.node.is_final) next.node.final_output += surplus;
      for (BuildingTransition& t : next.node.transitions) t.output += surplus;
      if (next.has_pending) next.pending_output += surplus;
    }
  }
  const std::size_t prefix = i;
  ++key_count_;

  // The new key is greater than the previous one, so it cannot be a prefix of it, and key[prefix]
  // exists below.
  if (auto frozen = freeze_from(prefix); !frozen) return frozen;

  PendingNode& branch = top();
  branch.has_pending = true;
  branch.pending_input = key[prefix];
  // What remains of the value sits on the first new transition; the later ones keep output 0 from
  // push_entry.
  branch.pending_output = value;
  for (std::size_t j = prefix + 1; j < key.size(); ++j) {
    PendingNode& entry = push_entry();
    entry.has_pending = true;
    entry.pending_input = key[j];
  }
  push_entry().node.is_final = true;
  return {};
}

// The entry's pending transition, now pointing at `address`, joins its node. Its members are
// written in place: a temporary would be stored and reloaded in parts, which stalls the load.
inline void FstBuilder::add_transition(PendingNode& entry, std::uint64_t address) {
  BuildingTransition& t = entry.node.transitions.emplace_back();
  t.output = entry.pending_output;
  t.target = address;
  t.input = entry.pending_input;
  entry.has_pending = false;
}

FstResult<void> FstBuilder::freeze_from(std::size_t prefix) {
  std::uint64_t address = kNoAddress;
  // The deepest node has no pending transition and compiles first; each address then completes the
  // transition of the node above. If the stack already ends at the prefix, no address is produced
  // and nothing changes.
  while (depth_ > prefix + 1) {
    PendingNode& entry = top();
    if (address != kNoAddress && entry.has_pending) {
      add_transition(entry, address);
    }
    auto compiled = compile_node(entry.node);
    if (!compiled) return std::unexpected(compiled.error());
    address = *compiled;
    pop_entry();
  }
  PendingNode& entry = top();
  if (address != kNoAddress && entry.has_pending) {
    add_transition(entry, address);
  }
  return {};
}

FstResult<std::uint64_t> FstBuilder::compile_node(const BuildingNode& node) {
  // Such a leaf takes no bytes and shares one fixed address.
  if (node.is_final && node.transitions.empty() && node.final_output == 0) {
    return kFinalLeafAddress;
  }
  const RegistryLookup lookup = registry_->find_or_insert(node);
  if (lookup.found) return lookup.address;
  if (memory_output_ != nullptr) {
    // The size difference is used because the vector may hold bytes from before the FST, which
    // count_ must not include.
    const std::size_t before = memory_output_->size();
    encode_node(node, count_, last_address_, *memory_output_);
    count_ += memory_output_->size() - before;
  } else {
    scratch_.clear();
    encode_node(node, count_, last_address_, scratch_);
    if (auto written = write(scratch_); !written) return std::unexpected(written.error());
  }
  // A node's address is that of its last byte: three node bytes after the 16-byte header give 18.
  // Storing it in the registry slot lets a later equal node reuse it.
  last_address_ = count_ - 1;
  *lookup.address_slot = last_address_;
  return last_address_;
}

FstResult<std::uint64_t> FstBuilder::finish() {
  if (finished_) common::fatal("FST builder finished twice");
  if (abandoned_) return abandoned();
  // Set before anything is written, so a second call stops the program even if this one returns an
  // error.
  finished_ = true;
  if (auto frozen = freeze_from(0); !frozen) return std::unexpected(frozen.error());
  // freeze_from(0) must leave just the root, with its last transition closed.
  if (depth_ != 1 || stack_[0].has_pending) common::fatal("FST builder: unfinished root");
  auto root = compile_node(stack_[0].node);
  if (!root) return std::unexpected(root.error());
  std::uint8_t trailer[16];
  put_u64(key_count_, trailer);
  put_u64(*root, trailer + 8);
  if (auto written = write(trailer); !written) return std::unexpected(written.error());
  if (auto flushed = output_->flush(); !flushed) {
    abandoned_ = true;
    return std::unexpected(FstError(flushed.error()));
  }
  return count_;
}

std::vector<std::uint8_t> FstBuilder::finish_to_vec() {
  if (owned_output_ == nullptr) common::fatal("finish_to_vec on a builder without its own output");
  (void)finish();  // memory never fails
  return owned_output_->take();
}

}  // namespace obrinda::fst
