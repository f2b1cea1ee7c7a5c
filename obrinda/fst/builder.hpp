#pragma once
// FstBuilder: compiles keys given in strictly increasing byte order, each with a u64 value,
// into transducer bytes, streaming. A node is written as soon as no later key can change it,
// identical recent nodes are written once, and values are pushed towards the root.
// Memory: the previous key's path plus the fixed-size node registry.

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "obrinda/common/writer.hpp"
#include "obrinda/fst/internal/building_node.hpp"
#include "obrinda/fst/internal/error.hpp"
#include "obrinda/fst/internal/node.hpp"
#include "obrinda/fst/internal/registry.hpp"

namespace obrinda::fst {

class FstBuilder {
 public:
  // Writes the header (version 2, `type`) to `output`. Requires: `output` outlives the builder.
  static FstResult<FstBuilder> create(common::Writer& output, std::uint64_t type = 0);
  // A builder writing into memory (type 0); take the bytes with finish_to_vec().
  static FstBuilder in_memory();

  FstBuilder(FstBuilder&&) = default;
  FstBuilder& operator=(FstBuilder&&) = default;
  FstBuilder(const FstBuilder&) = delete;
  FstBuilder& operator=(const FstBuilder&) = delete;

  // Adds `key` with `value`. A key equal to the previous one fails with KeyRepeated, a smaller
  // one with KeyOutOfOrder; the builder is then unchanged and takes further keys. An I/O error
  // of the output abandons the build: later calls fail with an I/O error too.
  FstResult<void> insert(std::span<const std::uint8_t> key, std::uint64_t value);
  FstResult<void> insert(std::string_view key, std::uint64_t value) {
    return insert({reinterpret_cast<const std::uint8_t*>(key.data()), key.size()}, value);
  }

  // Writes the remaining nodes and the trailer (key count, root address) and flushes the
  // output. Returns the number of bytes written. Call once; the builder is spent afterwards.
  FstResult<std::uint64_t> finish();
  // finish() for an in_memory() builder, returning the whole FST.
  std::vector<std::uint8_t> finish_to_vec();

  std::uint64_t key_count() const { return key_count_; }
  // Bytes written so far: the address of the next node byte.
  std::uint64_t bytes_written() const { return count_; }

 private:
  struct PendingNode {
    bool has_pending = false;  // the transition to the next entry, target still open
    std::uint8_t pending_input = 0;
    std::uint64_t pending_output = 0;
    BuildingNode node;
  };

  FstBuilder(common::Writer* output, std::unique_ptr<common::VecWriter> owned);

  FstResult<void> write(std::span<const std::uint8_t> bytes);
  FstResult<void> freeze_from(std::size_t prefix);
  void add_transition(PendingNode& entry, std::uint64_t address);
  FstResult<std::uint64_t> compile_node(const BuildingNode& node);
  PendingNode& push_entry();
  void pop_entry() { --depth_; }
  PendingNode& top() { return stack_[depth_ - 1]; }

  std::unique_ptr<common::VecWriter> owned_output_;  // in-memory builders only
  common::Writer* output_;
  std::uint64_t count_ = 0;  // bytes written: address of the next byte
  // Unfinished nodes of the previous key's path; entries past depth_ keep their storage.
  std::vector<PendingNode> stack_;
  std::size_t depth_ = 0;
  std::unique_ptr<NodeRegistry> registry_;
  std::vector<std::uint8_t> previous_key_;
  bool has_previous_ = false;
  std::uint64_t last_address_ = kNoAddress;
  std::uint64_t key_count_ = 0;
  std::vector<std::uint8_t> scratch_;  // one encoded node
  // The bytes of a VecWriter output, which never fails: nodes are encoded straight into them.
  std::vector<std::uint8_t>* memory_output_ = nullptr;
  bool abandoned_ = false;  // an output write failed; the stack may be half frozen
  bool finished_ = false;
};

}  // namespace obrinda::fst
