#include "obrinda/core/channel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "obrinda/core/one_shot.hpp"

namespace obrinda::core {
namespace {

TEST(BoundedChannel, ManyProducersAndConsumersSeeEveryValueOnce) {
  auto [tx, rx] = bounded_channel<int>(3);
  constexpr int kPerProducer = 2000;
  std::atomic<long> sum{0};
  std::atomic<int> received{0};
  std::vector<std::thread> threads;
  for (int c = 0; c < 3; ++c) {
    threads.emplace_back([rx = rx, &sum, &received]() mutable {
      while (auto v = rx.recv()) {
        sum += *v;
        ++received;
      }
    });
  }
  for (int p = 0; p < 4; ++p) {
    threads.emplace_back([tx = tx, p]() mutable {
      for (int i = 0; i < kPerProducer; ++i) ASSERT_TRUE(tx.send(p * kPerProducer + i));
    });
  }
  tx.reset();  // the producers' copies keep the channel open until they finish
  rx.reset();
  for (auto& t : threads) t.join();
  const long n = 4 * kPerProducer;
  EXPECT_EQ(received.load(), n);
  EXPECT_EQ(sum.load(), n * (n - 1) / 2);
}

// Blocked senders wake only once the queue is half drained: with one receiver and small or odd
// capacities no sender may be left waiting, and each sender's values keep their order.
TEST(BoundedChannel, BlockedSendersAllGetThroughAndKeepTheirOrder) {
  for (std::size_t capacity : {1u, 2u, 3u, 5u, 64u}) {
    auto [tx, rx] = bounded_channel<std::pair<int, int>>(capacity);
    constexpr int kProducers = 4;
    constexpr int kPerProducer = 3000;
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
      producers.emplace_back([tx = tx, p]() mutable {
        for (int i = 0; i < kPerProducer; ++i) ASSERT_TRUE(tx.send({p, i}));
      });
    }
    tx.reset();
    std::vector<int> next(kProducers, 0);
    int received = 0;
    while (auto v = rx.recv()) {
      ASSERT_EQ(v->second, next[v->first]) << "capacity " << capacity;
      ++next[v->first];
      ++received;
    }
    for (auto& t : producers) t.join();
    EXPECT_EQ(received, kProducers * kPerProducer) << "capacity " << capacity;
  }
}

TEST(BoundedChannel, ReceivingDrainsTheQueueAfterTheSendersAreGone) {
  auto [tx, rx] = bounded_channel<int>(4);
  ASSERT_TRUE(tx.send(1));
  ASSERT_TRUE(tx.send(2));
  tx.reset();
  EXPECT_EQ(rx.recv(), 1);
  EXPECT_EQ(rx.recv(), 2);
  EXPECT_EQ(rx.recv(), std::nullopt);
}

TEST(BoundedChannel, ABlockedSendFailsWhenTheLastReceiverGoes) {
  auto [tx, rx] = bounded_channel<std::unique_ptr<int>>(1);
  ASSERT_TRUE(tx.send(std::make_unique<int>(1)));
  std::atomic<bool> sending{false};
  std::unique_ptr<int> returned;
  std::thread sender([&, tx = std::move(tx)]() mutable {
    sending = true;
    auto sent = tx.send(std::make_unique<int>(2));  // blocks: the queue is full
    ASSERT_FALSE(sent);
    returned = std::move(sent.error());
  });
  while (!sending) std::this_thread::yield();
  auto extra = rx;  // a second receiver keeps the channel alive
  rx.reset();
  extra.reset();
  sender.join();
  ASSERT_TRUE(returned);
  EXPECT_EQ(*returned, 2);
}

TEST(OneShot, AnswerOrSenderGone) {
  {
    auto [tx, rx] = one_shot<int>();
    std::thread t([tx = std::move(tx)]() mutable { EXPECT_TRUE(tx.send(7)); });
    EXPECT_EQ(rx.recv(), 7);
    t.join();
  }
  {
    auto [tx, rx] = one_shot<int>();
    std::thread t([tx = std::move(tx)] {});  // dropped without an answer
    EXPECT_EQ(rx.recv(), std::nullopt);
    t.join();
  }
  {
    auto [tx, rx] = one_shot<int>();
    { auto gone = std::move(rx); }
    EXPECT_FALSE(tx.send(1));  // nobody waits: discarded, never blocks
  }
}

}  // namespace
}  // namespace obrinda::core
