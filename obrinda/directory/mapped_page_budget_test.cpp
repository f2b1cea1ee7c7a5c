#include "obrinda/directory/mapped_page_budget.hpp"

#include <sys/mman.h>

#include <cstddef>

#include <gtest/gtest.h>

namespace obrinda::directory {
namespace {

// Writes one byte into each of `pages` fresh pages: a fault each.
void fault_fresh_pages(std::size_t pages) {
  const std::size_t len = pages * 4096;
  void* region = ::mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(region, MAP_FAILED);
  ::madvise(region, len, MADV_NOHUGEPAGE);  // one fault per small page
  auto* bytes = static_cast<volatile unsigned char*>(region);
  for (std::size_t i = 0; i < pages; ++i) bytes[i * 4096] = 1;
  ::munmap(region, len);
}

TEST(MappedPageBudgetTest, SpentOnlyAfterMoreFaultsThanTheBudgetAndThenCountsAgain) {
  MappedPageBudget budget(1000);
  EXPECT_FALSE(budget.spent());
  fault_fresh_pages(1200);
  EXPECT_TRUE(budget.spent());
  EXPECT_FALSE(budget.spent());  // counting started again
  fault_fresh_pages(400);
  EXPECT_FALSE(budget.spent());
  fault_fresh_pages(700);
  EXPECT_TRUE(budget.spent());
}

TEST(MappedPageBudgetTest, FaultsOfTheProcessAreCounted) {
  const std::uint64_t before = process_page_faults();
  fault_fresh_pages(300);
  EXPECT_GE(process_page_faults() - before, 300u);
}

}  // namespace
}  // namespace obrinda::directory
