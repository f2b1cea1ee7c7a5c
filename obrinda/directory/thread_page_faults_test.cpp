#include "obrinda/directory/thread_page_faults.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <thread>

#include "obrinda/directory/test_page_faults.hpp"

namespace obrinda::directory {
namespace {

TEST(ThreadPageFaultsTest, CountsTheCallingThreadsFaultsOnly) {
  const std::uint64_t before = thread_page_faults();
  fault_fresh_pages(300);
  const std::uint64_t after = thread_page_faults();
  EXPECT_GE(after - before, 300u);
  std::thread other([] { fault_fresh_pages(3000); });
  other.join();
  // The other thread's faults are its own (a few for the thread's start may be ours).
  EXPECT_LT(thread_page_faults() - after, 1000u);
}


TEST(ThreadPageFaultsTest, FaultsSinceTheLastCountAreCountedOnce) {
  (void)thread_page_faults_since_last_count();
  fault_fresh_pages(300);
  const std::uint64_t first = thread_page_faults_since_last_count();
  EXPECT_GE(first, 300u);
  // Counted already: only the faults taken since.
  EXPECT_LT(thread_page_faults_since_last_count(), 300u);
  // Each thread keeps its own mark.
  std::uint64_t other_first = 0;
  std::thread other([&] {
    fault_fresh_pages(500);
    other_first = thread_page_faults_since_last_count();
  });
  other.join();
  EXPECT_GE(other_first, 500u);
  fault_fresh_pages(100);
  const std::uint64_t again = thread_page_faults_since_last_count();
  EXPECT_GE(again, 100u);
  EXPECT_LT(again, 500u);
}

}  // namespace
}  // namespace obrinda::directory
