// Interning path tokens during indexing: the arena hash map with an expandable list per key
// against absl::flat_hash_map<std::string, uint32_t> with a std::vector<uint8_t> per key.
// 5 million Zipf-distributed tokens (s = 1) over a vocabulary of 1 million path-like tokens;
// every occurrence appends 4 bytes to its key's list. Prints both times, the memory each
// holds when done, and the ratios (ours / absl; the goal for time is at most 1.0).

#include <absl/container/flat_hash_map.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "obrinda/stacker/expull.hpp"
#include "obrinda/stacker/shared_arena_hashmap.hpp"

namespace {

constexpr std::size_t kVocabulary = 1'000'000;
constexpr std::size_t kOccurrences = 5'000'000;

// The index i in each word keeps all of them distinct, as in "docs_17.pdf", so the number of
// distinct tokens equals the number of distinct ranks drawn.
std::vector<std::string> make_vocabulary(std::mt19937_64& rng) {
  static const char* kParts[] = {"src", "docs", "photos", "report", "invoice", "backup", "music", "node_modules",
                                 "build", "readme", "img", "notes", "draft", "final", "project", "archive"};
  static const char* kExtensions[] = {"", ".txt", ".pdf", ".jpg", ".cpp", ".md", ".png", ".zip"};
  std::vector<std::string> words;
  words.reserve(kVocabulary);
  for (std::size_t i = 0; i < kVocabulary; ++i) {
    std::string w = kParts[rng() % std::size(kParts)];
    w += '_';
    w += std::to_string(i);
    w += kExtensions[rng() % std::size(kExtensions)];
    words.push_back(std::move(w));
  }
  return words;
}

// Ranks drawn with probability proportional to 1 / (rank + 1).
std::vector<std::uint32_t> zipf_sequence(std::mt19937_64& rng) {
  std::vector<double> cdf(kVocabulary);
  double total = 0;
  // Stores the running sum: 1, 1.5, 1.833 and so on up to about 14.39, which stays in total.
  // Leaving the sums unnormalised is fine because the draws below range up to total.
  for (std::size_t i = 0; i < kVocabulary; ++i) cdf[i] = total += 1.0 / static_cast<double>(i + 1);
  std::uniform_real_distribution<double> uniform(0, total);
  std::vector<std::uint32_t> sequence(kOccurrences);
  for (auto& r : sequence) {
    // Finds the first rank whose running sum reaches the draw: 0.7 gives rank 0 and 1.2 gives rank
    // 1. The last sum equals total, so the search cannot run past the end. Rank 0 gets about 1 /
    // 14.39 of the draws, some 347,000 of the 5 million.
    r = static_cast<std::uint32_t>(std::lower_bound(cdf.begin(), cdf.end(), uniform(rng)) - cdf.begin());
  }
  return sequence;
}

// Bytes malloc has handed out in the whole process. Large blocks are mapped separately and counted
// only in hblkhd, so both fields are needed. Useful only as a difference between two calls.
std::size_t heap_bytes() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
  std::mt19937_64 rng(42);
  const std::vector<std::string> words = make_vocabulary(rng);
  // Continues the same generator, so swapping this with the vocabulary would change both. The two
  // contenders then replay identical tokens.
  const std::vector<std::uint32_t> sequence = zipf_sequence(rng);
  const std::uint8_t payload[4] = {1, 2, 3, 4};
  std::uint64_t checksum_ours = 0;
  std::uint64_t checksum_absl = 0;

  double ours_seconds;
  std::size_t ours_bytes;
  {
    // Words and sequence are already allocated, so they cancel out of the difference. Each
    // contender has its own block, which frees its memory before the other takes its baseline.
    const std::size_t before = heap_bytes();
    const auto start = std::chrono::steady_clock::now();
    obrinda::stacker::ArenaHashMap map;
    obrinda::stacker::MemoryArena lists;
    constexpr std::size_t kListSize = obrinda::stacker::ExpUnrolledLinkedList::kStoredSize;
    for (const std::uint32_t r : sequence) {
      // Returns the address of the key's value inside map.arena. The lambda fills the slot of a
      // new key with an empty list; a known key keeps its list.
      const obrinda::stacker::Addr value = map.upsert(
          obrinda::stacker::SharedArenaHashMap::as_bytes(words[r]), kListSize,
          [](std::uint8_t* v) { obrinda::stacker::ExpUnrolledLinkedList().store(v); });
      // The list header is loaded from the map's arena, extended and stored back; without the
      // store the slot would still describe the list before this token. The payload itself goes
      // into the separate lists arena.
      auto list = obrinda::stacker::ExpUnrolledLinkedList::load(map.arena.at(value));
      list.extend(lists, payload);
      list.store(map.arena.at(value));
    }
    ours_seconds = seconds_since(start);
    // Read while map and lists are still alive. Their destruction is in neither the time nor the
    // memory figure.
    ours_bytes = heap_bytes() - before;
    checksum_ours = map.table.len();
  }

  double absl_seconds;
  std::size_t absl_bytes;
  {
    const std::size_t before = heap_bytes();
    const auto start = std::chrono::steady_clock::now();
    absl::flat_hash_map<std::string, std::uint32_t> map;
    std::vector<std::vector<std::uint8_t>> lists;
    for (const std::uint32_t r : sequence) {
      // A new key maps to the index its list is about to get, so emplace_back must follow before
      // the next token: the third distinct token stores 2, and lists grows from 2 to 3. For a
      // known key the proposed index is ignored.
      const auto [it, inserted] = map.try_emplace(words[r], static_cast<std::uint32_t>(lists.size()));
      if (inserted) lists.emplace_back();
      std::vector<std::uint8_t>& list = lists[it->second];
      list.insert(list.end(), std::begin(payload), std::end(payload));
    }
    absl_seconds = seconds_since(start);
    // Includes the spare capacity of the vectors, not only the bytes appended.
    absl_bytes = heap_bytes() - before;
    checksum_absl = map.size();
  }

  std::printf("distinct tokens: %llu (absl %llu)\n", static_cast<unsigned long long>(checksum_ours),
              static_cast<unsigned long long>(checksum_absl));
  std::printf("arena hash map: %.3f s, %.1f MB\n", ours_seconds, static_cast<double>(ours_bytes) / 1e6);
  std::printf("absl::flat_hash_map + vectors: %.3f s, %.1f MB\n", absl_seconds, static_cast<double>(absl_bytes) / 1e6);
  std::printf("time ratio (ours / absl): %.2f (goal <= 1.0)\n", ours_seconds / absl_seconds);
  std::printf("memory ratio (ours / absl): %.2f\n", static_cast<double>(ours_bytes) / static_cast<double>(absl_bytes));
  // Only the distinct counts decide the exit status. List contents are not compared, and missing
  // the time goal does not fail the run.
  return checksum_ours == checksum_absl ? 0 : 1;
}
