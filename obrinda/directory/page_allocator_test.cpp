#include "obrinda/directory/page_allocator.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace obrinda::directory {
namespace {

// A vector grown from heap blocks into mapped ones and back keeps every value on the way.
TEST(PageAllocatorTest, AVectorKeepsItsValuesAcrossHeapAndMappedBlocks) {
  std::vector<std::uint64_t, PageAllocator<std::uint64_t>> values;
  constexpr std::size_t kCount = 3 * PageAllocator<std::uint64_t>::kMappedBytes / sizeof(std::uint64_t);
  for (std::size_t i = 0; i < kCount; ++i) values.push_back(i * 2654435761u);
  for (std::size_t i = 0; i < kCount; ++i) ASSERT_EQ(values[i], i * 2654435761u) << i;
  values.resize(10);
  values.shrink_to_fit();  // back to a heap block
  for (std::size_t i = 0; i < values.size(); ++i) EXPECT_EQ(values[i], i * 2654435761u);
  std::vector<std::uint64_t, PageAllocator<std::uint64_t>> copy(kCount, 7);
  EXPECT_EQ(copy.front(), 7u);
  EXPECT_EQ(copy.back(), 7u);
}

}  // namespace
}  // namespace obrinda::directory
