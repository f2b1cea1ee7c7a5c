#include "obrinda/directory/thread_page_faults.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstddef>
#include <thread>

namespace obrinda::directory {
namespace {

// Writes one byte into each of `pages` fresh small pages: a fault each.
void fault_fresh_pages(std::size_t pages) {
  const std::size_t len = pages * 4096;
  void* region = ::mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(region, MAP_FAILED);
  ::madvise(region, len, MADV_NOHUGEPAGE);
  auto* bytes = static_cast<volatile unsigned char*>(region);
  for (std::size_t i = 0; i < pages; ++i) bytes[i * 4096] = 1;
  ::munmap(region, len);
}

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
