#pragma once
// An allocator whose large blocks are mapped straight from the system and unmapped when freed.
// The C library keeps a large block it has freed (and raises the size it maps directly to that
// block's), so a search's candidate buffer, freed after each segment, would otherwise stay
// resident beside the next segment's pages.

#include <cstddef>
#include <limits>
#include <memory>
#include <new>

namespace obrinda::directory {

// Fresh zeroed pages for `bytes` bytes, or null. Requires: bytes > 0.
void* map_pages(std::size_t bytes);
// Requires: `pages` came from map_pages(bytes).
void unmap_pages(void* pages, std::size_t bytes);

template <class T>
class PageAllocator {
 public:
  using value_type = T;
  // Blocks from this size on are mapped.
  static constexpr std::size_t kMappedBytes = std::size_t{64} << 10;

  PageAllocator() = default;
  template <class U>
  PageAllocator(const PageAllocator<U>&) {}  // NOLINT: allocators convert implicitly

  T* allocate(std::size_t n) {
    if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_array_new_length();
    if (n * sizeof(T) < kMappedBytes) return std::allocator<T>().allocate(n);
    void* pages = map_pages(n * sizeof(T));
    if (pages == nullptr) throw std::bad_alloc();
    return static_cast<T*>(pages);
  }
  void deallocate(T* p, std::size_t n) {
    if (n * sizeof(T) < kMappedBytes) {
      std::allocator<T>().deallocate(p, n);
    } else {
      unmap_pages(p, n * sizeof(T));
    }
  }

  friend bool operator==(const PageAllocator&, const PageAllocator&) { return true; }
};

}  // namespace obrinda::directory
