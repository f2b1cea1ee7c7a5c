#pragma once
// Byte writers of the engine: the Writer interface every serializer writes through, a writer
// into memory, and a counting writer from which serializers learn the length of what they wrote.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "obrinda/common/io_error.hpp"

namespace obrinda::common {

class Writer {
 public:
  virtual ~Writer() = default;

  // Writes all of `bytes` or fails; what was written before a failure stays written.
  virtual IoResult<void> write_all(std::span<const std::uint8_t> bytes) = 0;
  virtual IoResult<void> flush() = 0;

  IoResult<void> write_all(std::string_view bytes) {
    return write_all({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  }
  IoResult<void> write_byte(std::uint8_t byte) { return write_all({&byte, 1}); }
};

// Appends to a byte array it owns; never fails.
class VecWriter final : public Writer {
 public:
  VecWriter() = default;
  explicit VecWriter(std::vector<std::uint8_t> initial) : bytes_(std::move(initial)) {}

  using Writer::write_all;
  IoResult<void> write_all(std::span<const std::uint8_t> bytes) override {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return {};
  }
  IoResult<void> flush() override { return {}; }

  const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  std::vector<std::uint8_t>& bytes() { return bytes_; }
  std::vector<std::uint8_t> take() { return std::move(bytes_); }

 private:
  std::vector<std::uint8_t> bytes_;
};

// Forwards every write to `inner` and adds the bytes written to a running count. Nested
// counting writers each count. Requires: `inner` outlives this writer.
class CountingWriter final : public Writer {
 public:
  explicit CountingWriter(Writer& inner) : inner_(inner) {}
  // Nests: a counting writer around another one (never a copy).
  explicit CountingWriter(CountingWriter& inner) : inner_(inner) {}
  CountingWriter(const CountingWriter&) = delete;
  CountingWriter& operator=(const CountingWriter&) = delete;

  using Writer::write_all;
  IoResult<void> write_all(std::span<const std::uint8_t> bytes) override {
    auto written = inner_.write_all(bytes);
    if (written) written_ += bytes.size();
    return written;
  }
  IoResult<void> flush() override { return inner_.flush(); }

  std::uint64_t written_bytes() const { return written_; }
  Writer& inner() { return inner_; }

 private:
  Writer& inner_;
  std::uint64_t written_ = 0;
};

}  // namespace obrinda::common
