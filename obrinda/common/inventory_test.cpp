/*
 * Checks that handles alone decide how long a tracked value lives, and that the count follows each
 * release. The tests drop handles in a chosen order and then query the inventory. Since every
 * query purges first, the order of calls decides which dead entries are still seen. The last test
 * does the same from several threads, with one waiting for the count to reach zero.
 */
#include "obrinda/common/inventory.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace obrinda::common {
namespace {

TEST(ObjectInventory, TrackThreeReleaseTwo) {
  ObjectInventory<std::string> inventory;
  auto a = inventory.track("a");
  auto b = inventory.track("b");
  auto c = inventory.track("c");
  EXPECT_EQ(inventory.count(), 3u);
  b.reset();
  // 3 entries, 2 alive: below the purge threshold, the dead one stays.
  EXPECT_EQ(inventory.entry_count(), 3u);
  // The release purges before it lowers the count: 3 entries against a count of 2 is below the
  // threshold, so nothing is dropped yet.
  a.reset();
  EXPECT_EQ(inventory.count(), 1u);  // this lock purges: 3 >= 2 * 1
  EXPECT_EQ(inventory.entry_count(), 1u);
  auto listed = inventory.list();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(*listed[0], "c");
  // The listed handle points at the tracked object itself, not at a copy.
  EXPECT_EQ(listed[0].get(), c.get());
}

TEST(ObjectInventory, ReleasingTheLastDropsItsEntry) {
  ObjectInventory<int> inventory;
  inventory.track(7).reset();
  EXPECT_EQ(inventory.count(), 0u);
  EXPECT_EQ(inventory.entry_count(), 0u);
  EXPECT_TRUE(inventory.list().empty());
}

struct Probe {
  bool* destroyed;
  explicit Probe(bool* d) : destroyed(d) {}
  // Clears the source, so that destroying a moved-from temporary on the way into the inventory
  // does not set the flag.
  Probe(Probe&& other) noexcept : destroyed(std::exchange(other.destroyed, nullptr)) {}
  ~Probe() {
    if (destroyed) *destroyed = true;
  }
};

TEST(ObjectInventory, ListingKeepsObjectsAlive) {
  bool destroyed = false;
  ObjectInventory<Probe> inventory;
  auto tracked = inventory.track(Probe(&destroyed));
  auto listed = inventory.list();
  tracked.reset();
  EXPECT_FALSE(destroyed);
  EXPECT_EQ(inventory.count(), 1u);
  listed.clear();
  EXPECT_TRUE(destroyed);
  EXPECT_EQ(inventory.count(), 0u);
}

TEST(ObjectInventory, ObjectsOutliveTheInventoryHandle) {
  ObjectInventory<int>::Tracked tracked;
  {
    ObjectInventory<int> inventory;
    tracked = inventory.track(5);
  }
  EXPECT_EQ(*tracked, 5);
  tracked.reset();  // releases into the inventory that it kept alive
}

TEST(ObjectInventory, ConcurrentTrackListReleaseAndWait) {
  ObjectInventory<int> inventory;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&inventory, t] {
      for (int i = 0; i < 2000; ++i) {
        auto tracked = inventory.track(t * 10000 + i);
        auto listed = inventory.list();
        // The thread's own handle is still alive here, so the list has at least one element.
        EXPECT_FALSE(listed.empty());
      }
    });
  }
  // Tracked before the waiter starts, so the count cannot reach 0 until this handle is released.
  auto held = inventory.track(-1);
  std::thread waiter([&inventory] { inventory.wait_until([](std::uint64_t n) { return n == 0; }); });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(inventory.count(), 1u);
  held.reset();
  waiter.join();
  EXPECT_EQ(inventory.count(), 0u);
}

}  // namespace
}  // namespace obrinda::common
