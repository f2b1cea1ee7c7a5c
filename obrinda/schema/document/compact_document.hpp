#pragma once
// CompactDocument: the engine's in-memory document. Values live encoded in one growable byte
// buffer (the node bytes); each field value is a 16-bit field id with a reference (node type,
// 32-bit address). Null and Bool write no bytes: the address is 0, or the bool itself.
// Arrays and objects store, VInt-length-prefixed, the (type, VInt address) pairs of their
// children; an object lists key and value per entry.

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "obrinda/common/io_error.hpp"
#include "obrinda/common/vint.hpp"
#include "obrinda/schema/document/internal/value.hpp"

namespace obrinda::schema::document {

// Node type ids; a numbering of its own, not the stored type codes.
enum class NodeType : std::uint8_t {
  kNull = 0, kString = 1, kU64 = 2, kI64 = 3, kF64 = 4, kDateTime = 5, kFacet = 6, kBytes = 7,
  kIpAddr = 8, kBool = 9, kPreTokStr = 10, kObject = 11, kArray = 12,
};
inline constexpr std::uint8_t kMaxNodeType = 12;

struct ValueRef {
  NodeType type = NodeType::kNull;
  std::uint32_t address = 0;

  friend bool operator==(ValueRef, ValueRef) = default;
};

struct FieldValue {
  std::uint16_t field = 0;
  ValueRef value;
};

class CompactDocument;

// The children of an array node, or the key/value references of an object node, in order.
// next() answers the next reference, nothing at the end, or an error once (then the end).
class ChildCursor {
 public:
  ChildCursor() = default;
  explicit ChildCursor(std::span<const std::uint8_t> entries) : rest_(entries) {}

  // "Invalid value type id: {}" for a type above 12; a VInt running off the end fails too.
  common::IoResult<std::optional<ValueRef>> next();

 private:
  common::ByteCursor rest_;
};

// A decoded node, borrowing from its document.
struct CompactValue {
  NodeType type = NodeType::kNull;
  bool boolean = false;        // Bool
  std::uint64_t bits = 0;      // U64, I64 (two's complement), F64 (IEEE bits), DateTime (nanos)
  std::string_view text;       // String, Facet, PreTokStr (its JSON), Bytes (raw bytes)
  IpAddr ip;                   // IpAddr
  ChildCursor children;        // Array: elements; Object: key, value, key, value, ...
};

class CompactDocument {
 public:
  // Room for 1024 node bytes and at least `fields` field values.
  explicit CompactDocument(std::size_t fields = 4);
  // Room for exactly `node_bytes` node bytes and `fields` field values (a builder that knows its
  // document's size, to keep many small documents small).
  CompactDocument(std::size_t fields, std::size_t node_bytes);

  // ---- Building ----
  // Adds a value (arrays and objects with everything nested in them) and returns its node.
  ValueRef add_value(const OwnedValue& value);
  // Appends a field value; a field may occur several times.
  void add_field_value(std::uint16_t field, ValueRef value) { fields_.push_back({field, value}); }
  void add_field(std::uint16_t field, const OwnedValue& value) {
    add_field_value(field, add_value(value));
  }

  // Leaf adders. `bits` is the 8-byte payload (U64, I64, F64 bits, DateTime nanos).
  ValueRef add_fixed(NodeType type, std::uint64_t bits);
  // VInt length then bytes (String, Facet, Bytes, PreTokStr JSON).
  ValueRef add_len_prefixed(NodeType type, std::span<const std::uint8_t> bytes);
  ValueRef add_len_prefixed(NodeType type, std::string_view text) {
    return add_len_prefixed(type, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  }
  ValueRef add_ip(const IpAddr& ip);
  // Appends `encoded`, which must already be the node's encoding (a decoder copying a stored
  // payload that has the same form).
  ValueRef add_encoded(NodeType type, std::span<const std::uint8_t> encoded);
  static ValueRef null_ref() { return {NodeType::kNull, 0}; }
  static ValueRef bool_ref(bool b) { return {NodeType::kBool, b ? 1u : 0u}; }
  // An array node over `elements`, or an object node over `key, value` pairs laid flat.
  ValueRef add_array(std::span<const ValueRef> elements);
  ValueRef add_object(std::span<const ValueRef> keys_and_values);

  // Empties the document, keeping its buffers' capacity.
  void clear() {
    bytes_.clear();
    fields_.clear();
    overflow_ = false;
  }

  // ---- Reading ----
  std::span<const FieldValue> field_values() const { return fields_; }
  std::span<const std::uint8_t> node_bytes() const { return bytes_; }
  // The first value of `field`, by a linear scan.
  std::optional<ValueRef> find_field(std::uint16_t field) const;
  // Decodes one node; a reference outside the node bytes fails with "failed to fill whole
  // buffer", a type above 12 with "Invalid value type id: {}".
  common::IoResult<CompactValue> decode(ValueRef ref) const;
  // Shortcuts for the indexing loop, which reads every value several times (decode builds a
  // whole CompactValue each time). The 8-byte payload of a U64, I64, F64 or DateTime node;
  // nothing for other nodes or a payload outside the node bytes (decode gives the error).
  std::optional<std::uint64_t> fixed_payload(ValueRef ref) const {
    if (ref.type != NodeType::kU64 && ref.type != NodeType::kI64 && ref.type != NodeType::kF64 &&
        ref.type != NodeType::kDateTime) {
      return std::nullopt;
    }
    const std::size_t at = ref.address;
    if (at > bytes_.size() || bytes_.size() - at < 8) return std::nullopt;
    std::uint64_t bits;
    std::memcpy(&bits, bytes_.data() + at, 8);  // little-endian host
    return bits;
  }
  // The payload of a String, Facet, Bytes or PreTokStr node whose length prefix takes one or
  // two bytes (below 16 KiB); nothing otherwise, or when it runs past the node bytes.
  std::optional<std::string_view> short_text(ValueRef ref) const {
    if (ref.type != NodeType::kString && ref.type != NodeType::kFacet && ref.type != NodeType::kBytes &&
        ref.type != NodeType::kPreTokStr) {
      return std::nullopt;
    }
    const std::size_t size = bytes_.size();
    const std::size_t at = ref.address;
    if (at >= size) return std::nullopt;
    std::size_t len = bytes_[at] & 0x7Fu;
    std::size_t head = 1;
    if ((bytes_[at] & 0x80u) == 0) {
      if (at + 1 >= size || (bytes_[at + 1] & 0x80u) == 0) return std::nullopt;
      len |= std::size_t{bytes_[at + 1] & 0x7Fu} << 7;
      head = 2;
    }
    if (len > size - at - head) return std::nullopt;
    return std::string_view(reinterpret_cast<const char*>(bytes_.data() + at + head), len);
  }
  // Whether an address passed 32 bits (the document is then unusable).
  bool address_overflow() const { return overflow_; }

 private:
  std::uint32_t here();
  ValueRef add_children(NodeType type, std::span<const ValueRef> children);

  std::vector<std::uint8_t> bytes_;
  std::vector<FieldValue> fields_;
  bool overflow_ = false;
};

// The node's value as an owned value; arrays and objects deeper than `max_depth` fail.
common::IoResult<OwnedValue> compact_to_owned(const CompactDocument& doc, ValueRef ref,
                                              std::uint32_t max_depth = 64);

}  // namespace obrinda::schema::document
