#pragma once
// Shared by the engine's fuzz entry points (<package>/fuzz/<name>_fuzz.cpp, each defining
// LLVMFuzzerTestOneInput). The same file builds as a libFuzzer binary under clang and as a
// replay test under g++ (fuzz_replay.cpp); see nolvo_fuzz_target() in cmake/nolvo.cmake.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

// Valid inputs for the replay test to run and mutate. Optional: a fuzz file that defines it
// gets its decoder exercised past the first checks; without it the replay uses random bytes only.
std::vector<std::vector<std::uint8_t>> FuzzSeeds();

// Stops the run when an invariant of the decoder breaks; libFuzzer and the replay test both
// report the abort with the input that caused it.
#define FUZZ_CHECK(cond)                                                              \
  do {                                                                                \
    if (!(cond)) {                                                                    \
      std::fprintf(stderr, "%s:%d: fuzz check failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                   \
    }                                                                                 \
  } while (0)

namespace obrinda::fuzz {

// Takes integers and bytes off the front of a fuzz input; yields zeros once it runs dry.
class FuzzInput {
 public:
  FuzzInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  bool empty() const { return size_ == 0; }
  std::size_t remaining() const { return size_; }
  const std::uint8_t* data() const { return data_; }

  std::uint8_t byte() {
    if (size_ == 0) return 0;
    --size_;
    return *data_++;
  }
  std::uint64_t u64() {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= std::uint64_t{byte()} << (8 * i);
    return v;
  }
  // A value that is often small or at an edge: offsets and lengths that matter.
  std::uint64_t offset(std::uint64_t around) {
    switch (byte() % 6) {
      case 0: return byte();
      case 1: return around;
      case 2: return around + 1;
      case 3: return around == 0 ? 0 : around - 1;
      case 4: return ~std::uint64_t{0} - byte();
      default: return u64();
    }
  }
  // Up to n bytes off the front.
  std::vector<std::uint8_t> take(std::size_t n) {
    if (n > size_) n = size_;
    std::vector<std::uint8_t> out(data_, data_ + n);
    data_ += n;
    size_ -= n;
    return out;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
};

}  // namespace obrinda::fuzz
