#include "obrinda/indexer/internal/delete_queue.hpp"

#include <mutex>

namespace obrinda::indexer {

DeleteBlock::~DeleteBlock() {
  std::shared_ptr<DeleteBlock> next_block = std::move(next);
  // Unlink the blocks only this one holds, so a long chain is freed in a loop.
  while (next_block && next_block.use_count() == 1) {
    std::shared_ptr<DeleteBlock> after;
    {
      // The newest block can still be reached through the queue's weak link.
      std::unique_lock lock(next_block->link_lock);
      after = std::move(next_block->next);
    }
    next_block = std::move(after);
  }
}

void DeleteQueue::push(QueuedDelete operation) {
  std::unique_lock lock(lock_);
  pending_.push_back(std::move(operation));
}

DeleteQueueCursor DeleteQueue::cursor() {
  {
    std::shared_lock lock(lock_);
    if (auto block = last_block_.lock()) {
      const std::size_t end = block->operations.size();
      return DeleteQueueCursor(std::move(block), end);
    }
  }
  std::unique_lock lock(lock_);
  if (auto block = last_block_.lock()) {
    const std::size_t end = block->operations.size();
    return DeleteQueueCursor(std::move(block), end);
  }
  auto block = std::make_shared<DeleteBlock>(std::vector<QueuedDelete>{}, shared_from_this());
  last_block_ = block;
  return DeleteQueueCursor(std::move(block), 0);
}

std::shared_ptr<DeleteBlock> DeleteQueue::seal_pending() {
  std::unique_lock lock(lock_);
  if (pending_.empty()) return nullptr;
  auto block = std::make_shared<DeleteBlock>(std::move(pending_), shared_from_this());
  pending_.clear();
  last_block_ = block;
  return block;
}

bool DeleteQueueCursor::has_current() {
  if (position_ < block_->operations.size()) return true;
  std::shared_ptr<DeleteBlock> following;
  {
    std::shared_lock read(block_->link_lock);
    following = block_->next;
  }
  if (!following) {
    std::unique_lock write(block_->link_lock);
    following = block_->next;
    if (!following) {
      // Lock order: the block's link, then the queue.
      following = block_->open_queue->seal_pending();
      if (!following) return false;
      block_->next = following;
      block_->open_queue.reset();
    }
  }
  block_ = std::move(following);
  position_ = 0;
  // A sealed block is never empty.
  return true;
}

void DeleteQueueCursor::skip_to(index::Opstamp target) {
  while (has_current() && current().opstamp < target) ++position_;
}

}  // namespace obrinda::indexer
