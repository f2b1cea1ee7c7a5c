#include "obrinda/fst/fst_map.hpp"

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

}  // namespace obrinda::fst
