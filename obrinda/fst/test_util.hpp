/*
 * Builds FSTs from listed entries, opens them as maps and reads them back as lists, so that tests
 * can compare whole contents. build() gives the bytes, open_map() wraps them, and collect() copies
 * the keys and outputs of a stream in order. fst_image() goes round the builder and lays out the
 * bytes by hand, with nodes, count and root picked by the test.
 */
#pragma once
// Helpers shared by the transducer tests.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "obrinda/common/owned_bytes.hpp"
#include "obrinda/fst/builder.hpp"
#include "obrinda/fst/fst_map.hpp"
#include "obrinda/fst/stream.hpp"

namespace obrinda::fst::testing {

using Entries = std::vector<std::pair<std::string, std::uint64_t>>;
using Bytes = std::vector<std::uint8_t>;

// Builds in memory; the keys must be sorted and distinct.
inline Bytes build(const Entries& entries) {
  FstBuilder builder = FstBuilder::in_memory();
  for (const auto& [key, value] : entries) {
    auto inserted = builder.insert(key, value);
    EXPECT_TRUE(inserted.has_value()) << key;
  }
  return builder.finish_to_vec();
}

inline FstMap open_map(const Bytes& bytes) {
  auto map = FstMap::open(common::OwnedBytes(bytes));
  EXPECT_TRUE(map.has_value());
  return std::move(*map);
}

inline FstMap build_map(const Entries& entries) { return open_map(build(entries)); }

// Every entry of a stream; a stream error fails the test.
inline Entries collect(const FstMap& map, StreamOptions options = {}) {
  Entries out;
  auto stream = FstStream::open(map, std::move(options));
  EXPECT_TRUE(stream.has_value());
  // EXPECT_TRUE records a failure without leaving the function, so a failed open must return here
  // before the stream is used.
  if (!stream) return out;
  while (true) {
    auto entry = stream->next();
    EXPECT_TRUE(entry.has_value());
    if (!entry || !*entry) break;
    out.emplace_back(std::string((*entry)->key.begin(), (*entry)->key.end()), (*entry)->output);
  }
  return out;
}

// Header (version 2, type 0) + `nodes` + trailer.
inline Bytes fst_image(const Bytes& nodes, std::uint64_t key_count, std::uint64_t root) {
  Bytes out(16, 0);
  out[0] = 2;
  out.reserve(32 + nodes.size());
  for (const std::uint8_t b : nodes) out.push_back(b);
  // Both trailer numbers are stored low byte first: a key_count of 258 becomes 2, 1 and six zeros.
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(key_count >> (8 * i)));
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(root >> (8 * i)));
  return out;
}

}  // namespace obrinda::fst::testing
