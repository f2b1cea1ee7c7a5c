/*
 * Appends bytes to a chain of growing arena blocks and reads them back in order. Writing fills the
 * last block and links a new one once more bytes arrive; reading recomputes the block sizes from
 * their numbers, so no sizes are stored. Both sides must therefore agree on block_size and on 3 as
 * the first block's number.
 */
#include "obrinda/stacker/expull.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include "obrinda/common/io_error.hpp"

namespace obrinda::stacker {
namespace {

// The cap at 15 keeps a block's size within the u16 `remaining` and the shift within 32 bits.
std::uint32_t block_size(std::uint32_t block_num) { return std::uint32_t{1} << std::min<std::uint32_t>(block_num, 15); }

}  // namespace

void ExpUnrolledLinkedList::extend(MemoryArena& arena, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    // A full block gets its successor when a further byte comes, not before. 20 bytes into an
    // empty list put 8 in block 3 and 12 in block 4, with 4 left.
    if (remaining == 0) {
      if (block_num == 0xFFFFFFFF) common::fatal("ExpUnrolledLinkedList block count overflow - exceeded 4 billion blocks");
      ++block_num;
      const std::uint32_t size = block_size(block_num);
      // Data and link share one allocation, so the link directly follows the data in the same
      // page.
      const Addr block = arena.allocate(size + 4);
      if (head == kNullAddr) {
        head = block;
      } else {
        // With the block full, `tail` has moved past its data and points at its link.
        arena.write<std::uint32_t>(tail, block);
      }
      tail = block;
      remaining = static_cast<std::uint16_t>(size);  // at most 32,768
    }
    const std::size_t n = std::min<std::size_t>(bytes.size(), remaining);
    std::memcpy(arena.at(tail), bytes.data(), n);
    tail += static_cast<Addr>(n);
    remaining = static_cast<std::uint16_t>(remaining - n);
    bytes = bytes.subspan(n);
  }
}

void ExpUnrolledLinkedList::read_all(const MemoryArena& arena, std::vector<std::uint8_t>& out) const {
  if (head == kNullAddr) return;
  const std::uint32_t last = block_size(block_num);
  // A larger count would make `last - remaining` below wrap around.
  if (remaining > last) {
    common::fatal("ExpUnrolledLinkedList metadata corruption detected: remaining_cap (" + std::to_string(remaining) +
                  ") > block_size (" + std::to_string(last) + "). This indicates a serious bug, please report! (block_num=" +
                  std::to_string(block_num) + ", head=Addr(" + std::to_string(head) + "), tail=Addr(" +
                  std::to_string(tail) + "))");
  }
  Addr block = head;
  // Blocks before the last are full, since extend links a new one at remaining == 0.
  for (std::uint32_t k = 3; k < block_num; ++k) {
    const std::uint32_t size = block_size(k);
    const std::uint8_t* data = arena.at(block);
    out.insert(out.end(), data, data + size);
    block = arena.read<std::uint32_t>(block + size);
  }
  const std::uint8_t* data = arena.at(block);
  out.insert(out.end(), data, data + (last - remaining));
}

void ExpUnrolledLinkedList::store(std::uint8_t* out) const {
  // Fields are copied one at a time because the struct itself is padded beyond 14 bytes and `out`
  // may be unaligned.
  std::memcpy(out, &block_num, 4);
  std::memcpy(out + 4, &head, 4);
  std::memcpy(out + 8, &tail, 4);
  std::memcpy(out + 12, &remaining, 2);
}

// Returns a copy: after extending it, the owner must store it again.
ExpUnrolledLinkedList ExpUnrolledLinkedList::load(const std::uint8_t* in) {
  ExpUnrolledLinkedList list;
  std::memcpy(&list.block_num, in, 4);
  std::memcpy(&list.head, in + 4, 4);
  std::memcpy(&list.tail, in + 8, 4);
  std::memcpy(&list.remaining, in + 12, 2);
  return list;
}

}  // namespace obrinda::stacker
