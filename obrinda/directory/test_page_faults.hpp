#pragma once
// Test help: page faults taken on purpose.

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstddef>

namespace obrinda::directory {

// Writes one byte into each of `pages` fresh small pages: a fault each.
inline void fault_fresh_pages(std::size_t pages) {
  const std::size_t len = pages * 4096;
  void* region = ::mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(region, MAP_FAILED);
  ::madvise(region, len, MADV_NOHUGEPAGE);
  auto* bytes = static_cast<volatile unsigned char*>(region);
  for (std::size_t i = 0; i < pages; ++i) bytes[i * 4096] = 1;
  ::munmap(region, len);
}

}  // namespace obrinda::directory
