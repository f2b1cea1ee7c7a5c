/*
 * Packs a run into a stack buffer before writing it, and gathers full runs from a cursor that may
 * return short reads.
 */
#include "obrinda/columnar/column_values/internal/packed_run.hpp"

#include "obrinda/bitpacker/bit_packer.hpp"
#include "obrinda/bitpacker/kernels.hpp"

namespace obrinda::columnar {

common::IoResult<void> write_packed_run(std::span<const std::uint64_t> values, std::uint8_t width,
                                        common::Writer& out) {
  // Room for a full run at width 64: 512 * 8 = 4096 bytes.
  std::uint8_t bytes[kMaxRun * 8];
  bitpacker::pack_u64(width, values, bytes);
  return out.write_all({bytes, bitpacker::packed_len(values.size(), width)});
}

std::size_t read_full(U64ValueSource::Cursor& cursor, std::span<std::uint64_t> out) {
  std::size_t n = 0;
  while (n < out.size()) {
    const std::size_t got = cursor.read(out.subspan(n));
    if (got == 0) break;
    n += got;
  }
  return n;
}

}  // namespace obrinda::columnar
