/*
 * Tests the arena, the byte lists and the hash map that are built on one another. The arena tests
 * pin exact addresses and page counts, and the list tests pin block numbers and free bytes. Larger
 * runs compare lists and maps with standard containers fed the same data. Random input comes from
 * fixed seeds, so a failure repeats on the next run.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <string>

#include "obrinda/stacker/expull.hpp"
#include "obrinda/stacker/memory_arena.hpp"
#include "obrinda/stacker/shared_arena_hashmap.hpp"

namespace obrinda::stacker {
namespace {

// The member function appends to its output; this gives a fresh vector for comparisons.
std::vector<std::uint8_t> read_all(const ExpUnrolledLinkedList& list, const MemoryArena& arena) {
  std::vector<std::uint8_t> out;
  list.read_all(arena, out);
  return out;
}

TEST(MemoryArena, AllocatesInPagesOfOneMebibyte) {
  MemoryArena arena;
  EXPECT_EQ(arena.allocate(10), 0u);
  EXPECT_EQ(arena.allocate(kPageSize - 10), 10u);  // ends exactly at the page's end
  EXPECT_EQ(arena.num_pages(), 1u);
  EXPECT_EQ(arena.allocate(1), kPageSize);  // one byte more starts page 1 at offset 0
  // Page 1 already has one byte used, so a request for a full page has to open page 2.
  EXPECT_EQ(arena.allocate(kPageSize), 2 * kPageSize);
  EXPECT_EQ(arena.num_pages(), 3u);
  EXPECT_EQ(arena.mem_usage(), 3 * kPageSize);
  // The last four bytes of page 0: an access may end exactly at the page's edge.
  arena.write<std::uint32_t>(kPageSize - 4 + 0, 0xDEADBEEF);
  EXPECT_EQ(arena.read<std::uint32_t>(kPageSize - 4), 0xDEADBEEFu);
  EXPECT_EQ(arena.read<std::uint32_t>(2 * kPageSize + 100), 0u);  // pages start zeroed
}

TEST(ExpUnrolledLinkedList, BlocksGrowFromEightBytes) {
  MemoryArena arena;
  ExpUnrolledLinkedList list;
  EXPECT_TRUE(read_all(list, arena).empty());
  // Allocating 0 bytes returns the current end without moving it, which makes it a probe for what
  // has been used.
  EXPECT_EQ(arena.allocate(0), 0u);  // an empty list took nothing

  std::vector<std::uint8_t> bytes(8, 7);
  list.extend(arena, bytes);
  EXPECT_EQ(list.block_num, 3u);
  // The block is exactly full, yet no successor is linked until the ninth byte.
  EXPECT_EQ(list.remaining, 0);
  const std::uint8_t ninth = 9;
  list.extend(arena, {&ninth, 1});  // links a 16-byte block, the byte at its start
  EXPECT_EQ(list.block_num, 4u);
  EXPECT_EQ(list.remaining, 15);
  // The first block takes bytes 0 to 7 and its link bytes 8 to 11, so the second starts at 12. One
  // byte written there puts `tail` at 13, and the link must hold 12.
  EXPECT_EQ(arena.read<std::uint32_t>(list.head + 8), list.tail - 1);
  // 15 bytes fill up the 16-byte block and 32 fill the next one exactly, so the byte after them
  // opens a block of 64.
  std::vector<std::uint8_t> more(15 + 32, 3);
  list.extend(arena, more);
  EXPECT_EQ(list.block_num, 5u);
  EXPECT_EQ(list.remaining, 0);
  list.extend(arena, {&ninth, 1});
  EXPECT_EQ(list.block_num, 6u);
  EXPECT_EQ(list.remaining, 63);
}

TEST(ExpUnrolledLinkedList, LongListsReadBackIdenticalThroughThe32KiBBlocks) {
  MemoryArena arena;
  std::mt19937 rng(3);
  // Several lists interleaved in one arena, one of 100,000 bytes.
  std::vector<ExpUnrolledLinkedList> lists(3);
  std::vector<std::vector<std::uint8_t>> expected(3);
  while (expected[0].size() < 100000) {
    // Random turns place blocks of different lists between one another, so reading back depends on
    // the links and not on adjacent blocks.
    const std::size_t which = rng() % 3;
    std::vector<std::uint8_t> chunk(1 + rng() % (which == 0 ? 3000 : 50));
    for (auto& b : chunk) b = static_cast<std::uint8_t>(rng());
    // Trims the last chunk so that list 0 ends at exactly 100,000 bytes. Of these, 34,472 lie
    // beyond block 15: 32,768 fill block 16 and 1,704 go into block 17.
    if (which == 0) chunk.resize(std::min(chunk.size(), 100000 - expected[0].size()));
    lists[which].extend(arena, chunk);
    expected[which].insert(expected[which].end(), chunk.begin(), chunk.end());
  }
  // 8 + 16 + ... + 32,768 (blocks 3 to 15) = 65,528 bytes, then 32 KiB blocks.
  EXPECT_EQ(lists[0].block_num, 17u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(read_all(lists[i], arena), expected[i]) << i;

  // The state round-trips through its stored bytes.
  std::uint8_t stored[ExpUnrolledLinkedList::kStoredSize];
  lists[0].store(stored);
  // The stored bytes hold addresses, not data, so the loaded list is read through the same arena.
  EXPECT_EQ(read_all(ExpUnrolledLinkedList::load(stored), arena), expected[0]);
}

TEST(MurmurHash2, KnownValues) {
  // The empty key hashes seed XOR 0 through the final mix only.
  std::uint32_t h = 0xC13F64AF;
  h ^= h >> 13;
  h *= 0x5BD1E995;
  h ^= h >> 15;
  EXPECT_EQ(murmurhash2({}), h);
  // These keys differ within a full 4-byte word; the next pair differs in the fifth byte, which
  // takes the path for leftover bytes.
  EXPECT_NE(murmurhash2(SharedArenaHashMap::as_bytes("abcd")), murmurhash2(SharedArenaHashMap::as_bytes("abce")));
  EXPECT_NE(murmurhash2(SharedArenaHashMap::as_bytes("abcde")), murmurhash2(SharedArenaHashMap::as_bytes("abcdf")));
}

TEST(SharedArenaHashMap, CapacityAndGrowth) {
  EXPECT_EQ(SharedArenaHashMap::with_capacity(1).num_slots(), 1u);
  EXPECT_EQ(SharedArenaHashMap::with_capacity(1000).num_slots(), 512u);
  EXPECT_EQ(SharedArenaHashMap::with_capacity(1024).num_slots(), 1024u);

  MemoryArena arena;
  SharedArenaHashMap map;
  auto zero = [](std::uint8_t* v) { std::memset(v, 0, 4); };
  // Growth is checked before inserting: the second upsert sees 2 * 1 < 4 and keeps 4 slots, the
  // third sees 2 * 2 >= 4 and doubles.
  map.upsert(arena, "a", 4, zero);
  map.upsert(arena, "b", 4, zero);
  EXPECT_EQ(map.num_slots(), 4u);
  // Half full: the next upsert doubles first, even for a key already there.
  map.upsert(arena, "a", 4, zero);
  EXPECT_EQ(map.num_slots(), 8u);
  EXPECT_EQ(map.len(), 2u);

  // A single slot takes its first entry without growing, as 2 * 0 < 1. The second upsert resizes,
  // and the minimum of 8 applies instead of 2.
  SharedArenaHashMap one = SharedArenaHashMap::with_capacity(1);
  one.upsert(arena, "x", 4, zero);
  EXPECT_EQ(one.num_slots(), 1u);
  one.upsert(arena, "y", 4, zero);
  EXPECT_EQ(one.num_slots(), 8u);
}

TEST(SharedArenaHashMap, MatchesAMapModel) {
  ArenaHashMap map{SharedArenaHashMap(), MemoryArena()};
  std::map<std::string, std::uint32_t> model;
  std::mt19937 rng(9);
  for (int i = 0; i < 50000; ++i) {
    // Every 1,000th key starts out empty. At i = 1000, not a multiple of 7, nothing is appended,
    // so the empty key gets in whatever the random draws.
    std::string key = i % 1000 == 0 ? std::string() : std::to_string(rng() % 20000);
    if (i % 7 == 0) key += std::string(rng() % 40, 'x');
    // The initializer runs for new entries alone, so a repeated key keeps its count and the
    // increment below matches the model's.
    const Addr value = map.upsert(SharedArenaHashMap::as_bytes(key), 4, [](std::uint8_t* v) { std::memset(v, 0, 4); });
    map.arena.write<std::uint32_t>(value, map.arena.read<std::uint32_t>(value) + 1);
    ++model[key];
  }
  EXPECT_EQ(map.table.len(), model.size());
  EXPECT_TRUE(model.contains(""));  // the empty key is a key
  for (const auto& [key, count] : model) {
    const auto value = map.table.find(map.arena, SharedArenaHashMap::as_bytes(key));
    ASSERT_TRUE(value.has_value()) << key;
    EXPECT_EQ(map.arena.read<std::uint32_t>(*value), count);
  }
  // Keys in the model consist of digits and "x", so this one cannot be among them.
  EXPECT_FALSE(map.table.find(map.arena, SharedArenaHashMap::as_bytes("absent")).has_value());
  std::map<std::string, std::uint32_t> seen;
  map.table.for_each(map.arena, [&](std::span<const std::uint8_t> key, Addr value) {
    // emplace reports false for a key seen before, so an entry visited twice fails here.
    EXPECT_TRUE(seen.emplace(std::string(key.begin(), key.end()), map.arena.read<std::uint32_t>(value)).second);
  });
  EXPECT_EQ(seen, model);
  EXPECT_EQ(map.mem_usage(), map.arena.mem_usage() + 8 * map.table.num_slots());
}

TEST(SharedArenaHashMap, KeysAreCutTo65535Bytes) {
  MemoryArena arena;
  SharedArenaHashMap map;
  const std::string long_key(70000, 'k');
  const Addr a = map.upsert(arena, long_key, 1, [](std::uint8_t* v) { *v = 1; });
  // Cut to 65,535 bytes, the longer key equals this one. The entry is found, the initializer does
  // not run and the value stays 1.
  const Addr b = map.upsert(arena, long_key.substr(0, 65535), 1, [](std::uint8_t* v) { *v = 2; });
  EXPECT_EQ(a, b);
  EXPECT_EQ(map.len(), 1u);
  map.for_each(arena, [](std::span<const std::uint8_t> key, Addr) { EXPECT_EQ(key.size(), 65535u); });
}

// Grown from 4 slots to 2^20 by many resizes: every key, including the many that share their
// first probe slot, keeps its value and is found again.
TEST(SharedArenaHashMap, KeepsEveryKeyAcrossManyResizes) {
  ArenaHashMap map{SharedArenaHashMap(), MemoryArena()};
  constexpr std::uint32_t kKeys = 300'000;
  // Ending in the full number makes the keys distinct, while the 977 folders give many of them a
  // common prefix.
  auto key_of = [](std::uint32_t i) { return "/data/folder" + std::to_string(i % 977) + "/f" + std::to_string(i); };
  for (std::uint32_t i = 0; i < kKeys; ++i) {
    const std::string key = key_of(i);
    const Addr value = map.upsert(SharedArenaHashMap::as_bytes(key), 4, [&](std::uint8_t* v) { std::memcpy(v, &i, 4); });
    // If a key were mistaken for an earlier one, upsert would return that entry and its older
    // number.
    ASSERT_EQ(map.arena.read<std::uint32_t>(value), i);
  }
  ASSERT_EQ(map.table.len(), kKeys);
  // 2^19 slots are half full at 262,144 entries, so the upsert after that doubles to 2^20, where
  // 300,000 is still below half.
  EXPECT_EQ(map.table.num_slots(), std::size_t{1} << 20);
  for (std::uint32_t i = 0; i < kKeys; i += 7) {
    const auto value = map.table.find(map.arena, SharedArenaHashMap::as_bytes(key_of(i)));
    ASSERT_TRUE(value.has_value()) << i;
    EXPECT_EQ(map.arena.read<std::uint32_t>(*value), i);
  }
  std::size_t visited = 0;
  map.table.for_each(map.arena, [&](std::span<const std::uint8_t>, Addr) { ++visited; });
  EXPECT_EQ(visited, kKeys);
  // Entries belong to a table's slots, not to the arena: a new table finds nothing even though the
  // key's record is in the arena it searches.
  SharedArenaHashMap big = SharedArenaHashMap::with_capacity(std::size_t{1} << 19);
  EXPECT_FALSE(big.find(map.arena, SharedArenaHashMap::as_bytes(key_of(1))).has_value());
}

}  // namespace
}  // namespace obrinda::stacker
