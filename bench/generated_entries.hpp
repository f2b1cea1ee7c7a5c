#pragma once
// Generated file-system entries for the search benchmarks: a path of up to three folder words
// below /home/ana, a name of two words and a number, a modification time and a size.

#include <cstdint>
#include <random>
#include <string>

namespace nolvo::bench {

inline constexpr const char* kEntryWords[] = {"documents", "pictures", "music", "videos", "downloads", "src",
                                              "build", "report", "invoice", "holiday", "img", "notes",
                                              "draft", "final", "config", "archive", "readme", "license"};
inline constexpr std::size_t kEntryWordCount = sizeof(kEntryWords) / sizeof(kEntryWords[0]);

struct GeneratedEntry {
  std::string path;
  std::string name;
  uint64_t modified_time = 0;
  uint64_t size = 0;
};

inline GeneratedEntry generate_entry(std::mt19937_64& rng) {
  std::string folder = "/home/ana/";
  for (std::size_t d = rng() % 4; d > 0; --d) folder += std::string(kEntryWords[rng() % kEntryWordCount]) + "/";
  GeneratedEntry e;
  e.name = std::string(kEntryWords[rng() % kEntryWordCount]) + "_" + kEntryWords[rng() % kEntryWordCount] + "-" +
           std::to_string(rng() % 10000) + ".txt";
  e.path = folder + e.name;
  e.modified_time = uint64_t{1'700'000'000'000} + rng() % 1'000'000'000;
  e.size = rng() % (1u << 30);
  return e;
}

}  // namespace nolvo::bench
