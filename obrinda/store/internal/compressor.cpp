/*
 * Converts blocks between their raw and stored forms. Under LZ4 a four-byte length precedes the
 * compressed data, because the LZ4 block format does not record the uncompressed size.
 * Decompression tests that length twice: before allocating, against what the compressed size could
 * yield, and afterwards, against what the decoder produced.
 */
#include "obrinda/store/internal/compressor.hpp"

#include <lz4.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string>

namespace obrinda::store {

common::IoResult<Compressor> compressor_from_id(std::uint8_t id) {
  // A larger id would cast to a value outside the two enumerators, and the functions below, which
  // test only for kNone, would treat it as LZ4.
  if (id > 1) return common::invalid_data("unknown compressor id " + std::to_string(id));
  return static_cast<Compressor>(id);
}

common::IoResult<void> compress_block(Compressor compressor, std::span<const std::uint8_t> block,
                                      std::vector<std::uint8_t>& out) {
  out.clear();
  if (compressor == Compressor::kNone) {
    out.assign(block.begin(), block.end());
    return {};
  }
  // Must come before the cast to int and the bound: LZ4_compressBound returns 0 for larger sizes,
  // which would leave no room for output.
  if (block.size() > static_cast<std::size_t>(LZ4_MAX_INPUT_SIZE)) {
    return common::invalid_data("block too large for LZ4: " + std::to_string(block.size()) + " bytes");
  }
  const int n = static_cast<int>(block.size());
  const int bound = LZ4_compressBound(n);
  // Sized for the worst case, then cut to the written length once that is known.
  out.resize(4 + static_cast<std::size_t>(bound));
  const auto len = static_cast<std::uint32_t>(n);
  std::memcpy(out.data(), &len, 4);
  int written = LZ4_compress_default(reinterpret_cast<const char*>(block.data()),
                                     reinterpret_cast<char*>(out.data() + 4), n, bound);
  if (written <= 0 && n > 0) return common::invalid_data("LZ4 compression failed");
  out.resize(4 + static_cast<std::size_t>(written));
  return {};
}

common::IoResult<common::OwnedBytes> decompress_block(Compressor compressor,
                                                      std::span<const std::uint8_t> stored) {
  if (compressor == Compressor::kNone) return common::OwnedBytes::copy_of(stored);
  if (stored.size() < 4) {
    return common::io_fail(common::IoErrorKind::kUnexpectedEof, "failed to fill whole buffer");
  }
  std::uint32_t announced;
  std::memcpy(&announced, stored.data(), 4);
  auto compressed = stored.subspan(4);
  // LZ4 expands at most about 255 times; a larger claim is a lie and must not allocate.
  const std::uint64_t cap = 255 * static_cast<std::uint64_t>(compressed.size()) + 64;
  // With 10 compressed bytes the cap is 255 * 10 + 64 = 2614, so an announced 3000 is refused. The
  // INT_MAX tests keep the casts in the decoder call from going negative.
  if (announced > cap || compressed.size() > static_cast<std::size_t>(INT_MAX) ||
      announced > static_cast<std::uint32_t>(INT_MAX)) {
    return common::invalid_data("doc store block announces " + std::to_string(announced) +
                                " bytes from " + std::to_string(compressed.size()) +
                                " compressed bytes, data corruption");
  }
  // Not zero-filled first: the decoder writes every byte or the block is refused.
  std::shared_ptr<std::uint8_t[]> out = std::make_shared_for_overwrite<std::uint8_t[]>(announced);
  int decoded = LZ4_decompress_safe(reinterpret_cast<const char*>(compressed.data()),
                                    reinterpret_cast<char*>(out.get()),
                                    static_cast<int>(compressed.size()), static_cast<int>(announced));
  // A negative result means malformed input or output that did not fit; a short one would leave
  // uninitialised bytes at the end of the buffer.
  if (decoded < 0 || static_cast<std::uint32_t>(decoded) != announced) {
    return common::invalid_data("doc store block not completely decompressed, data corruption");
  }
  std::span<const std::uint8_t> view(out.get(), announced);
  // Moving the pointer hands over ownership without moving the bytes, so the view stays valid for
  // as long as the result keeps the buffer.
  return common::OwnedBytes(std::shared_ptr<const void>(std::move(out)), view);
}

}  // namespace obrinda::store
