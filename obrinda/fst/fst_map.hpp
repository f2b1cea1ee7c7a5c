#pragma once
// FstMap: an opened transducer, an immutable map from byte keys to u64 outputs, read in place
// from shared bytes. Cheap to copy (the bytes are shared).

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "obrinda/common/owned_bytes.hpp"
#include "obrinda/fst/internal/error.hpp"
#include "obrinda/fst/internal/node.hpp"

namespace obrinda::fst {

class FstMap {
 public:
  // Checks the length (at least 32 bytes), the version (1 or 2) and that a root address of 0
  // comes only with exactly 32 bytes; nothing else is checked until nodes are read.
  // Errors: NotAnFst, VersionMismatch.
  static FstResult<FstMap> open(common::OwnedBytes data);

  std::uint64_t version() const { return version_; }
  std::uint64_t root_address() const { return root_; }
  std::uint64_t type() const { return type_; }
  std::uint64_t key_count() const { return key_count_; }
  const common::OwnedBytes& data() const { return data_; }
  std::span<const std::uint8_t> bytes() const { return data_.span(); }

  // Decodes the node at `address` (0: the final leaf); corrupt bytes give invalid data.
  common::IoResult<FstNode> node(std::uint64_t address) const {
    return read_node(data_.span(), version_, address);
  }
  common::IoResult<FstNode> root() const { return node(root_); }

  // The key's output, absent when the key is not in the map. Fails only on corrupt nodes.
  common::IoResult<std::optional<std::uint64_t>> get(std::span<const std::uint8_t> key) const;
  common::IoResult<std::optional<std::uint64_t>> get(std::string_view key) const {
    return get({reinterpret_cast<const std::uint8_t*>(key.data()), key.size()});
  }

  // get(key) in each of `maps` into the same place of `out` (as long as `maps`). The walks go
  // down the maps side by side, one byte at a time, so the memory reads of the maps' nodes
  // overlap instead of waiting for each other.
  static void get_in_each(std::span<const FstMap* const> maps, std::span<const std::uint8_t> key,
                          std::span<common::IoResult<std::optional<std::uint64_t>>> out);
  // The same with a key of its own for each map (`keys` as long as `maps`).
  static void get_in_each(std::span<const FstMap* const> maps, std::span<const std::span<const std::uint8_t>> keys,
                          std::span<common::IoResult<std::optional<std::uint64_t>>> out);

 private:
  FstMap() = default;

  common::OwnedBytes data_;
  std::uint64_t version_ = 0;
  std::uint64_t root_ = 0;
  std::uint64_t type_ = 0;
  std::uint64_t key_count_ = 0;
};

}  // namespace obrinda::fst
