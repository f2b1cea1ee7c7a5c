#pragma once
// Document values: the owned, tree-shaped form (`OwnedValue`) and the value kinds a stored
// type code announces (`StoredValueKind`), whose names error texts print.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "obrinda/schema/document/internal/pre_tokenized_json.hpp"

namespace obrinda::schema::document {

// In declaration order; the first thirteen are also the alternatives of OwnedValue.
enum class StoredValueKind : std::uint8_t {
  kNull, kString, kU64, kI64, kF64, kDateTime, kFacet, kBytes, kIpAddr, kBool, kPreTokStr, kArray, kObject,
  kJSONObject,
};

// "Null", "String", ..., "JSONObject".
std::string_view stored_value_kind_name(StoredValueKind kind);

struct NullValue {
  friend bool operator==(NullValue, NullValue) = default;
};
struct DateTime {
  std::int64_t nanos = 0;  // since 1970-01-01T00:00:00Z
  friend bool operator==(DateTime, DateTime) = default;
};
struct Facet {
  std::string encoded;  // the facet path in its encoded form
  friend bool operator==(const Facet&, const Facet&) = default;
};
struct IpAddr {
  std::array<std::uint8_t, 16> octets{};  // IPv6, network order
  friend bool operator==(const IpAddr&, const IpAddr&) = default;
};
using Bytes = std::vector<std::uint8_t>;

struct OwnedValue;
struct ObjectEntry;
using OwnedArray = std::vector<OwnedValue>;
using OwnedObject = std::vector<ObjectEntry>;  // stored order; repeated keys kept

struct OwnedValue {
  // Alternatives in StoredValueKind order: index() is the kind.
  using Variant = std::variant<NullValue, std::string, std::uint64_t, std::int64_t, double,
                               DateTime, Facet, Bytes, IpAddr, bool, PreTokenizedString,
                               OwnedArray, OwnedObject>;
  Variant v;

  StoredValueKind kind() const { return static_cast<StoredValueKind>(v.index()); }
  bool is_leaf() const { return kind() != StoredValueKind::kArray && kind() != StoredValueKind::kObject; }

  friend bool operator==(const OwnedValue&, const OwnedValue&) = default;
};

struct ObjectEntry {
  std::string key;
  OwnedValue value;

  friend bool operator==(const ObjectEntry&, const ObjectEntry&) = default;
};

}  // namespace obrinda::schema::document
