#include "obrinda/stacker/memory_arena.hpp"

#include <new>

#include "obrinda/common/io_error.hpp"

namespace obrinda::stacker {
namespace {

// calloc leaves the zero pages to the kernel, so an untouched page costs no memory.
auto new_page() {
  auto* bytes = static_cast<std::uint8_t*>(std::calloc(kPageSize, 1));
  if (bytes == nullptr) throw std::bad_alloc();
  return bytes;
}

}  // namespace

MemoryArena::MemoryArena() { pages_.emplace_back(new_page()); }

Addr MemoryArena::add_page(std::size_t len) {
  if (pages_.size() >= kMaxPages) common::fatal("assertion failed: page_id < 4096");
  pages_.emplace_back(new_page());
  used_ = len;
  return static_cast<Addr>((pages_.size() - 1) << kPageBits);
}

}  // namespace obrinda::stacker
