#pragma once
// LargeBuffer: uninitialised memory for tables probed at random. From 2 MiB on it is an
// anonymous mapping aligned to 2 MiB that asks for transparent huge pages, so that a probe
// seldom misses the TLB as well as the cache; smaller buffers come from the heap.

#include <cstddef>
#include <cstdint>

namespace obrinda::stacker {

class LargeBuffer {
 public:
  LargeBuffer() = default;
  // `bytes` bytes, aligned to at least 16; throws std::bad_alloc when no memory is left.
  explicit LargeBuffer(std::size_t bytes);
  LargeBuffer(LargeBuffer&& other) noexcept { swap(other); }
  LargeBuffer& operator=(LargeBuffer&& other) noexcept {
    LargeBuffer gone(static_cast<LargeBuffer&&>(other));
    swap(gone);
    return *this;
  }
  LargeBuffer(const LargeBuffer&) = delete;
  LargeBuffer& operator=(const LargeBuffer&) = delete;
  ~LargeBuffer();

  void* data() const { return data_; }
  std::size_t size() const { return size_; }
  // Whether the buffer is a mapping (2 MiB or more).
  bool mapped() const { return mapped_ != 0; }

 private:
  void swap(LargeBuffer& other) noexcept;

  void* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t mapped_ = 0;  // the mapping's length, 0 on the heap
};

}  // namespace obrinda::stacker
