/*
 * Builds, writes and searches the layered checkpoints that lead from a document id to the byte
 * range of its block. The builder buffers checkpoints per layer; a full block goes into that
 * layer's bytes and one covering checkpoint moves up. Serializing flushes the remainders and
 * writes the layers in reverse. Opening slices the layers and tests whether they nest exactly. If
 * so, a seek is a binary search of the decoded layer 0; otherwise it walks down the stored layers,
 * narrowing the byte range at each step.
 */
#include "obrinda/store/internal/skip_index.hpp"

#include <algorithm>
#include <limits>
#include <string>

namespace obrinda::store {

void serialize_checkpoint_block(std::span<const StoreCheckpoint> checkpoints,
                                std::vector<std::uint8_t>& out) {
  common::write_vint_bytes(checkpoints.size(), out);
  // An empty block is a bare zero count; front() below needs at least one checkpoint.
  if (checkpoints.empty()) return;
  common::write_vint_bytes(checkpoints.front().doc_start, out);
  common::write_vint_bytes(checkpoints.front().byte_start, out);
  for (const StoreCheckpoint& cp : checkpoints) {
    // Lengths suffice because each checkpoint starts where the previous one ends: documents 0..10
    // and 10..25 are stored as first document 0, then lengths 10 and 15.
    common::write_vint_bytes(cp.doc_end - cp.doc_start, out);
    common::write_vint_bytes(cp.byte_end - cp.byte_start, out);
  }
}

namespace {

// Decodes one checkpoint block at a time without allocating: header, then checkpoints.
class CheckpointBlockDecoder {
 public:
  // Keeps a reference, so decoding advances the caller's cursor to the next block. Call start()
  // first, then next() at most as many times as the count it returned.
  explicit CheckpointBlockDecoder(common::ByteCursor& cursor) : cursor_(cursor) {}

  // Reads the block's header; the number of checkpoints that follow.
  common::IoResult<std::uint32_t> start() {
    if (cursor_.empty()) {
      return common::io_fail(common::IoErrorKind::kUnexpectedEof, "failed to fill whole buffer");
    }
    auto count = common::vint_read_u32_checked(cursor_);
    // After a zero count no first document or offset is stored, so reading on would eat into the
    // next block.
    if (!count || *count == 0) return count;
    auto doc = common::vint_read_u32_checked(cursor_);
    if (!doc) return std::unexpected(doc.error());
    auto offset = common::read_vint(cursor_);
    if (!offset) return std::unexpected(offset.error());
    doc_at_ = *doc;
    byte_at_ = *offset;
    return count;
  }

  common::IoResult<StoreCheckpoint> next() {
    auto docs = common::vint_read_u32_checked(cursor_);
    if (!docs) return std::unexpected(docs.error());
    auto bytes = common::vint_read_u32_checked(cursor_);
    if (!bytes) return std::unexpected(bytes.error());
    // The two zero ends are filled in by the overflow checks below, which store each sum and
    // report whether it wrapped.
    StoreCheckpoint cp{doc_at_, 0, byte_at_, 0};
    if (__builtin_add_overflow(doc_at_, *docs, &cp.doc_end) ||
        __builtin_add_overflow(byte_at_, std::uint64_t{*bytes}, &cp.byte_end)) {
      return common::invalid_data("doc store checkpoint range overflows");
    }
    doc_at_ = cp.doc_end;
    byte_at_ = cp.byte_end;
    return cp;
  }

 private:
  common::ByteCursor& cursor_;
  std::uint32_t doc_at_ = 0;
  std::uint64_t byte_at_ = 0;
};

}  // namespace

common::IoResult<std::vector<StoreCheckpoint>> read_checkpoint_block(common::ByteCursor& cursor) {
  CheckpointBlockDecoder decoder(cursor);
  auto count = decoder.start();
  if (!count) return std::unexpected(count.error());
  std::vector<StoreCheckpoint> out;
  // Every checkpoint takes at least two bytes.
  out.reserve(std::min<std::size_t>(*count, cursor.size() / 2));
  for (std::uint32_t i = 0; i < *count; ++i) {
    auto cp = decoder.next();
    if (!cp) return std::unexpected(cp.error());
    out.push_back(*cp);
  }
  return out;
}

// The covering offsets are relative to this layer's own bytes, so the start is taken before
// appending. A block for documents 80..160 that adds 20 bytes at offset 100 yields {80, 160, 100,
// 120}. Requires a non-empty pending list.
StoreCheckpoint SkipIndexBuilder::flush_layer(Layer& layer) {
  auto start = static_cast<std::uint64_t>(layer.bytes.size());
  serialize_checkpoint_block(layer.pending, layer.bytes);
  StoreCheckpoint covering{layer.pending.front().doc_start, layer.pending.back().doc_end, start,
                           static_cast<std::uint64_t>(layer.bytes.size())};
  layer.pending.clear();
  return covering;
}

void SkipIndexBuilder::add_checkpoint(StoreCheckpoint checkpoint) {
  // Works like a carry in counting: the 8th checkpoint flushes layer 0 and puts one in layer 1,
  // and the 64th also flushes layer 1 and opens layer 2. A new layer holds a single checkpoint,
  // which ends the loop.
  for (std::size_t i = 0;; ++i) {
    if (i == layers_.size()) {
      layers_.emplace_back();
      layers_.back().pending.reserve(16);
    }
    Layer& layer = layers_[i];
    // Comparing with last rather than pending.back() keeps the check working across a flush, when
    // pending is empty.
    if (layer.last && !checkpoint.follows(*layer.last)) {
      common::fatal("assertion failed: checkpoint.follows(prev_checkpoint)");
    }
    layer.last = checkpoint;
    layer.pending.push_back(checkpoint);
    if (layer.pending.size() < kCheckpointsPerBlock) return;
    checkpoint = flush_layer(layer);
  }
}

common::IoResult<void> SkipIndexBuilder::serialize(common::Writer& out) {
  std::optional<StoreCheckpoint> carried;
  // Flushes partial blocks from the finest layer up, so each covering checkpoint joins the next
  // layer before that one is flushed. With 9 checkpoints, layer 0 flushes the ninth alone and
  // layer 1 then holds two. A layer has at most 7 pending here, so the carried one cannot push a
  // block past 8.
  for (Layer& layer : layers_) {
    if (carried) layer.pending.push_back(*carried);
    carried.reset();
    if (!layer.pending.empty()) carried = flush_layer(layer);
  }
  // The top layer's covering checkpoint is dropped: the top layer is one block.
  std::vector<std::uint8_t> table;
  common::write_vint_bytes(layers_.size(), table);
  std::uint64_t end = 0;
  for (auto it = layers_.rbegin(); it != layers_.rend(); ++it) {
    // Ends accumulate in written order, counted from the first byte after the table: layers of 30
    // and 200 bytes give 30 and 230.
    end += it->bytes.size();
    common::write_vint_bytes(end, table);
  }
  if (auto ok = out.write_all(std::span<const std::uint8_t>(table)); !ok) return ok;
  for (auto it = layers_.rbegin(); it != layers_.rend(); ++it) {
    if (auto ok = out.write_all(std::span<const std::uint8_t>(it->bytes)); !ok) return ok;
  }
  return {};
}

common::IoResult<SkipIndex> SkipIndex::open(common::OwnedBytes bytes) {
  common::ByteCursor cursor = bytes.span();
  auto count = common::read_vint(cursor);
  if (!count) return std::unexpected(count.error());
  std::vector<std::uint64_t> ends;
  // A damaged count may be huge; each end takes at least one byte, so the remaining bytes bound
  // the reservation.
  ends.reserve(std::min<std::uint64_t>(*count, cursor.size()));
  for (std::uint64_t i = 0; i < *count; ++i) {
    auto end = common::read_vint(cursor);
    if (!end) return std::unexpected(end.error());
    ends.push_back(*end);
  }
  const std::size_t table_len = bytes.size() - cursor.size();
  const std::uint64_t body_len = cursor.size();
  SkipIndex index;
  std::uint64_t start = 0;
  for (std::uint64_t end : ends) {
    // An end equal to start is accepted and gives an empty layer.
    if (end < start || end > body_len) {
      return common::invalid_data("doc store skip index layer ends " + std::to_string(end) +
                                  " outside " + std::to_string(start) + ".." +
                                  std::to_string(body_len));
    }
    auto layer = bytes.slice(table_len + start, table_len + end);
    if (!layer) return std::unexpected(layer.error());
    index.layers_.push_back(std::move(*layer));
    start = end;
  }
  // Failing to nest is not an error here: the index still opens, and seeks walk the layers
  // instead.
  index.decode_nested_layers();
  return index;
}

void SkipIndex::decode_nested_layers() {
  // The checkpoints of the layer above, which the blocks of the next layer must match one by one.
  std::vector<StoreCheckpoint> above;
  // Each early return leaves nested_ false and layer0_ empty, so damage surfaces only in a seek
  // whose walk meets it.
  for (std::size_t k = 0; k < layers_.size(); ++k) {
    const common::OwnedBytes& layer = layers_[k];
    std::vector<StoreCheckpoint> checkpoints;
    common::ByteCursor cursor = layer.span();
    std::size_t block = 0;
    while (!cursor.empty()) {
      const std::uint64_t block_start = layer.size() - cursor.size();
      auto decoded = read_checkpoint_block(cursor);
      if (!decoded || decoded->empty()) return;
      const std::uint64_t block_end = layer.size() - cursor.size();
      // Within a block the decoder makes ranges contiguous by construction, so only the join
      // between blocks needs testing.
      if (!checkpoints.empty() && decoded->front().doc_start != checkpoints.back().doc_end) return;
      if (k > 0) {
        if (block >= above.size()) return;
        // The n-th checkpoint above must describe the n-th block here. If the blocks take bytes
        // 0..20 and 20..31, the parents must carry exactly those ranges and the same documents.
        const StoreCheckpoint& parent = above[block];
        if (parent.byte_start != block_start || parent.byte_end != block_end ||
            parent.doc_start != decoded->front().doc_start || parent.doc_end != decoded->back().doc_end) {
          return;
        }
      }
      ++block;
      checkpoints.insert(checkpoints.end(), decoded->begin(), decoded->end());
    }
    // A parent left over would have no block below it.
    if (k > 0 && block != above.size()) return;
    if (checkpoints.empty()) return;
    above = std::move(checkpoints);
  }
  // With no layers nested_ stays false, which sends seeks to the walk and its fixed answer for
  // that case.
  if (layers_.empty()) return;
  layer0_ = std::move(above);
  nested_ = true;
}

common::IoResult<std::optional<StoreCheckpoint>> SkipIndex::seek(std::uint32_t doc) const {
  if (!nested_) return seek_through_layers(doc);
  // Finds the first checkpoint with doc_end above doc. Ends never decrease once nesting holds, as
  // the search requires. With ends 10 and 25, doc 9 gets the first and doc 10 the second.
  auto at = std::upper_bound(layer0_.begin(), layer0_.end(), doc,
                             [](std::uint32_t d, const StoreCheckpoint& cp) { return cp.doc_end > d; });
  if (at == layer0_.end()) return std::nullopt;
  return *at;
}

common::IoResult<std::optional<StoreCheckpoint>> SkipIndex::seek_through_layers(std::uint32_t doc) const {
  if (layers_.empty()) return StoreCheckpoint{0, 1, 0, 0};
  // The coarsest layer is scanned whole; below it, from and to cover just the block that the
  // chosen checkpoint points at.
  std::uint64_t from = 0;
  std::uint64_t to = layers_.front().size();
  std::optional<StoreCheckpoint> found;
  for (const common::OwnedBytes& layer : layers_) {
    // These offsets come from the layer above and may be damaged; subspan with a range outside the
    // layer would be undefined behaviour.
    if (from > to || to > layer.size()) {
      return common::invalid_data("doc store checkpoint points past the end of its layer");
    }
    common::ByteCursor cursor = layer.span().subspan(from, to - from);
    found.reset();
    while (!found && !cursor.empty()) {
      CheckpointBlockDecoder decoder(cursor);
      auto count = decoder.start();
      if (!count) return std::unexpected(count.error());
      for (std::uint32_t i = 0; i < *count; ++i) {
        auto cp = decoder.next();
        if (!cp) return std::unexpected(cp.error());
        if (cp->doc_end > doc) {
          found = *cp;
          break;
        }
      }
    }
    if (!found) return std::nullopt;
    from = found->byte_start;
    to = found->byte_end;
  }
  return found;
}

std::vector<StoreCheckpoint> SkipIndex::layer0_checkpoints() const {
  std::vector<StoreCheckpoint> out;
  if (layers_.empty()) return out;
  // Layer 0 is stored last, and is decoded afresh here whether or not the layers nest.
  common::ByteCursor cursor = layers_.back().span();
  while (!cursor.empty()) {
    auto block = read_checkpoint_block(cursor);
    if (!block) break;
    out.insert(out.end(), block->begin(), block->end());
  }
  return out;
}

}  // namespace obrinda::store
