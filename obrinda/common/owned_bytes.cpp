/*
 * Implements byte views that share ownership of their storage. A view is an owner plus a pointer
 * and a length; cutting or advancing changes only the last two, so no bytes are copied and the
 * storage lives as long as any view of it. Bounds are checked before the pointer moves, and a bad
 * range comes back as an InvalidData error with the view unchanged.
 */
#include "obrinda/common/owned_bytes.hpp"

#include <algorithm>

namespace obrinda::common {
namespace {

// The static storage of every empty view; its data pointer is never null.
constexpr std::uint8_t kEmptyStorage[1] = {0};

// The deleter does nothing because the array is static and must not be freed.
const std::shared_ptr<const void>& empty_owner() {
  static const std::shared_ptr<const void> owner(kEmptyStorage, [](const void*) {});
  return owner;
}

// A reversed range is reported first, even when its end is also too large.
std::string range_error(std::size_t start, std::size_t end, std::size_t len) {
  if (start > end) {
    return "slice index starts at " + std::to_string(start) + " but ends at " +
           std::to_string(end);
  }
  return "range end index " + std::to_string(end) + " out of range for slice of length " +
         std::to_string(len);
}

}  // namespace

OwnedBytes::OwnedBytes() : owner_(empty_owner()), data_(kEmptyStorage), len_(0) {}

OwnedBytes::OwnedBytes(std::vector<std::uint8_t> bytes) : data_(nullptr), len_(0) {
  auto storage = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
  data_ = storage->data();
  len_ = storage->size();
  // Comes last, since the move leaves storage empty and the pointer and length are read through
  // it.
  owner_ = std::move(storage);
}

// The owner must keep these bytes alive; nothing here checks that the two belong together.
OwnedBytes::OwnedBytes(std::shared_ptr<const void> owner, std::span<const std::uint8_t> bytes)
    : owner_(std::move(owner)), data_(bytes.data()), len_(bytes.size()) {}

OwnedBytes OwnedBytes::copy_of(std::span<const std::uint8_t> bytes) {
  return OwnedBytes(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

OwnedBytes OwnedBytes::copy_of(std::string_view bytes) {
  const auto* first = reinterpret_cast<const std::uint8_t*>(bytes.data());
  return OwnedBytes(std::vector<std::uint8_t>(first, first + bytes.size()));
}

IoResult<OwnedBytes> OwnedBytes::slice(std::size_t start, std::size_t end) const {
  // Passing this test means start <= end <= len_, so the subtraction below cannot wrap.
  if (start > end || end > len_) return invalid_data(range_error(start, end, len_));
  OwnedBytes out = *this;
  out.data_ = data_ + start;
  out.len_ = end - start;
  return out;
}

IoResult<void> OwnedBytes::advance(std::size_t n) {
  // n equal to the length is allowed and leaves an empty view.
  if (n > len_) {
    return invalid_data("range start index " + std::to_string(n) +
                        " out of range for slice of length " + std::to_string(len_));
  }
  data_ += n;
  len_ -= n;
  return {};
}

std::string OwnedBytes::describe() const {
  std::string out = "OwnedBytes([";
  std::size_t shown = std::min<std::size_t>(len_, 10);
  for (std::size_t i = 0; i < shown; ++i) {
    if (i > 0) out += ", ";
    out += std::to_string(data_[i]);
  }
  out += "], len=" + std::to_string(len_) + ")";
  return out;
}

OwnedBytes owned_bytes_empty() { return OwnedBytes(); }

IoResult<std::pair<OwnedBytes, OwnedBytes>> owned_bytes_split_at(const OwnedBytes& bytes,
                                                                 std::size_t mid) {
  if (mid > bytes.size()) return invalid_data("mid > len");
  // Both slices must succeed once mid is within the size, so they are dereferenced without a test.
  auto left = bytes.slice(0, mid);
  auto right = bytes.slice(mid, bytes.size());
  return std::pair<OwnedBytes, OwnedBytes>{std::move(*left), std::move(*right)};
}

}  // namespace obrinda::common
