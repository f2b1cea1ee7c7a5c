// Builds an FST from 1,000,000 sorted file-name keys (synthetic paths: folders, words,
// numbers, extensions) with their ordinals as values and prints the build time, the size,
// lookups per second in random order and the speed of a full stream.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "obrinda/common/owned_bytes.hpp"
#include "obrinda/fst/builder.hpp"
#include "obrinda/fst/fst_map.hpp"
#include "obrinda/fst/stream.hpp"

namespace {

using namespace obrinda;
using Clock = std::chrono::steady_clock;

// Upper limit rather than an exact count: file_names returns fewer keys if duplicates use up its
// surplus.
constexpr std::size_t kKeys = 1'000'000;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Returns sorted, distinct keys. The seed is fixed, so repeated runs of one build measure the same
// keys. A key such as "D:/Media/src42/report_77.pdf" is a root, one folder with a number, then
// word, number and extension.
std::vector<std::string> file_names() {
  static const char* const kRoots[] = {"C:/Users/ana/", "C:/Users/ben/", "D:/Projects/",
                                       "D:/Media/", "C:/Program Files/", "E:/Backup/"};
  static const char* const kWords[] = {
      "Documents", "Pictures", "Music", "Videos", "Downloads", "src", "build", "assets",
      "report", "invoice", "holiday", "IMG", "DSC", "notes", "draft", "final", "config",
      "archive", "photos", "scans", "lib", "test", "release", "old", "new", "copy"};
  static const char* const kExtensions[] = {".jpg", ".png", ".pdf", ".docx", ".txt", ".cpp",
                                            ".hpp", ".mp3", ".mp4", ".zip", ".json", ".md"};
  std::mt19937_64 rng(42);
  auto word = [&] { return std::string(kWords[rng() % std::size(kWords)]); };
  std::vector<std::string> keys;
  // Draws an eighth more than needed, 1,125,000 candidates, so that removing duplicates should
  // still leave kKeys.
  keys.reserve(kKeys + kKeys / 8);
  while (keys.size() < kKeys + kKeys / 8) {
    std::string key = kRoots[rng() % std::size(kRoots)];
    const int depth = 1 + static_cast<int>(rng() % 4);
    for (int d = 0; d < depth; ++d) {
      key += word();
      if (rng() % 3 == 0) key += std::to_string(rng() % 100);
      key += "/";
    }
    key += word() + "_" + std::to_string(rng() % 100000);
    key += kExtensions[rng() % std::size(kExtensions)];
    keys.push_back(std::move(key));
  }
  // Sorting has to come first: std::unique drops only adjacent equals, and the builder is fed the
  // keys in this order.
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  // Without the min, a short list would be padded with empty strings. The cut takes the end of the
  // sorted list, so it thins out the E:/Backup/ paths.
  keys.resize(std::min(keys.size(), kKeys));
  return keys;
}

}  // namespace

int main() {
  const std::vector<std::string> keys = file_names();
  std::size_t key_bytes = 0;
  for (const std::string& key : keys) key_bytes += key.size();
  std::printf("keys: %zu (%.1f MB of key bytes)\n", keys.size(), key_bytes / 1e6);

  auto start = Clock::now();
  fst::FstBuilder builder = fst::FstBuilder::in_memory();
  // Each value is the key's position in the sorted list, so a lookup can later be checked against
  // the index alone.
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (!builder.insert(keys[i], i)) {
      std::fprintf(stderr, "insert failed at %zu\n", i);
      return 1;
    }
  }
  // Finishing is part of the build time, as the bytes exist only after it.
  std::vector<std::uint8_t> bytes = builder.finish_to_vec();
  const double build_seconds = seconds_since(start);
  std::printf("build: %.3f s (%.0f keys/s)\n", build_seconds, keys.size() / build_seconds);
  std::printf("size: %zu bytes (%.2f bytes/key, %.1f%% of the key bytes)\n", bytes.size(),
              double(bytes.size()) / keys.size(), 100.0 * bytes.size() / key_bytes);

  // The bytes are moved into the map here, so their size had to be printed before.
  auto map = fst::FstMap::open(common::OwnedBytes(std::move(bytes)));
  if (!map) return 1;

  std::vector<std::uint32_t> order(keys.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  // Shuffled so that successive lookups do not walk through neighbouring keys with long shared
  // prefixes.
  std::shuffle(order.begin(), order.end(), std::mt19937_64(7));
  start = Clock::now();
  std::uint64_t found = 0;
  for (const std::uint32_t i : order) {
    auto value = map->get(keys[i]);
    // The three tests are call succeeded, key present, value right. A failure of any kind just
    // goes uncounted and shows up in the final comparison.
    if (value && *value && **value == i) ++found;
  }
  const double lookup_seconds = seconds_since(start);
  std::printf("lookups: %.0f per second (%llu of %zu found)\n", keys.size() / lookup_seconds,
              static_cast<unsigned long long>(found), keys.size());

  // Opening the stream is timed along with reading it.
  start = Clock::now();
  auto stream = fst::FstStream::open(*map);
  std::uint64_t streamed = 0;
  while (stream) {
    auto entry = stream->next();
    // An error and the normal end both leave the loop; only the count tells them apart.
    if (!entry || !*entry) break;
    ++streamed;
  }
  const double stream_seconds = seconds_since(start);
  std::printf("stream: %.0f keys per second (%llu keys)\n", streamed / stream_seconds,
              static_cast<unsigned long long>(streamed));
  // For the stream only the number of entries is compared, not their keys or values.
  return found == keys.size() && streamed == keys.size() ? 0 : 1;
}
