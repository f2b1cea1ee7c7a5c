/*
 * Takes small buffers from malloc and larger ones from an aligned mmap; mapped_ records which, so
 * the destructor can pick the matching release.
 */
#include "obrinda-stacker/large_buffer.hpp"

#include <sys/mman.h>

#include <cstdlib>
#include <new>
#include <utility>

namespace obrinda::stacker {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

}  // namespace

LargeBuffer::LargeBuffer(std::size_t bytes) : size_(bytes) {
  if (bytes < kHugePage) {
    // malloc(0) may answer null, which would look like exhausted memory, so one byte is requested.
    data_ = std::malloc(bytes == 0 ? 1 : bytes);
    if (data_ == nullptr) throw std::bad_alloc();
    return;
  }
  // Map one huge page more, then unmap the unaligned head and tail.
  const std::size_t length = (bytes + kHugePage - 1) / kHugePage * kHugePage;
  // For 3 MiB, length is 4 MiB and 6 MiB are mapped; if they start 1 MiB past a boundary, 1 MiB is
  // cut from each end.
  void* raw = ::mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = (start + kHugePage - 1) / kHugePage * kHugePage;
  if (aligned > start) ::munmap(raw, aligned - start);
  const std::uintptr_t end = start + length + kHugePage;
  if (end > aligned + length) ::munmap(reinterpret_cast<void*>(aligned + length), end - (aligned + length));
  data_ = reinterpret_cast<void*>(aligned);
  mapped_ = length;
#ifdef MADV_HUGEPAGE
  (void)::madvise(data_, length, MADV_HUGEPAGE);  // a hint: without huge pages it still works
#endif
}

LargeBuffer::~LargeBuffer() {
  if (mapped_ != 0) {
    ::munmap(data_, mapped_);
  } else {
    // Also reached by empty and moved-from buffers, whose null pointer free() ignores.
    std::free(data_);
  }
}

void LargeBuffer::swap(LargeBuffer& other) noexcept {
  std::swap(data_, other.data_);
  std::swap(size_, other.size_);
  std::swap(mapped_, other.mapped_);
}

}  // namespace obrinda::stacker
