#pragma once
// SharedArenaHashMap: open addressing from byte keys to fixed-size value records that live in
// a MemoryArena (its own in ArenaHashMap, or one its owner shares among several tables).
// Record: u16 key length, the key, the value. Keys are cut to their first 65,535 bytes. Slots
// hold the record address and the key's hash; probing starts at (hash + 1) AND mask. Entries
// are never removed; the table doubles when half full.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "obrinda/stacker/memory_arena.hpp"

namespace obrinda::stacker {

inline constexpr std::size_t kMaxKeyLen = 65535;

// MurmurHash2 (32-bit) with seed 0xC13F64AF.
std::uint32_t murmurhash2(std::span<const std::uint8_t> key);

class SharedArenaHashMap {
 public:
  // 4 empty slots.
  SharedArenaHashMap() : SharedArenaHashMap(4) {}
  // The largest power of two not above n slots. Requires n > 0 (stops otherwise).
  static SharedArenaHashMap with_capacity(std::size_t n);

  std::size_t len() const { return len_; }
  bool empty() const { return len_ == 0; }
  std::size_t num_slots() const { return slots_.size(); }
  // 8 bytes per slot.
  std::uint64_t mem_usage() const { return std::uint64_t{slots_.size()} * 8; }

  // Finds or inserts `key` (cut to 65,535 bytes) and returns its value's address. A new entry
  // gets `value_size` bytes, which `init(value)` fills; an existing entry is left to the
  // caller. Doubles the table first when it is half full, even when the key exists.
  template <class Init>
  Addr upsert(MemoryArena& arena, std::span<const std::uint8_t> key, std::size_t value_size, Init&& init) {
    if (2 * len_ >= slots_.size()) resize();
    key = cut(key);
    const std::uint32_t hash = murmurhash2(key);
    std::size_t i = (hash + 1) & mask_;
    for (;; i = (i + 1) & mask_) {
      const Slot& slot = slots_[i];
      if (slot.addr == kNullAddr) break;
      if (slot.hash == hash && key_equals(arena, slot.addr, key)) return slot.addr + 2 + static_cast<Addr>(key.size());
    }
    const Addr record = arena.allocate(2 + key.size() + value_size);
    arena.write<std::uint16_t>(record, static_cast<std::uint16_t>(key.size()));
    if (!key.empty()) std::memcpy(arena.at(record + 2), key.data(), key.size());
    const Addr value = record + 2 + static_cast<Addr>(key.size());
    init(arena.at(value));
    slots_[i] = {record, hash};
    ++len_;
    return value;
  }
  Addr upsert(MemoryArena& arena, std::string_view key, std::size_t value_size, auto&& init) {
    return upsert(arena, as_bytes(key), value_size, init);
  }

  // A hint: starts loading the slot where a probe for `key` begins.
  void prefetch(std::span<const std::uint8_t> key) const {
    __builtin_prefetch(slots_.data() + ((murmurhash2(cut(key)) + 1) & mask_));
  }

  // The value's address of `key`, if present.
  std::optional<Addr> find(const MemoryArena& arena, std::span<const std::uint8_t> key) const;

  // Calls fn(key bytes, value address) for every entry, in slot order.
  template <class Fn>
  void for_each(const MemoryArena& arena, Fn&& fn) const {
    constexpr std::size_t kAhead = 16;  // records are loaded this many slots ahead
    for (std::size_t i = 0; i < slots_.size(); ++i) {
      if (i + kAhead < slots_.size() && slots_[i + kAhead].addr != kNullAddr) {
        __builtin_prefetch(arena.at(slots_[i + kAhead].addr));
      }
      const Slot& slot = slots_[i];
      if (slot.addr == kNullAddr) continue;
      const auto len = arena.read<std::uint16_t>(slot.addr);
      fn(std::span<const std::uint8_t>(arena.at(slot.addr + 2), len), slot.addr + 2 + Addr{len});
    }
  }

  static std::span<const std::uint8_t> as_bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
  }

 private:
  struct Slot {
    Addr addr = kNullAddr;
    std::uint32_t hash = 0;
  };

  explicit SharedArenaHashMap(std::size_t slots) : slots_(slots), mask_(slots - 1) {}

  static std::span<const std::uint8_t> cut(std::span<const std::uint8_t> key) {
    return key.size() > kMaxKeyLen ? key.first(kMaxKeyLen) : key;
  }
  static bool key_equals(const MemoryArena& arena, Addr record, std::span<const std::uint8_t> key) {
    return arena.read<std::uint16_t>(record) == key.size() &&
           (key.empty() || std::memcmp(arena.at(record + 2), key.data(), key.size()) == 0);
  }
  // Twice the slots (at least 8); entries re-placed by their stored hash.
  void resize();

  std::vector<Slot> slots_;
  std::size_t mask_;
  std::size_t len_ = 0;
};

// A table with an arena of its own.
struct ArenaHashMap {
  SharedArenaHashMap table;
  MemoryArena arena;

  template <class Init>
  Addr upsert(std::span<const std::uint8_t> key, std::size_t value_size, Init&& init) {
    return table.upsert(arena, key, value_size, std::forward<Init>(init));
  }
  std::uint64_t mem_usage() const { return table.mem_usage() + arena.mem_usage(); }
};

}  // namespace obrinda::stacker
