/*
 * Gathers small writes in memory and passes them on in order: bytes already buffered go out before
 * a write that no longer fits beside them.
 */
#include "obrinda/sstable/internal/buffered_writer.hpp"

namespace obrinda::sstable {

BufferedWriter::BufferedWriter(common::Writer& inner, std::size_t capacity)
    : inner_(inner), capacity_(capacity) {
  buffer_.reserve(capacity);
}

common::IoResult<void> BufferedWriter::write_all(std::span<const std::uint8_t> bytes) {
  if (buffer_.size() + bytes.size() > capacity_) {
    if (auto drained = drain(); !drained) return drained;
  }
  // The buffer is empty here, so order is kept: with a capacity of 8192, a 9000-byte write goes
  // straight on.
  if (bytes.size() >= capacity_) return inner_.write_all(bytes);
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  return {};
}

common::IoResult<void> BufferedWriter::flush() {
  if (auto drained = drain(); !drained) return drained;
  return inner_.flush();
}

common::IoResult<void> BufferedWriter::drain() {
  if (buffer_.empty()) return {};
  auto written = inner_.write_all(buffer_);
  buffer_.clear();
  return written;
}

}  // namespace obrinda::sstable
