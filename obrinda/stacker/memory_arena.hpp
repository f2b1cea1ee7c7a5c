#pragma once
// MemoryArena: bump allocation in 1 MiB zero-filled pages, addressed by u32 (page << 20 |
// offset). Nothing is freed before the arena; a record never straddles two pages. Used while
// a segment is indexed: column operations, postings lists, hash map records.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

namespace obrinda::stacker {

using Addr = std::uint32_t;
inline constexpr Addr kNullAddr = 0xFFFFFFFF;
inline constexpr std::uint32_t kPageBits = 20;
inline constexpr std::size_t kPageSize = std::size_t{1} << kPageBits;
inline constexpr std::size_t kMaxPages = 4096;

class MemoryArena {
 public:
  // One page, nothing used.
  MemoryArena();
  MemoryArena(const MemoryArena&) = delete;
  MemoryArena& operator=(const MemoryArena&) = delete;
  MemoryArena(MemoryArena&&) = default;
  MemoryArena& operator=(MemoryArena&&) = default;

  // `len` consecutive bytes (len <= 1 MiB) at the end of the last page, or at the start of a
  // new page when they do not fit. Beyond 4,096 pages the process stops.
  Addr allocate(std::size_t len) {
    if (used_ + len <= kPageSize) {
      const Addr addr = static_cast<Addr>((pages_.size() - 1) << kPageBits | used_);
      used_ += len;
      return addr;
    }
    return add_page(len);
  }
  // Starts a new page with its first `len` bytes used; returns its address.
  Addr add_page(std::size_t len);

  std::uint8_t* at(Addr addr) { return pages_[addr >> kPageBits].get() + (addr & (kPageSize - 1)); }
  const std::uint8_t* at(Addr addr) const {
    return pages_[addr >> kPageBits].get() + (addr & (kPageSize - 1));
  }
  // Unaligned little-endian access to records.
  template <class T>
  T read(Addr addr) const {
    T v;
    std::memcpy(&v, at(addr), sizeof(T));
    return v;
  }
  template <class T>
  void write(Addr addr, const T& v) {
    std::memcpy(at(addr), &v, sizeof(T));
  }

  std::size_t num_pages() const { return pages_.size(); }
  // 1 MiB per page.
  std::uint64_t mem_usage() const { return std::uint64_t{pages_.size()} * kPageSize; }

 private:
  struct FreePage {
    void operator()(std::uint8_t* p) const { std::free(p); }
  };
  using Page = std::unique_ptr<std::uint8_t[], FreePage>;

  std::vector<Page> pages_;
  std::size_t used_ = 0;  // bytes handed out from the last page
};

}  // namespace obrinda::stacker
