/*
 * Checks the cancellation registry: the life of one flag, ids that are not registered, replacement
 * of a flag, and use from several threads. The first three tests use a registry of their own; the
 * last one works on the process-wide instance and clears its ids again.
 */
#include "src/extensions/install_cancellation.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace nolvo::extensions {
namespace {

TEST(InstallCancellation, RegisterCancelAndClear) {
  InstallCancellationRegistry registry;
  EXPECT_EQ(registry.find(std::nullopt), nullptr);
  EXPECT_EQ(registry.find("a"), nullptr);

  registry.register_id("a");
  auto flag = registry.find("a");
  ASSERT_NE(flag, nullptr);
  EXPECT_FALSE(flag->load());
  // A registered id that has not been cancelled passes, just like an unknown one.
  EXPECT_TRUE(registry.check("a").has_value());

  registry.cancel("a");
  EXPECT_TRUE(flag->load());
  auto checked = registry.check("a");
  ASSERT_FALSE(checked.has_value());
  EXPECT_EQ(checked.error().message, "Install cancelled");

  // A holder still sees the cancel after the clear; the id is gone.
  registry.clear("a");
  EXPECT_EQ(registry.find("a"), nullptr);
  EXPECT_TRUE(registry.check("a").has_value());
  EXPECT_TRUE(flag->load());
}

TEST(InstallCancellation, UnknownIdsChangeNothing) {
  InstallCancellationRegistry registry;
  // Cancelling an unknown id must not create an entry, or a later lookup would find one.
  registry.cancel("never");
  registry.clear("never");
  EXPECT_EQ(registry.find("never"), nullptr);
  EXPECT_TRUE(registry.check("never").has_value());
  EXPECT_TRUE(registry.check(std::nullopt).has_value());

  // The empty text is an id like any other, and ids are compared exactly.
  registry.register_id("");
  registry.register_id("A");
  registry.cancel("");
  EXPECT_TRUE(registry.find("")->load());
  EXPECT_FALSE(registry.find("A")->load());
  EXPECT_EQ(registry.find("a"), nullptr);
}

TEST(InstallCancellation, RegisteringAgainReplacesTheFlag) {
  InstallCancellationRegistry registry;
  registry.register_id("x");
  auto first = registry.find("x");
  registry.register_id("x");
  auto second = registry.find("x");
  ASSERT_NE(second, nullptr);
  // The first pointer is still held, so the two flags exist side by side and can't share an
  // address.
  EXPECT_NE(first, second);
  registry.cancel("x");
  EXPECT_FALSE(first->load());  // no longer reachable through the id
  EXPECT_TRUE(second->load());

  // A cancel after a clear no longer reaches an earlier holder.
  registry.register_id("y");
  auto held = registry.find("y");
  registry.clear("y");
  registry.cancel("y");
  EXPECT_FALSE(held->load());
}

TEST(InstallCancellation, ProcessWideRegistryAndConcurrentUse) {
  install_cancellations().register_id("process-wide");
  auto flag = find_install_cancellation("process-wide");
  ASSERT_NE(flag, nullptr);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 500; ++i) {
        // Each thread has seven ids of its own, such as "t2-0" to "t2-6", so threads compete for
        // the map but do not cancel one another's installs. The 500 rounds reuse those ids, mixing
        // inserts and erases.
        std::string id = "t" + std::to_string(t) + "-" + std::to_string(i % 7);
        install_cancellations().register_id(id);
        install_cancellations().cancel(id);
        (void)check_install_cancelled(id);
        install_cancellations().clear(id);
      }
    });
  }
  for (auto& t : threads) t.join();
  // The threads' cancels must not have touched this entry, which stayed registered throughout.
  EXPECT_TRUE(check_install_cancelled("process-wide").has_value());
  install_cancellations().cancel("process-wide");
  EXPECT_FALSE(check_install_cancelled("process-wide").has_value());
  EXPECT_TRUE(flag->load());
  // The registry outlives the test, so the entry is removed to leave nothing for later tests.
  install_cancellations().clear("process-wide");
}

}  // namespace
}  // namespace nolvo::extensions
