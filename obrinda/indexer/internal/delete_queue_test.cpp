/*
 * Exercises the delete queue through cursors taken before and after pushes, checking the opstamps
 * they walk over. Pushes stay pending until some cursor runs out of its block and seals them, so
 * most cases hinge on which cursor triggers the sealing and which merely follows the link it
 * leaves. The last case does the same with four reader threads running against one pusher.
 */
#include "obrinda/indexer/internal/delete_queue.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace obrinda::indexer {
namespace {

void push_all(DeleteQueue& queue, std::initializer_list<index::Opstamp> opstamps) {
  // The target can be null because cursors read only the opstamp and never run the query.
  for (auto opstamp : opstamps) queue.push({opstamp, nullptr});
}

// Consumes the cursor, answering the opstamps it walked over.
std::vector<index::Opstamp> drain(DeleteQueueCursor& cursor) {
  std::vector<index::Opstamp> seen;
  while (cursor.has_current()) {
    seen.push_back(cursor.current().opstamp);
    cursor.advance();
  }
  return seen;
}

TEST(DeleteQueue, SkipToStandsOnTheFirstDeleteAtOrAboveTheTarget) {
  auto queue = DeleteQueue::create();
  DeleteQueueCursor cursor = queue->cursor();
  push_all(*queue, {3, 5, 9});
  // Both copies stand on the same empty block; the first to move seals 3, 5 and 9, and the other
  // reaches them through the link.
  DeleteQueueCursor other = cursor;

  cursor.skip_to(5);
  ASSERT_TRUE(cursor.has_current());
  EXPECT_EQ(cursor.current().opstamp, 5u);
  EXPECT_EQ(drain(cursor), (std::vector<index::Opstamp>{5, 9}));

  other.skip_to(10);
  EXPECT_FALSE(other.has_current());
}

TEST(DeleteQueue, CopiesAtOnePositionSeeTheSameDeletesAndMoveApart) {
  auto queue = DeleteQueue::create();
  DeleteQueueCursor first = queue->cursor();
  push_all(*queue, {1, 2});
  ASSERT_TRUE(first.has_current());
  first.advance();
  // The copy stands at position 1 of the block {1, 2}, so 2 is still ahead of it.
  DeleteQueueCursor second = first;
  push_all(*queue, {3});
  EXPECT_EQ(drain(first), (std::vector<index::Opstamp>{2, 3}));
  EXPECT_EQ(drain(second), (std::vector<index::Opstamp>{2, 3}));
}

TEST(DeleteQueue, TheEndIsNotFinalAPushLaterIsSeen) {
  auto queue = DeleteQueue::create();
  DeleteQueueCursor cursor = queue->cursor();
  push_all(*queue, {1});
  EXPECT_EQ(drain(cursor), (std::vector<index::Opstamp>{1}));
  EXPECT_FALSE(cursor.has_current());
  push_all(*queue, {2});
  ASSERT_TRUE(cursor.has_current());
  EXPECT_EQ(cursor.current().opstamp, 2u);
}

TEST(DeleteQueue, ACursorMadeWhileDeletesArePendingSeesThem) {
  auto queue = DeleteQueue::create();
  DeleteQueueCursor early = queue->cursor();
  push_all(*queue, {1});
  EXPECT_EQ(drain(early), (std::vector<index::Opstamp>{1}));  // sealed into a block
  push_all(*queue, {2, 3});                                    // pending, no block yet
  // Starts at position 1 of the block {1}, which `early` keeps alive; draining it seals {2, 3}
  // behind that block, where `early` then finds them.
  DeleteQueueCursor late = queue->cursor();
  EXPECT_EQ(drain(late), (std::vector<index::Opstamp>{2, 3}));
  EXPECT_EQ(drain(early), (std::vector<index::Opstamp>{2, 3}));
}

TEST(DeleteQueue, FourThreadsWithTheirOwnCursorsSeeEveryPushInOrder) {
  constexpr index::Opstamp kPushes = 10'000;
  auto queue = DeleteQueue::create();
  std::vector<DeleteQueueCursor> cursors;
  for (int i = 0; i < 4; ++i) cursors.push_back(queue->cursor());
  std::vector<std::vector<index::Opstamp>> seen(4);
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&, i] {
      while (seen[i].size() < kPushes) {
        if (!cursors[i].has_current()) {
          // An empty answer only means nothing is pending yet, so the reader retries until it has
          // all the pushes.
          std::this_thread::yield();
          continue;
        }
        seen[i].push_back(cursors[i].current().opstamp);
        cursors[i].advance();
      }
    });
  }
  for (index::Opstamp op = 0; op < kPushes; ++op) queue->push({op, nullptr});
  for (auto& reader : readers) reader.join();
  std::vector<index::Opstamp> expected(kPushes);
  for (index::Opstamp op = 0; op < kPushes; ++op) expected[op] = op;
  for (const auto& walked : seen) EXPECT_EQ(walked, expected);
}

}  // namespace
}  // namespace obrinda::indexer
