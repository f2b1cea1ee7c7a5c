#pragma once
// DeleteQueue: the index writer's queued delete operations. Deletes are pushed stamped and
// applied later, per segment, by cursors that walk the queue at their own pace. The queue is a
// forward chain of immutable blocks shared by the cursors, plus the deletes pushed since the
// last block was sealed; a block no cursor can reach any more is freed.

#include <cstddef>
#include <memory>
#include <shared_mutex>
#include <vector>

#include "obrinda/index/segment_meta.hpp"
#include "obrinda/query/query.hpp"

namespace obrinda::indexer {

// Deletes the documents `target` matches whose opstamp is below `opstamp`.
struct QueuedDelete {
  index::Opstamp opstamp = 0;
  std::shared_ptr<const query::CompiledQuery> target;  // compiled without scoring
};

class DeleteQueue;

// One sealed run of deletes. `next` is open (holds the queue) until a following block exists,
// then closed (holds that block); it changes once.
struct DeleteBlock {
  DeleteBlock(std::vector<QueuedDelete> ops, std::shared_ptr<DeleteQueue> queue)
      : operations(std::move(ops)), open_queue(std::move(queue)) {}
  DeleteBlock(const DeleteBlock&) = delete;
  DeleteBlock& operator=(const DeleteBlock&) = delete;
  // Frees the chain behind this block without recursing through it.
  ~DeleteBlock();

  const std::vector<QueuedDelete> operations;
  std::shared_mutex link_lock;  // guards open_queue and next
  std::shared_ptr<DeleteQueue> open_queue;
  std::shared_ptr<DeleteBlock> next;
};

// A position in the queue: the delete at (block, position) is the next one not yet consumed.
// Copies move independently and share the blocks. Used by one thread at a time.
class DeleteQueueCursor {
 public:
  DeleteQueueCursor(std::shared_ptr<DeleteBlock> block, std::size_t position)
      : block_(std::move(block)), position_(position) {}

  // Whether the cursor stands on a delete, moving into the following block (sealing the
  // pending deletes for everybody when needed) once its block is used up.
  bool has_current();
  // The delete at the cursor; requires has_current() just returned true.
  const QueuedDelete& current() const { return block_->operations[position_]; }
  void advance() {
    if (has_current()) ++position_;
  }
  // Advances past every delete whose opstamp is below `target`.
  void skip_to(index::Opstamp target);

 private:
  std::shared_ptr<DeleteBlock> block_;
  std::size_t position_;
};

class DeleteQueue : public std::enable_shared_from_this<DeleteQueue> {
 public:
  static std::shared_ptr<DeleteQueue> create() { return std::shared_ptr<DeleteQueue>(new DeleteQueue()); }

  // Appends to the pending deletes; cursors see it once one of them seals it into a block.
  void push(QueuedDelete operation);
  // A cursor after every sealed delete; deletes still pending are seen by it later.
  DeleteQueueCursor cursor();

 private:
  friend class DeleteQueueCursor;
  DeleteQueue() = default;
  // Moves the pending deletes into a new newest block; null when nothing is pending.
  std::shared_ptr<DeleteBlock> seal_pending();

  std::shared_mutex lock_;  // guards pending_ and last_block_
  std::vector<QueuedDelete> pending_;
  std::weak_ptr<DeleteBlock> last_block_;
};

}  // namespace obrinda::indexer
