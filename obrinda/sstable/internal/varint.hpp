#pragma once
// The sorted-string table's varint: unsigned LEB128, seven bits a byte, lowest group first, bit
// 0x80 set on every byte but the last; a u64 takes 1 to 10 bytes. (Not the engine's VInt,
// which marks the last byte instead.)

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "obrinda/common/io_error.hpp"

namespace obrinda::sstable {

inline constexpr std::size_t kMaxVarintLen = 10;

// Appends the varint of `value` to `buffer`; returns the number of bytes written.
std::size_t sstable_write_varint(std::uint64_t value, std::vector<std::uint8_t>& buffer);

// Reads a varint at `bytes[*offset]` and moves the offset behind it. Bytes that end before the
// last byte of the varint, or more than 10 bytes, or a value above 2^64 - 1 are refused as
// invalid data; the offset is then unchanged.
common::IoResult<std::uint64_t> sstable_read_varint(std::span<const std::uint8_t> bytes,
                                                    std::size_t* offset);

}  // namespace obrinda::sstable
