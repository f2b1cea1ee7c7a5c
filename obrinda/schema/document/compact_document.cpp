/*
 * Keeps a document's values as nodes in one byte buffer and turns them back into owned values.
 * Each add method appends a node and returns a reference made of its type and start address.
 * Containers store the references of their children, so children are added before their parent.
 * Reading goes the other way: decode() checks a reference against the buffer and exposes one node,
 * and compact_to_owned() follows child references recursively from there.
 */
#include "obrinda/schema/document/compact_document.hpp"

#include <bit>
#include <cstring>
#include <limits>
#include <string>

namespace obrinda::schema::document {
namespace {

common::IoError eof_error() {
  return {common::IoErrorKind::kUnexpectedEof, "failed to fill whole buffer"};
}

common::IoError invalid_type_id(std::uint8_t id) {
  return {common::IoErrorKind::kInvalidData, "Invalid value type id: " + std::to_string(id)};
}

// Nodes are packed without padding, so the address may be unaligned and the value is copied rather
// than read through a pointer. The caller must have checked that 8 bytes are there.
std::uint64_t load_u64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;  // little-endian host
}

}  // namespace

// Reads one child entry, a type byte followed by a variable-length address. An empty optional
// marks the regular end and is distinct from an error.
common::IoResult<std::optional<ValueRef>> ChildCursor::next() {
  if (rest_.empty()) return std::nullopt;
  std::uint8_t type = rest_.front();
  if (type > kMaxNodeType) {
    // Emptying the rest makes an error final: the next call reports the end instead of reading on
    // from the middle of a broken entry.
    rest_ = {};
    return std::unexpected(invalid_type_id(type));
  }
  rest_ = rest_.subspan(1);
  auto address = common::read_vint(rest_);
  // A larger address would be cut by the cast below and point at an unrelated node.
  if (!address || *address > std::numeric_limits<std::uint32_t>::max()) {
    rest_ = {};
    if (!address) return std::unexpected(address.error());
    return common::invalid_data("node address above 32 bits");
  }
  return ValueRef{static_cast<NodeType>(type), static_cast<std::uint32_t>(*address)};
}

// Both sizes are only reserved capacity, and the buffers still grow beyond them.
CompactDocument::CompactDocument(std::size_t fields) : CompactDocument(fields, 1024) {}

CompactDocument::CompactDocument(std::size_t fields, std::size_t node_bytes) {
  bytes_.reserve(node_bytes);
  fields_.reserve(fields);
}

// Gives the address of the next node, so it has to be taken before any of the node's bytes are
// appended. Past 32 bits the address wraps, for example 2^32 + 5 becomes 5, and overflow_ records
// that this happened.
std::uint32_t CompactDocument::here() {
  if (bytes_.size() > std::numeric_limits<std::uint32_t>::max()) overflow_ = true;
  return static_cast<std::uint32_t>(bytes_.size());
}

ValueRef CompactDocument::add_fixed(NodeType type, std::uint64_t bits) {
  std::uint32_t at = here();
  std::uint8_t raw[8];
  std::memcpy(raw, &bits, 8);
  bytes_.insert(bytes_.end(), raw, raw + 8);
  return {type, at};
}

// The returned address is that of the length prefix, not of the first payload byte; decode() reads
// the length from there.
ValueRef CompactDocument::add_len_prefixed(NodeType type, std::span<const std::uint8_t> bytes) {
  std::uint32_t at = here();
  common::write_vint_len_prefixed_bytes(bytes, bytes_);
  return {type, at};
}

// The bytes are stored as they come, so they must already have the layout decode() expects for the
// type, including the length prefix for text and containers.
ValueRef CompactDocument::add_encoded(NodeType type, std::span<const std::uint8_t> encoded) {
  std::uint32_t at = here();
  // The range must not lie inside bytes_ itself, because vector::insert does not allow inserting a
  // vector's own elements.
  bytes_.insert(bytes_.end(), encoded.begin(), encoded.end());
  return {type, at};
}

ValueRef CompactDocument::add_ip(const IpAddr& ip) {
  std::uint32_t at = here();
  // The 128-bit number, least significant byte first: the octets reversed.
  bytes_.insert(bytes_.end(), ip.octets.rbegin(), ip.octets.rend());
  return {NodeType::kIpAddr, at};
}

// Children must already belong to this document, as their addresses are offsets into its buffer.
// Entries go to a separate vector first because the length prefix precedes them and their encoded
// size varies.
ValueRef CompactDocument::add_children(NodeType type, std::span<const ValueRef> children) {
  std::vector<std::uint8_t> entries;
  entries.reserve(children.size() * 3);
  for (const ValueRef& child : children) {
    entries.push_back(static_cast<std::uint8_t>(child.type));
    common::write_vint_bytes(child.address, entries);
  }
  return add_len_prefixed(type, entries);
}

ValueRef CompactDocument::add_array(std::span<const ValueRef> elements) {
  return add_children(NodeType::kArray, elements);
}

// Expects key, value, key, value. Neither the pairing nor the key type is checked here;
// compact_to_owned() rejects an odd count or a key that is not a String.
ValueRef CompactDocument::add_object(std::span<const ValueRef> keys_and_values) {
  return add_children(NodeType::kObject, keys_and_values);
}

// Recurses once per nesting level, with no depth limit of its own. For an array or object all
// children are written first, then the node that lists them.
ValueRef CompactDocument::add_value(const OwnedValue& value) {
  return std::visit(
      [&](const auto& v) -> ValueRef {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, NullValue>) {
          return null_ref();
        } else if constexpr (std::is_same_v<T, std::string>) {
          return add_len_prefixed(NodeType::kString, std::string_view(v));
        } else if constexpr (std::is_same_v<T, std::uint64_t>) {
          return add_fixed(NodeType::kU64, v);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          // The cast keeps the bit pattern, so -1 is stored as all ones and compact_to_owned()
          // casts it back to -1.
          return add_fixed(NodeType::kI64, static_cast<std::uint64_t>(v));
        } else if constexpr (std::is_same_v<T, double>) {
          return add_fixed(NodeType::kF64, std::bit_cast<std::uint64_t>(v));
        } else if constexpr (std::is_same_v<T, DateTime>) {
          return add_fixed(NodeType::kDateTime, static_cast<std::uint64_t>(v.nanos));
        } else if constexpr (std::is_same_v<T, Facet>) {
          return add_len_prefixed(NodeType::kFacet, std::string_view(v.encoded));
        } else if constexpr (std::is_same_v<T, Bytes>) {
          return add_len_prefixed(NodeType::kBytes, std::span<const std::uint8_t>(v));
        } else if constexpr (std::is_same_v<T, IpAddr>) {
          return add_ip(v);
        } else if constexpr (std::is_same_v<T, bool>) {
          return bool_ref(v);
        } else if constexpr (std::is_same_v<T, PreTokenizedString>) {
          std::string json;
          json.reserve(128);
          // A text that cannot be written as JSON is kept as empty JSON text, which writing the
          // document refuses with the dump error.
          if (!write_pre_tokenized_json(v, json)) json.clear();
          return add_len_prefixed(NodeType::kPreTokStr, std::string_view(json));
        } else if constexpr (std::is_same_v<T, OwnedArray>) {
          std::vector<ValueRef> children;
          children.reserve(v.size());
          for (const OwnedValue& element : v) children.push_back(add_value(element));
          return add_array(children);
        } else {
          std::vector<ValueRef> children;
          // Each entry gives two references, its key and its value.
          children.reserve(v.size() * 2);
          for (const ObjectEntry& entry : v) {
            children.push_back(add_len_prefixed(NodeType::kString, std::string_view(entry.key)));
            children.push_back(add_value(entry.value));
          }
          return add_object(children);
        }
      },
      value.v);
}

// Scans in insertion order and stops at the first match, so for a field added several times only
// the first value is returned.
std::optional<ValueRef> CompactDocument::find_field(std::uint16_t field) const {
  for (const FieldValue& fv : fields_) {
    if (fv.field == field) return fv.value;
  }
  return std::nullopt;
}

// The result borrows from this document: text and children point into its buffer and go stale when
// the document is destroyed or a later add moves the buffer.
common::IoResult<CompactValue> CompactDocument::decode(ValueRef ref) const {
  auto type = static_cast<std::uint8_t>(ref.type);
  // An enum can hold a byte outside its named values, so the range is tested before the switch
  // relies on it.
  if (type > kMaxNodeType) return std::unexpected(invalid_type_id(type));
  CompactValue out;
  out.type = ref.type;
  switch (ref.type) {
    case NodeType::kNull:
      return out;
    case NodeType::kBool:
      // A bool has no bytes in the buffer; the address itself carries the value.
      out.boolean = ref.address != 0;
      return out;
    case NodeType::kU64:
    case NodeType::kI64:
    case NodeType::kF64:
    case NodeType::kDateTime:
      // The first test keeps the subtraction from wrapping. With 10 bytes and address 4 only 6
      // remain, so an 8-byte read is refused.
      if (ref.address > bytes_.size() || bytes_.size() - ref.address < 8) {
        return std::unexpected(eof_error());
      }
      out.bits = load_u64(bytes_.data() + ref.address);
      return out;
    case NodeType::kIpAddr:
      if (ref.address > bytes_.size() || bytes_.size() - ref.address < 16) {
        return std::unexpected(eof_error());
      }
      // Undoes the reversal of add_ip(): octet 0 comes from the last of the 16 bytes.
      for (std::size_t i = 0; i < 16; ++i) out.ip.octets[i] = bytes_[ref.address + 15 - i];
      return out;
    default:
      break;
  }
  if (ref.address > bytes_.size()) return std::unexpected(eof_error());
  common::ByteCursor cursor(bytes_.data() + ref.address, bytes_.size() - ref.address);
  auto len = common::read_vint(cursor);
  if (!len) return std::unexpected(len.error());
  // read_vint has moved the cursor past the prefix, so its size is now what is left for the
  // payload.
  if (*len > cursor.size()) return std::unexpected(eof_error());
  auto payload = cursor.first(static_cast<std::size_t>(*len));
  if (ref.type == NodeType::kArray || ref.type == NodeType::kObject) {
    out.children = ChildCursor(payload);
  } else {
    out.text = {reinterpret_cast<const char*>(payload.data()), payload.size()};
  }
  return out;
}

// max_depth is the number of container levels still allowed. With 1, an array of numbers converts
// but an array inside an array fails; with 0, plain values still convert.
common::IoResult<OwnedValue> compact_to_owned(const CompactDocument& doc, ValueRef ref,
                                              std::uint32_t max_depth) {
  auto node = doc.decode(ref);
  if (!node) return std::unexpected(node.error());
  const CompactValue& n = *node;
  switch (n.type) {
    case NodeType::kNull: return OwnedValue{NullValue{}};
    case NodeType::kBool: return OwnedValue{n.boolean};
    case NodeType::kU64: return OwnedValue{n.bits};
    case NodeType::kI64: return OwnedValue{static_cast<std::int64_t>(n.bits)};
    case NodeType::kF64: return OwnedValue{std::bit_cast<double>(n.bits)};
    case NodeType::kDateTime: return OwnedValue{DateTime{static_cast<std::int64_t>(n.bits)}};
    case NodeType::kIpAddr: return OwnedValue{n.ip};
    case NodeType::kString: return OwnedValue{std::string(n.text)};
    case NodeType::kFacet: return OwnedValue{Facet{std::string(n.text)}};
    case NodeType::kBytes: return OwnedValue{Bytes(n.text.begin(), n.text.end())};
    case NodeType::kPreTokStr: {
      auto pretok = read_pre_tokenized_json(n.text);
      if (!pretok) {
        return common::io_fail(common::IoErrorKind::kOther,
                               "Failed to parse string data as PreTokenizedString.");
      }
      return OwnedValue{std::move(*pretok)};
    }
    case NodeType::kArray:
    case NodeType::kObject:
      break;
  }
  // The limit also ends the recursion when a child's address leads back to its own container.
  if (max_depth == 0) return common::invalid_data("document value nested too deeply");
  // A copy is needed because n is const and next() moves the cursor forward.
  ChildCursor children = n.children;
  OwnedArray elements;
  for (;;) {
    auto child = children.next();
    if (!child) return std::unexpected(child.error());
    if (!*child) break;
    auto value = compact_to_owned(doc, **child, max_depth - 1);
    if (!value) return std::unexpected(value.error());
    elements.push_back(std::move(*value));
  }
  if (n.type == NodeType::kArray) return OwnedValue{std::move(elements)};
  // Objects are read as a flat list of keys and values, so an odd count means the last key has no
  // partner. The check also makes elements[i + 1] below valid.
  if (elements.size() % 2 != 0) return common::invalid_data("object node without a value for its last key");
  OwnedObject entries;
  entries.reserve(elements.size() / 2);
  // Steps by pairs: elements 0 and 1 form the first entry, 2 and 3 the second. Order and repeated
  // keys are kept as stored.
  for (std::size_t i = 0; i < elements.size(); i += 2) {
    auto* key = std::get_if<std::string>(&elements[i].v);
    if (!key) return common::invalid_data("object node key is not a String");
    entries.push_back({std::move(*key), std::move(elements[i + 1])});
  }
  return OwnedValue{std::move(entries)};
}

}  // namespace obrinda::schema::document
