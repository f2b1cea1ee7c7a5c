#pragma once
// A writer that gathers small writes in a fixed buffer before handing them to its inner
// writer. Errors of the inner writer, also those of a flush, come back unchanged.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "obrinda/common/writer.hpp"

namespace obrinda::sstable {

class BufferedWriter final : public common::Writer {
 public:
  // Requires: `inner` outlives this writer. Unflushed bytes are dropped at destruction.
  BufferedWriter(common::Writer& inner, std::size_t capacity);
  BufferedWriter(const BufferedWriter&) = delete;
  BufferedWriter& operator=(const BufferedWriter&) = delete;

  using common::Writer::write_all;
  common::IoResult<void> write_all(std::span<const std::uint8_t> bytes) override;
  // Writes out the buffer and flushes the inner writer.
  common::IoResult<void> flush() override;

 private:
  common::IoResult<void> drain();

  common::Writer& inner_;
  std::vector<std::uint8_t> buffer_;
  std::size_t capacity_;
};

}  // namespace obrinda::sstable
