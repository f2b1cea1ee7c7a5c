#pragma once
// FstUnion: merges several streams into one sequence of distinct keys, each with the
// (stream number, output) of every stream that holds it. The segment merger merges term
// dictionaries with it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "obrinda/common/io_error.hpp"
#include "obrinda/fst/stream.hpp"

namespace obrinda::fst {

struct IndexedOutput {
  std::size_t index = 0;  // stream number: position in the list given to the union
  std::uint64_t output = 0;

  friend bool operator==(const IndexedOutput&, const IndexedOutput&) = default;
};

struct UnionEntry {
  std::span<const std::uint8_t> key;        // valid until the union's next call
  std::span<const IndexedOutput> outputs;   // in increasing order of output
};

class FstUnion {
 public:
  // Takes the streams over and reads the first entry of each.
  static common::IoResult<FstUnion> create(std::vector<FstStream> streams);

  // The next distinct key in increasing order, absent when every stream is exhausted.
  common::IoResult<std::optional<UnionEntry>> next();

 private:
  struct Slot {
    std::vector<std::uint8_t> key;
    std::size_t index = 0;
    std::uint64_t output = 0;
  };

  FstUnion() = default;
  // Reads the next entry of slot `s`'s stream into it and puts it on the heap, or drops it.
  common::IoResult<void> refill(std::size_t s);
  // Whether slot a's (key, output) comes after slot b's.
  bool after(std::size_t a, std::size_t b) const;
  void heap_push(std::size_t s);
  std::size_t heap_pop();

  std::vector<FstStream> streams_;
  std::vector<Slot> slots_;  // one per stream
  std::vector<std::size_t> heap_;  // slot numbers, smallest (key, output) on top
  std::optional<std::size_t> current_;
  std::vector<IndexedOutput> outputs_;
};

}  // namespace obrinda::fst
