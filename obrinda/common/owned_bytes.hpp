#pragma once
// OwnedBytes: an immutable view on bytes whose storage is shared and reference-counted.
// Copying a view, cutting it or splitting it never copies bytes; every view keeps the storage
// alive. Views are shared freely between threads.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "obrinda/common/io_error.hpp"

namespace obrinda::common {

class OwnedBytes {
 public:
  // The empty view (same as owned_bytes_empty()).
  OwnedBytes();

  // Takes the array over; the view covers all of it.
  explicit OwnedBytes(std::vector<std::uint8_t> bytes);

  // A view on `bytes`, which must lie inside storage that `owner` keeps alive and unchanged
  // (a memory mapping, a decompressed block, ...).
  OwnedBytes(std::shared_ptr<const void> owner, std::span<const std::uint8_t> bytes);

  // Copies `bytes` into new storage (tests and small in-memory data).
  static OwnedBytes copy_of(std::span<const std::uint8_t> bytes);
  static OwnedBytes copy_of(std::string_view bytes);

  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return len_; }
  bool empty() const { return len_ == 0; }
  std::span<const std::uint8_t> span() const { return {data_, len_}; }
  std::string_view as_string_view() const {
    return {reinterpret_cast<const char*>(data_), len_};
  }
  std::uint8_t operator[](std::size_t i) const { return data_[i]; }

  // Bytes start .. end sharing the storage. Requires start <= end <= size(), else invalid data.
  IoResult<OwnedBytes> slice(std::size_t start, std::size_t end) const;

  // Drops the first n bytes of this view in place. Requires n <= size(), else invalid data
  // and the view is unchanged.
  IoResult<void> advance(std::size_t n);

  // Consumes and returns the first byte; requires !empty().
  std::uint8_t pop_front() {
    ++data_;
    --len_;
    return data_[-1];
  }

  // Whether both views share the same storage object.
  bool shares_storage_with(const OwnedBytes& other) const { return owner_ == other.owner_; }

  // "OwnedBytes([b0, b1, ...], len=N)" with at most the first ten byte values.
  std::string describe() const;

 private:
  std::shared_ptr<const void> owner_;
  const std::uint8_t* data_;
  std::size_t len_;
};

OwnedBytes owned_bytes_empty();

// (bytes 0 .. mid, bytes mid .. len), both sharing the storage; "mid > len" when mid exceeds
// the length (invalid data).
IoResult<std::pair<OwnedBytes, OwnedBytes>> owned_bytes_split_at(const OwnedBytes& bytes,
                                                                 std::size_t mid);

}  // namespace obrinda::common
