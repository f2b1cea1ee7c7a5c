/*
 * Hashes byte keys and provides the lookup and growth of the slot table. Lookups probe linearly
 * from the hash and compare keys in the arena, while growth works on the slots alone. Both rely on
 * a power-of-two slot count for their masks.
 */
#include "obrinda/stacker/shared_arena_hashmap.hpp"

#include <bit>

#include "obrinda/common/io_error.hpp"

namespace obrinda::stacker {

std::uint32_t murmurhash2(std::span<const std::uint8_t> key) {
  constexpr std::uint32_t kSeed = 0xC13F64AF;
  constexpr std::uint32_t m = 0x5BD1E995;
  std::uint32_t h = kSeed ^ static_cast<std::uint32_t>(key.size());
  std::size_t i = 0;
  for (; i + 4 <= key.size(); i += 4) {
    std::uint32_t k;
    std::memcpy(&k, key.data() + i, 4);
    k *= m;
    k ^= k >> 24;
    k *= m;
    h *= m;
    h ^= k;
  }
  // The last 1 to 3 bytes are joined low byte first; "abcde" leaves 0x65.
  if (const std::size_t rest = key.size() - i; rest > 0) {
    std::uint32_t tail = 0;
    for (std::size_t j = 0; j < rest; ++j) tail |= std::uint32_t{key[i + j]} << (8 * j);
    h ^= tail;
    h *= m;
  }
  h ^= h >> 13;
  h *= m;
  h ^= h >> 15;
  return h;
}

SharedArenaHashMap SharedArenaHashMap::with_capacity(std::size_t n) {
  if (n == 0) common::fatal("assertion failed: n > 0");
  // Rounds down, 1000 to 512, so that slots - 1 works as a mask.
  return SharedArenaHashMap(std::bit_floor(n));
}

std::optional<Addr> SharedArenaHashMap::find(const MemoryArena& arena, std::span<const std::uint8_t> key) const {
  key = cut(key);
  const std::uint32_t hash = murmurhash2(key);
  for (std::size_t i = (hash + 1) & mask_;; i = (i + 1) & mask_) {
    const Slot& slot = slots_[i];
    if (slot.addr == kNullAddr) return std::nullopt;
    // Comparing hashes first spares most reads of the arena.
    if (slot.hash == hash && key_equals(arena, slot.addr, key)) return slot.addr + 2 + static_cast<Addr>(key.size());
  }
}

void SharedArenaHashMap::resize() {
  const std::size_t size = std::max<std::size_t>(8, 2 * slots_.size());
  std::vector<Slot> grown(size);
  const std::size_t mask = size - 1;
  for (const Slot& slot : slots_) {
    if (slot.addr == kNullAddr) continue;
    // Keys in the table are distinct, so the stored hash suffices to re-place them. Records stay
    // put, and value addresses handed out earlier remain valid.
    std::size_t i = (slot.hash + 1) & mask;
    while (grown[i].addr != kNullAddr) i = (i + 1) & mask;
    grown[i] = slot;
  }
  slots_ = std::move(grown);
  mask_ = mask;
}

}  // namespace obrinda::stacker
