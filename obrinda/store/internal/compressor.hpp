#pragma once
// Block compression of the document store: "none" (id 0) or the LZ4 block format (id 1), the
// latter framed as the u32 uncompressed length followed by the LZ4 block.

#include <cstdint>
#include <span>
#include <vector>

#include "obrinda/common/io_error.hpp"
#include "obrinda/common/owned_bytes.hpp"

namespace obrinda::store {

enum class Compressor : std::uint8_t { kNone = 0, kLz4 = 1 };

// "unknown compressor id {}" (invalid data) for ids other than 0 and 1.
common::IoResult<Compressor> compressor_from_id(std::uint8_t id);

// Replaces `out` with the stored form of `block`.
common::IoResult<void> compress_block(Compressor compressor, std::span<const std::uint8_t> block,
                                      std::vector<std::uint8_t>& out);

// The block back from its stored form. An LZ4 block may announce at most 255 times its
// compressed size plus 64 bytes (beyond what LZ4 can produce), checked before allocating.
common::IoResult<common::OwnedBytes> decompress_block(Compressor compressor,
                                                      std::span<const std::uint8_t> stored);

}  // namespace obrinda::store
