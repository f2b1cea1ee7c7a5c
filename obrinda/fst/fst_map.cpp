#include "obrinda/fst/fst_map.hpp"

#include <algorithm>

namespace obrinda::fst {
namespace {

constexpr std::uint64_t kMapFormatVersion = 2;

std::uint64_t read_u64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= std::uint64_t{p[i]} << (8 * i);
  return v;
}

}  // namespace

FstResult<FstMap> FstMap::open(common::OwnedBytes data) {
  const std::size_t len = data.size();
  if (len < 32) return std::unexpected(FstError::not_an_fst());
  const std::uint8_t* d = data.data();
  const std::uint64_t version = read_u64(d);
  if (version != 1 && version != 2) {
    return std::unexpected(FstError::version_mismatch(kMapFormatVersion, version));
  }
  FstMap map;
  map.version_ = version;
  map.type_ = read_u64(d + 8);
  map.key_count_ = read_u64(d + len - 16);
  map.root_ = read_u64(d + len - 8);
  if (map.root_ == 0 && len != 32) return std::unexpected(FstError::not_an_fst());
  map.data_ = std::move(data);
  return map;
}

common::IoResult<std::optional<std::uint64_t>> FstMap::get(
    std::span<const std::uint8_t> key) const {
  auto node = root();
  if (!node) return std::unexpected(node.error());
  std::uint64_t output = 0;
  for (const std::uint8_t byte : key) {
    const std::size_t i = node->find_transition(byte);
    if (i == kNoTransition) return std::nullopt;
    const FstTransition t = node->transition_at(i);
    output += t.output;
    node = this->node(t.target);
    if (!node) return std::unexpected(node.error());
  }
  if (!node->is_final()) return std::nullopt;
  return output + node->final_output();
}

void FstMap::get_in_each(std::span<const FstMap* const> maps, std::span<const std::uint8_t> key,
                         std::span<common::IoResult<std::optional<std::uint64_t>>> out) {
  constexpr std::size_t kSideBySide = 16;
  std::span<const std::uint8_t> keys[kSideBySide];
  for (auto& k : keys) k = key;
  for (std::size_t first = 0; first < maps.size(); first += kSideBySide) {
    const std::size_t n = std::min(kSideBySide, maps.size() - first);
    get_in_each(maps.subspan(first, n), std::span(keys, n), out.subspan(first, n));
  }
}

void FstMap::get_in_each(std::span<const FstMap* const> maps, std::span<const std::span<const std::uint8_t>> keys,
                         std::span<common::IoResult<std::optional<std::uint64_t>>> out) {
  constexpr std::size_t kSideBySide = 16;
  for (std::size_t first = 0; first < maps.size(); first += kSideBySide) {
    const std::size_t n = std::min(kSideBySide, maps.size() - first);
    FstNode nodes[kSideBySide];
    std::uint64_t outputs[kSideBySide] = {};
    bool walking[kSideBySide] = {};
    for (std::size_t i = 0; i < n; ++i) {
      auto root = maps[first + i]->root();
      if (!root) {
        out[first + i] = std::unexpected(root.error());
        continue;
      }
      nodes[i] = *root;
      walking[i] = true;
    }
    std::uint64_t targets[kSideBySide] = {};
    std::size_t longest = 0;
    for (std::size_t i = 0; i < n; ++i) longest = std::max(longest, keys[first + i].size());
    for (std::size_t at = 0; at < longest; ++at) {
      // Every walk takes its transition and starts loading the node it leads to (a node's
      // bytes lie below its address) before any of those nodes is read.
      for (std::size_t i = 0; i < n; ++i) {
        if (!walking[i] || at >= keys[first + i].size()) continue;
        const std::size_t t = nodes[i].find_transition(keys[first + i][at]);
        if (t == kNoTransition) {
          out[first + i] = std::nullopt;
          walking[i] = false;
          continue;
        }
        const FstTransition transition = nodes[i].transition_at(t);
        outputs[i] += transition.output;
        targets[i] = transition.target;
        const std::span<const std::uint8_t> bytes = maps[first + i]->bytes();
        if (targets[i] < bytes.size()) {
          __builtin_prefetch(bytes.data() + targets[i]);
          if (targets[i] >= 64) __builtin_prefetch(bytes.data() + targets[i] - 64);
        }
      }
      for (std::size_t i = 0; i < n; ++i) {
        if (!walking[i] || at >= keys[first + i].size()) continue;
        auto next = maps[first + i]->node(targets[i]);
        if (!next) {
          out[first + i] = std::unexpected(next.error());
          walking[i] = false;
          continue;
        }
        nodes[i] = *next;
      }
    }
    for (std::size_t i = 0; i < n; ++i) {
      if (!walking[i]) continue;
      if (nodes[i].is_final()) {
        out[first + i] = outputs[i] + nodes[i].final_output();
      } else {
        out[first + i] = std::nullopt;
      }
    }
  }
}

}  // namespace obrinda::fst
