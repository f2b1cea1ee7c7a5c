#pragma once
// KeyBuffer: the current key of a stream. Popping only shortens the length, so a key handed
// out just before a pop stays readable until the next push.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace obrinda::fst {

class KeyBuffer {
 public:
  KeyBuffer() : bytes_(128, 0) {}

  void push(std::uint8_t byte) {
    if (len_ == bytes_.size()) bytes_.resize(bytes_.size() * 2, 0);
    bytes_[len_++] = byte;
  }
  // Requires size() > 0.
  void pop() { --len_; }
  void clear() { len_ = 0; }
  std::size_t size() const { return len_; }
  std::span<const std::uint8_t> key() const { return {bytes_.data(), len_}; }
  // The first n bytes, also those just popped; requires n <= capacity.
  std::span<const std::uint8_t> prefix(std::size_t n) const { return {bytes_.data(), n}; }

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t len_ = 0;
};

}  // namespace obrinda::fst
