#pragma once
// The document store's skip index: checkpoints (a run of documents and the bytes of the block
// holding them) in layers. Layer 0 has one checkpoint per block; a checkpoint of layer k+1
// covers one checkpoint block (up to 8 checkpoints) of layer k, its offsets being that block's
// place in layer k's bytes. Stored coarsest layer first after a table of layer end offsets.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "obrinda/common/io_error.hpp"
#include "obrinda/common/owned_bytes.hpp"
#include "obrinda/common/vint.hpp"
#include "obrinda/common/writer.hpp"

namespace obrinda::store {

struct StoreCheckpoint {
  std::uint32_t doc_start = 0;   // first document
  std::uint32_t doc_end = 0;     // exclusive
  std::uint64_t byte_start = 0;
  std::uint64_t byte_end = 0;    // exclusive

  // Whether this checkpoint starts where `prev` ends, in documents and in bytes.
  bool follows(const StoreCheckpoint& prev) const {
    return doc_start == prev.doc_end && byte_start == prev.byte_end;
  }
  friend bool operator==(const StoreCheckpoint&, const StoreCheckpoint&) = default;
};

inline constexpr std::size_t kCheckpointsPerBlock = 8;

// VInt count; then, when count > 0, VInt first doc, VInt start offset, and per checkpoint
// VInt doc count and VInt byte count. Requires: the checkpoints follow one another.
void serialize_checkpoint_block(std::span<const StoreCheckpoint> checkpoints,
                                std::vector<std::uint8_t>& out);
// Decodes the block at the front of `cursor` and advances past it. Empty input fails with
// "failed to fill whole buffer"; ranges that overflow their 32- or 64-bit ends are refused.
common::IoResult<std::vector<StoreCheckpoint>> read_checkpoint_block(common::ByteCursor& cursor);

class SkipIndexBuilder {
 public:
  // Requires: `checkpoint` follows the previous one.
  void add_checkpoint(StoreCheckpoint checkpoint);
  // Closes every layer and writes the layer table and the layers.
  common::IoResult<void> serialize(common::Writer& out);

 private:
  struct Layer {
    std::vector<std::uint8_t> bytes;
    std::vector<StoreCheckpoint> pending;
    std::optional<StoreCheckpoint> last;  // the last checkpoint added, for the follows check
  };
  // Serializes the pending block of `layer` and returns the checkpoint covering it.
  static StoreCheckpoint flush_layer(Layer& layer);

  std::vector<Layer> layers_;  // layer 0 first
};

class SkipIndex {
 public:
  SkipIndex() = default;
  // Reads the layer table; ends that decrease or pass the end of the bytes are refused. Every
  // layer is decoded once here: when they nest exactly (below), seeks search layer 0 in memory.
  static common::IoResult<SkipIndex> open(common::OwnedBytes bytes);

  // The layer-0 checkpoint whose documents hold `doc`; nothing when no checkpoint does. With
  // no layers: documents [0, 1), bytes [0, 0). A checkpoint pointing outside its lower layer
  // or a block that does not decode is an error.
  common::IoResult<std::optional<StoreCheckpoint>> seek(std::uint32_t doc) const;
  // seek() walking the stored layers, whether or not they were found to nest.
  common::IoResult<std::optional<StoreCheckpoint>> seek_through_layers(std::uint32_t doc) const;

  // Whether every layer decodes, its checkpoints follow one another and each checkpoint of a
  // layer is exactly one checkpoint block of the layer below (same bytes, same documents). Then
  // the walk down the layers always ends at the first layer-0 checkpoint ending after the
  // document, which seek() finds by binary search.
  bool layers_nest() const { return nested_; }
  // Layer 0 as seek() searches it when the layers nest; empty otherwise.
  std::span<const StoreCheckpoint> nested_layer0() const { return layer0_; }

  // Layer 0's checkpoints in order; decoding stops quietly at the first damaged block.
  std::vector<StoreCheckpoint> layer0_checkpoints() const;

  std::size_t layer_count() const { return layers_.size(); }
  // Layers as stored: coarsest first, layer 0 last.
  const std::vector<common::OwnedBytes>& layers() const { return layers_; }

 private:
  // Checks the nesting and keeps layer 0 decoded when it holds.
  void decode_nested_layers();

  std::vector<common::OwnedBytes> layers_;
  bool nested_ = false;
  std::vector<StoreCheckpoint> layer0_;  // when nested_
};

}  // namespace obrinda::store
