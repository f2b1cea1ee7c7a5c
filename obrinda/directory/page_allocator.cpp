/*
 * Turns mmap's MAP_FAILED into null, so a caller tests one value, and returns pages to the system
 * through munmap.
 */
#include "obrinda/directory/page_allocator.hpp"

#include <sys/mman.h>

namespace obrinda::directory {

void* map_pages(std::size_t bytes) {
  void* pages = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return pages == MAP_FAILED ? nullptr : pages;
}

void unmap_pages(void* pages, std::size_t bytes) { ::munmap(pages, bytes); }

}  // namespace obrinda::directory
