/*
 * Opens a serialized transducer and looks keys up in its bytes without unpacking them. `open`
 * reads two words at the front (version, type) and two at the back (key count, root address). A
 * lookup starts at that root, takes one `step_exact` for each key byte while adding up the
 * outputs, and lets `finish_exact` decide whether the key may end there. Nodes are decoded only
 * when a walk reaches them, so damage inside them surfaces as a lookup error, not when opening.
 */
#include "obrinda/fst/fst_map.hpp"

#include <algorithm>

namespace obrinda::fst {
namespace {

constexpr std::uint64_t kMapFormatVersion = 2;

// Puts the lowest byte first whatever the host's byte order, and needs no alignment. The caller
// must have 8 bytes at `p`: 2A 01 followed by six zeros gives 0x012A, 298.
std::uint64_t read_u64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= std::uint64_t{p[i]} << (8 * i);
  return v;
}

}  // namespace

FstResult<FstMap> FstMap::open(common::OwnedBytes data) {
  const std::size_t len = data.size();
  // Must come before the reads below: 32 is the two front words plus the two back words, so at the
  // least length the key count sits at byte 16, right behind the type.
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
  // Address 0 stands for the final leaf, which has no bytes of its own, so a root of 0 contradicts
  // any bytes between the front and back words.
  if (map.root_ == 0 && len != 32) return std::unexpected(FstError::not_an_fst());
  map.data_ = std::move(data);
  return map;
}

common::IoResult<std::optional<std::uint64_t>> FstMap::get(
    std::span<const std::uint8_t> key) const {
  const std::span<const std::uint8_t> bytes = data_.span();
  std::uint64_t address = root_;
  std::uint64_t output = 0;
  for (const std::uint8_t byte : key) {
    const ExactStep step = step_exact(bytes, version_, address, byte);
    if (step.result == StepResult::kCorrupt) return corrupted_node(address);
    if (step.result == StepResult::kNoTransition) return std::nullopt;
    output += step.output;
    address = step.target;
  }
  // Running out of key bytes is not yet a match, as the key may be just a prefix of longer ones.
  // For an empty key the loop above does nothing and this asks the root itself.
  const ExactStep last = finish_exact(bytes, version_, address);
  if (last.result == StepResult::kCorrupt) return corrupted_node(address);
  if (last.result == StepResult::kNoTransition) return std::nullopt;
  return output + last.output;
}

void FstMap::get_in_each(std::span<const FstMap* const> maps, std::span<const std::uint8_t> key,
                         std::span<common::IoResult<std::optional<std::uint64_t>>> out) {
  constexpr std::size_t kSideBySide = 16;
  std::span<const std::uint8_t> keys[kSideBySide];
  // One key serves every batch, so the array is filled once. With 40 maps the batches are 16, 16
  // and 8.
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
    std::uint64_t addresses[kSideBySide];
    std::uint64_t outputs[kSideBySide] = {};
    bool walking[kSideBySide];
    std::size_t longest = 0;
    for (std::size_t i = 0; i < n; ++i) {
      addresses[i] = maps[first + i]->root_;
      walking[i] = true;
      longest = std::max(longest, keys[first + i].size());
    }
    // Each round every walk takes one step and starts loading the node it leads to (a node's
    // bytes lie below its address), so the walks' memory reads overlap.
    for (std::size_t at = 0; at < longest; ++at) {
      for (std::size_t i = 0; i < n; ++i) {
        // A walk whose key has ended keeps its address and stays marked as walking, to be settled
        // after the rounds. One that failed already has its result in `out`.
        if (!walking[i] || at >= keys[first + i].size()) continue;
        const FstMap& map = *maps[first + i];
        const ExactStep step = step_exact(map.data_.span(), map.version_, addresses[i], keys[first + i][at]);
        if (step.result != StepResult::kFollowed) {
          out[first + i] = step.result == StepResult::kCorrupt
                               ? common::IoResult<std::optional<std::uint64_t>>(corrupted_node(addresses[i]))
                               : std::optional<std::uint64_t>();
          walking[i] = false;
          continue;
        }
        outputs[i] += step.output;
        addresses[i] = step.target;
        const std::uint8_t* data = map.data_.data();
        // The target comes from bytes that may be corrupt and is not checked until the next step,
        // so pointers are formed only for addresses inside the data.
        if (step.target < map.data_.size()) {
          __builtin_prefetch(data + step.target);
          if (step.target >= 64) __builtin_prefetch(data + step.target - 64);
        }
      }
    }
    // Only walks that followed their whole key are left here, short and long ones alike.
    for (std::size_t i = 0; i < n; ++i) {
      if (!walking[i]) continue;
      const FstMap& map = *maps[first + i];
      const ExactStep last = finish_exact(map.data_.span(), map.version_, addresses[i]);
      if (last.result == StepResult::kCorrupt) {
        out[first + i] = corrupted_node(addresses[i]);
      } else if (last.result == StepResult::kNoTransition) {
        out[first + i] = std::nullopt;
      } else {
        out[first + i] = outputs[i] + last.output;
      }
    }
  }
}

}  // namespace obrinda::fst
