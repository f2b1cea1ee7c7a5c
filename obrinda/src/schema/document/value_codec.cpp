/*
 * Encodes and decodes document values in their binary store form: a type code, then a payload
 * whose layout the code decides. Two decoders share the small cursor readers: read_owned builds an
 * OwnedValue tree, while CompactDecoder puts nodes straight into a CompactDocument, so a change to
 * the format has to be made in both. Both recurse through arrays and objects with a depth count
 * that kMaxValueDepth limits. The cursor is passed by reference and moves past what has been read,
 * so values must be read in stored order. A document record adds a leading value count and a
 * four-byte field id before each value.
 */
#include "obrinda/src/schema/document/value_codec.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

#include "obrinda/src/core/json_value.hpp"
#include "obrinda/src/schema/document/json_conversion.hpp"

namespace obrinda::schema::document {
namespace {

using common::ByteCursor;
using common::IoError;
using common::IoErrorKind;
using common::IoResult;

// Stored type codes.
enum Code : std::uint8_t {
  // These numbers are stored and also index kByCode in read_value_type_code, so existing ones must
  // keep their value and a new one needs an entry there. kExtended is not a kind by itself: a
  // second byte follows it.
  kString = 0, kU64 = 1, kI64 = 2, kFacet = 3, kBytes = 4, kDateTime = 5, kF64 = 6,
  kExtended = 7, kJsonObject = 8, kBool = 9, kIpAddr = 10, kNull = 11, kArray = 12, kObject = 13,
};
// The second byte after kExtended, and the sole one the reader accepts, so a pre-tokenized value
// starts with the bytes 7 and 0.
constexpr std::uint8_t kExtPreTokStr = 0;

// ---- small writers ----

void put_u64(std::uint64_t v, std::vector<std::uint8_t>& out) {
  // Eight raw bytes with no length in front: 258 becomes 02 01 and six zero bytes. Signed numbers,
  // dates and mapped doubles also come through here as bit patterns.
  std::uint8_t raw[8];
  std::memcpy(raw, &v, 8);  // little-endian host
  out.insert(out.end(), raw, raw + 8);
}

// Strings and facets share this layout, and write_compact uses it for bytes too. The length counts
// bytes, not characters.
void put_text(Code code, std::string_view text, std::vector<std::uint8_t>& out) {
  out.push_back(code);
  common::write_vint_len_prefixed_bytes(
      {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, out);
}

// Takes JSON that is already written: serialize_owned_value builds it afresh, while write_compact
// passes on the text held by the node.
void put_pretok_json(std::string_view json, std::vector<std::uint8_t>& out) {
  out.push_back(kExtended);
  out.push_back(kExtPreTokStr);
  common::write_vint_len_prefixed_bytes(
      {reinterpret_cast<const std::uint8_t*>(json.data()), json.size()}, out);
}

// For ::1, whose last octet is 1, the stored bytes are 01 and then fifteen zeros. take_ip turns
// the order round again.
void put_ip(const IpAddr& ip, std::vector<std::uint8_t>& out) {
  out.push_back(kIpAddr);
  // The address as a 128-bit number, least significant byte first.
  out.insert(out.end(), ip.octets.rbegin(), ip.octets.rend());
}

// ---- small readers ----

DeserializeError corrupted(IoError error) { return DeserializeError::corrupted(std::move(error)); }

// The one-byte case inline: counts and lengths below 128 are the common ones.
inline IoResult<std::uint64_t> vint(ByteCursor& cursor) {
  // The high bit marks the last byte of a VInt, so a first byte that has it set is the whole
  // number: 0x85 gives 5. Longer numbers and an empty cursor go to read_vint.
  if (!cursor.empty() && (cursor[0] & 0x80) != 0) {
    std::uint64_t v = cursor[0] & 0x7Fu;
    cursor = cursor.subspan(1);
    return v;
  }
  return common::read_vint(cursor);
}

IoError eof() { return {IoErrorKind::kUnexpectedEof, "failed to fill whole buffer"}; }

// The result is a view into the cursor's buffer, not a copy. The length is compared as a 64-bit
// number before it is narrowed, so a huge stored length fails here instead of wrapping. On short
// input the cursor is emptied before the error is returned.
IoResult<std::span<const std::uint8_t>> take(ByteCursor& cursor, std::uint64_t n) {
  if (n > cursor.size()) {
    cursor = cursor.subspan(cursor.size());
    return std::unexpected(eof());
  }
  auto head = cursor.first(static_cast<std::size_t>(n));
  cursor = cursor.subspan(static_cast<std::size_t>(n));
  return head;
}

IoResult<std::uint64_t> take_u64(ByteCursor& cursor) {
  auto raw = take(cursor, 8);
  if (!raw) return std::unexpected(raw.error());
  std::uint64_t v;
  // Copied rather than read through a cast pointer, since the cursor can stand at any alignment.
  std::memcpy(&v, raw->data(), 8);
  return v;
}

IoResult<std::span<const std::uint8_t>> take_len_prefixed(ByteCursor& cursor) {
  auto len = vint(cursor);
  if (!len) return std::unexpected(len.error());
  return take(cursor, *len);
}

// Eight bytes at a time: most stored text (paths, names) is ASCII.
bool is_ascii(std::span<const std::uint8_t> bytes) {
  // All bytes are ORed together and tested once at the end: a non-ASCII byte has its top bit set,
  // and each 0x80 in the mask picks that bit out of one byte of the word. Of 11 bytes the first
  // loop takes 8 and the second 3. Empty input counts as ASCII.
  std::size_t i = 0;
  std::uint64_t high = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + i, 8);
    high |= word;
  }
  for (; i < bytes.size(); ++i) high |= bytes[i];
  return (high & 0x8080808080808080ull) == 0;
}

// The view points into the cursor's buffer, so a caller that keeps the text longer must copy it.
// The full UTF-8 check runs only when is_ascii fails, because ASCII is valid UTF-8 as it is.
IoResult<std::string_view> take_text(ByteCursor& cursor) {
  auto bytes = take_len_prefixed(cursor);
  if (!bytes) return std::unexpected(bytes.error());
  if (!is_ascii(*bytes) && !common::is_valid_utf8(*bytes)) {
    return common::invalid_data("stream did not contain valid UTF-8");
  }
  return std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size());
}

IoResult<bool> take_bool(ByteCursor& cursor) {
  auto raw = take(cursor, 1);
  if (!raw) return std::unexpected(raw.error());
  // A byte above 1 is reported as damage rather than read as true.
  if ((*raw)[0] > 1) return common::invalid_data("invalid bool value on deserialization, data corrupted");
  return (*raw)[0] == 1;
}

IoResult<IpAddr> take_ip(ByteCursor& cursor) {
  auto raw = take(cursor, 16);
  if (!raw) return std::unexpected(raw.error());
  IpAddr ip;
  for (std::size_t i = 0; i < 16; ++i) ip.octets[i] = (*raw)[15 - i];
  return ip;
}

// Version 1 stores held microseconds.
DeserializeResult<std::int64_t> take_date(ByteCursor& cursor, std::uint32_t version) {
  auto raw = take_u64(cursor);
  if (!raw) return std::unexpected(corrupted(raw.error()));
  auto value = static_cast<std::int64_t>(*raw);
  // Multiplying by 1000 gives the nanoseconds that DateTime holds: 1500000 becomes 1500000000. The
  // builtin reports a product that does not fit 64 signed bits, so such a date becomes an error
  // instead of a wrapped value.
  if (version == 1 && __builtin_mul_overflow(value, std::int64_t{1000}, &value)) {
    return std::unexpected(corrupted({IoErrorKind::kInvalidData, "date out of range"}));
  }
  return value;
}

// Hands back the JSON unparsed. Both decoders run read_pre_tokenized_json over it, but only the
// owned one keeps the parsed result.
IoResult<std::string_view> take_pretok_json(ByteCursor& cursor) {
  auto json = take_text(cursor);
  if (!json) return json;
  return json;
}

// Stands in for whatever error the JSON reader gave, so the cause it reported does not reach the
// caller.
IoError pretok_parse_error() {
  return {IoErrorKind::kOther, "Failed to parse string data as PreTokenizedString."};
}

// An array or object count, and room that the remaining bytes can justify: every element
// takes at least one byte.
DeserializeResult<std::uint64_t> take_count(ByteCursor& cursor) {
  auto count = vint(cursor);
  if (!count) return std::unexpected(corrupted(count.error()));
  return *count;
}

// The stored count is just a claim until the elements are read. With a count of 1000000 and 40
// bytes left this reserves room for 40, and the read loop then fails at the end of the input
// instead of a huge allocation being made up front.
std::size_t room_for(std::uint64_t count, const ByteCursor& cursor) {
  return static_cast<std::size_t>(std::min<std::uint64_t>(count, cursor.size()));
}

DeserializeError too_deep() {
  return corrupted({IoErrorKind::kInvalidData, "document value nested deeper than " +
                                                   std::to_string(kMaxValueDepth) + " levels"});
}

DeserializeError odd_object_count(std::uint64_t count) {
  return corrupted({IoErrorKind::kInvalidData,
                    "object element count " + std::to_string(count) + " is odd, data corrupted"});
}

// An object key: a type code that must announce String, then the text.
DeserializeResult<std::string_view> take_key(ByteCursor& cursor) {
  auto kind = read_value_type_code(cursor);
  if (!kind) return std::unexpected(corrupted(kind.error()));
  // Facets are text as well, but a key must carry the String code. The error names the kind that
  // was found.
  if (*kind != StoredValueKind::String) {
    return std::unexpected(DeserializeError::type_mismatch(StoredValueKind::String, *kind));
  }
  auto key = take_text(cursor);
  if (!key) return std::unexpected(corrupted(key.error()));
  return *key;
}

// ---- owned reading ----

DeserializeResult<OwnedValue> read_owned(ByteCursor& cursor, StoredValueKind kind,
                                         std::uint32_t version, std::uint32_t depth);

// Depth belongs to the value about to be read: 0 for a field's own value, one more for each array
// or object around it.
DeserializeResult<OwnedValue> read_owned_value(ByteCursor& cursor, std::uint32_t version,
                                               std::uint32_t depth) {
  auto kind = read_value_type_code(cursor);
  if (!kind) return std::unexpected(corrupted(kind.error()));
  return read_owned(cursor, *kind, version, depth);
}

// Expects the cursor just past the type code, at the count. It does not test the depth itself;
// read_owned does so before calling it.
DeserializeResult<OwnedValue> read_owned_object(ByteCursor& cursor, std::uint32_t version,
                                                std::uint32_t depth) {
  auto count = take_count(cursor);
  if (!count) return std::unexpected(count.error());
  OwnedObject entries;
  // The stored count covers keys and values, so it is halved to get entries: a count of 6 reserves
  // at most 3.
  entries.reserve(room_for(*count / 2, cursor));
  for (std::uint64_t consumed = 0; consumed < *count; consumed += 2) {
    auto key = take_key(cursor);
    if (!key) return std::unexpected(key.error());
    // With an odd count such as 3, the key read at consumed 2 has no value. Without this test the
    // next line would take bytes that belong to whatever follows the object.
    if (consumed + 1 == *count) return std::unexpected(odd_object_count(*count));
    auto value = read_owned_value(cursor, version, depth + 1);
    if (!value) return value;
    // Entries keep their stored order, and nothing here looks for a repeated key. The key is
    // copied because it is still a view into the buffer.
    entries.push_back({std::string(*key), std::move(*value)});
  }
  return OwnedValue{std::move(entries)};
}

// The legacy form: a JSON object as text, its end found by the JSON syntax itself.
DeserializeResult<OwnedValue> read_legacy_json_object(ByteCursor& cursor, std::uint32_t version) {
  // This form has no length prefix, so the view covers everything left in the buffer, including
  // later field values, and the scan has to find where the object stops.
  std::string_view rest(reinterpret_cast<const char*>(cursor.data()), cursor.size());
  std::size_t at = 0;
  while (at < rest.size() && (rest[at] == ' ' || rest[at] == '\t' || rest[at] == '\n' || rest[at] == '\r')) ++at;
  // Find where the first value closes: brackets counted outside strings.
  std::size_t end = rest.size();
  // Both kinds of bracket share one count; a mismatched pair is left for parse_json to notice. For
  // {"a":[1]}x the count goes 1, 2, 1, 0 and end lands on the x. If nothing closes, end stays at
  // the end of the input.
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = at; i < rest.size(); ++i) {
    char c = rest[i];
    if (in_string) {
      // Steps over the escaped character, so that an escaped quote does not end the string.
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      // The test for zero comes first because a closing bracket without an opener would otherwise
      // wrap the unsigned depth. The scan stops there and the parser gets the stray bracket.
      if (depth == 0 || --depth == 0) {
        end = i + 1;
        break;
      }
    } else if (depth == 0 && c != ' ' && c != '\t' && c != '\n' && c != '\r') {
      // A scalar at the top: let the parser read up to the next blank and complain.
      end = i + 1;
      while (end < rest.size() && rest[end] != ' ' && rest[end] != '\n') ++end;
      break;
    }
  }
  auto json = core::parse_json(rest.substr(0, end));
  if (!json) return std::unexpected(DeserializeError::custom(core::json_error_text(json.error())));
  if (json->kind != core::JsonValue::Kind::kObject) {
    return std::unexpected(DeserializeError::custom(
        "invalid type: " + core::describe_json_value(*json) + ", expected a map"));
  }
  // Moves past the object alone, and only after it has parsed, so the next field value can be read
  // from here.
  cursor = cursor.subspan(end);
  auto converted = convert_to_owned_value(*json);
  if (!converted) return converted;
  // Re-encode as an Object and read that back, as every object is read.
  std::vector<std::uint8_t> encoded;
  if (auto ok = serialize_owned_value(*converted, encoded); !ok) {
    return std::unexpected(corrupted(ok.error()));
  }
  ByteCursor again(encoded);
  // Steps over the type code, because read_owned_object starts at the count. The tree it builds
  // copies its strings, so it does not depend on the local buffer after the return.
  auto code = read_value_type_code(again);
  if (!code) return std::unexpected(corrupted(code.error()));
  return read_owned_object(again, version, 0);
}

// Reads the payload of a kind whose type code has already been consumed. Text and bytes are
// copied, so the result does not depend on the buffer. The version matters for dates, and is
// handed down so that nested ones are scaled too.
DeserializeResult<OwnedValue> read_owned(ByteCursor& cursor, StoredValueKind kind,
                                         std::uint32_t version, std::uint32_t depth) {
  using S = StoredValueKind;
  // Wraps plain I/O errors. take_date and take_count already return a DeserializeError, so their
  // failures are passed on without it.
  auto fail = [](IoError e) { return std::unexpected(corrupted(std::move(e))); };
  switch (kind) {
    case S::Null: return OwnedValue{NullValue{}};
    case S::String: {
      auto text = take_text(cursor);
      if (!text) return fail(text.error());
      return OwnedValue{std::string(*text)};
    }
    case S::Facet: {
      auto text = take_text(cursor);
      if (!text) return fail(text.error());
      return OwnedValue{Facet{std::string(*text)}};
    }
    case S::Bytes: {
      auto bytes = take_len_prefixed(cursor);
      if (!bytes) return fail(bytes.error());
      return OwnedValue{Bytes(bytes->begin(), bytes->end())};
    }
    case S::U64: {
      auto v = take_u64(cursor);
      if (!v) return fail(v.error());
      return OwnedValue{*v};
    }
    case S::I64: {
      auto v = take_u64(cursor);
      if (!v) return fail(v.error());
      // The stored bits are reinterpreted, not converted: eight FF bytes give -1.
      return OwnedValue{static_cast<std::int64_t>(*v)};
    }
    case S::F64: {
      auto v = take_u64(cursor);
      if (!v) return fail(v.error());
      return OwnedValue{f64_from_stored(*v)};
    }
    case S::DateTime: {
      auto v = take_date(cursor, version);
      if (!v) return std::unexpected(v.error());
      return OwnedValue{DateTime{*v}};
    }
    case S::Bool: {
      auto v = take_bool(cursor);
      if (!v) return fail(v.error());
      return OwnedValue{*v};
    }
    case S::IpAddr: {
      auto v = take_ip(cursor);
      if (!v) return fail(v.error());
      return OwnedValue{*v};
    }
    case S::PreTokStr: {
      auto json = take_pretok_json(cursor);
      if (!json) return fail(json.error());
      auto pretok = read_pre_tokenized_json(*json);
      if (!pretok) return fail(pretok_parse_error());
      return OwnedValue{std::move(*pretok)};
    }
    case S::Array: {
      // Tested before any element is read, so deeply nested input ends in an error instead of
      // using up the stack. Counted from 0, a container is refused once kMaxValueDepth others
      // enclose it.
      if (depth >= kMaxValueDepth) return std::unexpected(too_deep());
      auto count = take_count(cursor);
      if (!count) return std::unexpected(count.error());
      OwnedArray items;
      items.reserve(room_for(*count, cursor));
      for (std::uint64_t i = 0; i < *count; ++i) {
        auto item = read_owned_value(cursor, version, depth + 1);
        if (!item) return item;
        items.push_back(std::move(*item));
      }
      return OwnedValue{std::move(items)};
    }
    case S::Object:
      if (depth >= kMaxValueDepth) return std::unexpected(too_deep());
      return read_owned_object(cursor, version, depth);
    case S::JSONObject:
      return read_legacy_json_object(cursor, version);
  }
  return std::unexpected(DeserializeError::unsupported_type(kind));
}

// ---- compact reading ----

// Reads values straight into a compact document. Failures land in `error` and the reading
// functions answer false: the hot path carries no error object around.
class CompactDecoder {
 public:
  // Keeps references to the cursor and the document, so both must outlive the decoder. Reading
  // moves the caller's own cursor.
  CompactDecoder(ByteCursor& cursor, std::uint32_t version, CompactDocument& doc)
      : cursor_(cursor), version_(version), doc_(doc) {}

  // Must be set whenever a reading function answers false, since deserialize_compact_document
  // dereferences it without a test. Going through one of the fail functions ensures that.
  std::optional<DeserializeError> error;

  bool field_id(std::uint16_t& out) {
    if (cursor_.size() < 4) return fail_eof();
    std::uint32_t field;
    std::memcpy(&field, cursor_.data(), 4);
    cursor_ = cursor_.subspan(4);
    // Ids take four bytes in the store but two in memory. Without this test the narrowing below
    // would turn 65536 into field 0.
    if (field > std::numeric_limits<std::uint16_t>::max()) {
      return fail_data("support only up to u16::MAX field ids");
    }
    out = static_cast<std::uint16_t>(field);
    return true;
  }

  // A type code and its payload.
  bool value(ValueRef& out, std::uint32_t depth) {
    if (cursor_.empty()) return fail_eof();
    // The code is only looked at here. Each case moves the cursor past it, and the default leaves
    // it in place because rare_code reads it again.
    const std::uint8_t code = cursor_[0];
    switch (code) {
      case kString:
      case kFacet:
      case kBytes: {
        cursor_ = cursor_.subspan(1);
        // The stored payload (VInt length, bytes) is already the node's encoding: copy it.
        const std::uint8_t* start = cursor_.data();
        std::uint64_t len;
        if (!length(len)) return false;
        if (len > cursor_.size()) return fail_eof();
        auto payload = cursor_.first(static_cast<std::size_t>(len));
        // Bytes may hold anything; strings and facets must pass the same test as in take_text.
        if (code != kBytes && !is_ascii(payload) && !common::is_valid_utf8(payload)) {
          return fail_data("stream did not contain valid UTF-8");
        }
        cursor_ = cursor_.subspan(payload.size());
        const NodeType type = code == kString  ? NodeType::String
                              : code == kFacet ? NodeType::Facet
                                               : NodeType::Bytes;
        // The span begins at start, taken before the length was read, so it covers the prefix as
        // well. The text abc is stored as 83 61 62 63, and all four bytes are handed over.
        out = doc_.add_encoded(type, {start, static_cast<std::size_t>(cursor_.data() - start)});
        return true;
      }
      case kU64:
      case kI64:
      case kF64:
      case kDateTime: {
        // Nine is the type code plus eight bytes of payload, which are then consumed in one step.
        if (cursor_.size() < 9) {
          cursor_ = {};
          return fail_eof();
        }
        std::uint64_t bits;
        std::memcpy(&bits, cursor_.data() + 1, 8);
        cursor_ = cursor_.subspan(9);
        NodeType type = NodeType::U64;
        if (code == kI64) {
          type = NodeType::I64;
        } else if (code == kF64) {
          type = NodeType::F64;
          // The node holds the double's plain bits, not the stored mapping. write_compact applies
          // f64_to_stored again on the way out.
          bits = std::bit_cast<std::uint64_t>(f64_from_stored(bits));
        } else if (code == kDateTime) {
          type = NodeType::DateTime;
          auto nanos = static_cast<std::int64_t>(bits);
          // The same scaling as in take_date, done on bits already read; the two have to stay in
          // step.
          if (version_ == 1 && __builtin_mul_overflow(nanos, std::int64_t{1000}, &nanos)) {
            return fail_data("date out of range");
          }
          bits = static_cast<std::uint64_t>(nanos);
        }
        out = doc_.add_fixed(type, bits);
        return true;
      }
      case kBool: {
        if (cursor_.size() < 2) {
          cursor_ = {};
          return fail_eof();
        }
        const std::uint8_t b = cursor_[1];
        cursor_ = cursor_.subspan(2);
        if (b > 1) return fail_data("invalid bool value on deserialization, data corrupted");
        // Booleans and nulls are made by static calls that do not touch doc_; the reference alone
        // carries them.
        out = CompactDocument::bool_ref(b == 1);
        return true;
      }
      case kNull:
        cursor_ = cursor_.subspan(1);
        out = CompactDocument::null_ref();
        return true;
      default:
        break;
    }
    return rare_code(out, depth);
  }

 private:
  // Kept out of line so the hot path keeps a small stack frame.
  [[gnu::noinline]] bool fail_eof() { return fail(eof()); }
  [[gnu::noinline]] bool fail_data(const char* text) { return fail({IoErrorKind::kInvalidData, text}); }

  // A VInt; one byte inline, longer ones out of line.
  bool length(std::uint64_t& out) {
    // The same one-byte rule as in vint, but a failure ends up in error instead of in a returned
    // result.
    if (!cursor_.empty() && (cursor_[0] & 0x80) != 0) {
      out = cursor_[0] & 0x7Fu;
      cursor_ = cursor_.subspan(1);
      return true;
    }
    return long_length(out);
  }
  [[gnu::noinline]] bool long_length(std::uint64_t& out) {
    auto v = common::read_vint(cursor_);
    if (!v) return fail(v.error());
    out = *v;
    return true;
  }

  // This overload wraps an I/O error as corruption; the one below stores a finished
  // DeserializeError unchanged, so a type mismatch keeps its own kind.
  [[gnu::noinline]] bool fail(IoError e) {
    error = corrupted(std::move(e));
    return false;
  }
  [[gnu::noinline]] bool fail(DeserializeError e) {
    error = std::move(e);
    return false;
  }

  // Takes the codes that the switch in value has no case for: extended, legacy JSON, IP address,
  // array, object and unknown numbers. The cursor still stands on the code, and
  // read_value_type_code turns an unknown one into an error.
  [[gnu::noinline]] bool rare_code(ValueRef& out, std::uint32_t depth) {
    auto kind = read_value_type_code(cursor_);
    if (!kind) return fail(kind.error());
    return rare_value(*kind, out, depth);
  }

  bool rare_value(StoredValueKind kind, ValueRef& out, std::uint32_t depth) {
    using S = StoredValueKind;
    switch (kind) {
      case S::IpAddr: {
        auto ip = take_ip(cursor_);
        if (!ip) return fail(ip.error());
        out = doc_.add_ip(*ip);
        return true;
      }
      case S::PreTokStr: {
        auto json = take_pretok_json(cursor_);
        if (!json) return fail(json.error());
        // Parsed only to refuse malformed JSON. The parsed form is dropped and the node gets the
        // original text.
        if (!read_pre_tokenized_json(*json)) return fail(pretok_parse_error());
        out = doc_.add_len_prefixed(NodeType::PreTokStr, *json);
        return true;
      }
      case S::Array:
      case S::Object: {
        if (depth >= kMaxValueDepth) return fail(too_deep());
        auto count = take_count(cursor_);
        if (!count) return fail(std::move(count.error()));
        // Children go into the document before their parent, because add_array and add_object take
        // the finished list of references.
        std::vector<ValueRef> children;
        children.reserve(room_for(*count, cursor_));
        for (std::uint64_t i = 0; i < *count; ++i) {
          // An object is a flat run of key, value, key, value, so the keys sit at even positions:
          // 0 and 2 for a count of 4.
          if (kind == S::Object && i % 2 == 0) {
            auto key = take_key(cursor_);
            if (!key) return fail(std::move(key.error()));
            // A key in the last position has no value after it, which happens exactly when the
            // count is odd.
            if (i + 1 == *count) return fail(odd_object_count(*count));
            children.push_back(doc_.add_len_prefixed(NodeType::String, *key));
            continue;
          }
          ValueRef child;
          // The nested call has already filled error, so false is passed straight up.
          if (!value(child, depth + 1)) return false;
          children.push_back(child);
        }
        out = kind == S::Array ? doc_.add_array(children) : doc_.add_object(children);
        return true;
      }
      case S::JSONObject: {
        auto owned = read_legacy_json_object(cursor_, version_);
        if (!owned) return fail(std::move(owned.error()));
        // The legacy text becomes an owned tree first and is then added node by node or whole by
        // add_value, so this path does build the intermediate values that the other cases avoid.
        out = doc_.add_value(*owned);
        return true;
      }
      default:
        return fail(DeserializeError::unsupported_type(kind));
    }
  }

  ByteCursor& cursor_;
  const std::uint32_t version_;
  CompactDocument& doc_;
};

// ---- compact writing ----

IoResult<void> write_compact(const CompactDocument& doc, ValueRef ref, bool top_level,
                             std::uint32_t depth, std::vector<std::uint8_t>& out) {
  // Output is appended as the walk goes on, so after an error out can hold part of a value.
  auto node = doc.decode(ref);
  if (!node) return std::unexpected(node.error());
  const CompactValue& n = *node;
  switch (n.type) {
    case NodeType::Null: out.push_back(kNull); return {};
    case NodeType::Bool:
      out.push_back(kBool);
      out.push_back(n.boolean ? 1 : 0);
      return {};
    case NodeType::U64: out.push_back(kU64); put_u64(n.bits, out); return {};
    case NodeType::I64: out.push_back(kI64); put_u64(n.bits, out); return {};
    case NodeType::DateTime: out.push_back(kDateTime); put_u64(n.bits, out); return {};
    case NodeType::F64:
      out.push_back(kF64);
      put_u64(f64_to_stored(std::bit_cast<double>(n.bits)), out);
      return {};
    case NodeType::IpAddr: put_ip(n.ip, out); return {};
    case NodeType::String: put_text(kString, n.text, out); return {};
    case NodeType::Facet: put_text(kFacet, n.text, out); return {};
    case NodeType::Bytes: put_text(kBytes, n.text, out); return {};
    case NodeType::PreTokStr:
      // Directly under a field, a pre-tokenized value is stored as a plain String of its text,
      // without the tokens. Inside an array or object its JSON is kept whole. Only
      // write_document_record passes true for top_level.
      if (top_level) {
        auto pretok = read_pre_tokenized_json(n.text);
        if (!pretok) return common::io_fail(IoErrorKind::kOther, "Failed to dump PreTokenizedString to json.");
        put_text(kString, pretok->text, out);
      } else {
        put_pretok_json(n.text, out);
      }
      return {};
    case NodeType::Array:
    case NodeType::Object:
      break;
  }
  // The same limit as in the readers, so this writer does not produce nesting that they would
  // refuse.
  if (depth >= kMaxValueDepth) return common::invalid_data("document value nested too deeply");
  // Gather the children first: the count goes before them.
  std::vector<ValueRef> children;
  ChildCursor cursor = n.children;
  for (;;) {
    auto child = cursor.next();
    if (!child || !*child) break;
    children.push_back(**child);
  }
  bool is_object = n.type == NodeType::Object;
  if (is_object && children.size() % 2 != 0) children.pop_back();
  out.push_back(is_object ? kObject : kArray);
  // For an object this counts keys and values together, so two entries are stored as 4, which is
  // what the readers expect.
  common::write_vint_bytes(children.size(), out);
  std::uint64_t written = 0;
  for (const ValueRef& child : children) {
    // Readers insist on the String code for a key, so any other type is stopped here instead of
    // producing an object that cannot be read back.
    if (is_object && written % 2 == 0 && child.type != NodeType::String) {
      return common::invalid_data("object node key is not a String");
    }
    if (auto ok = write_compact(doc, child, false, depth + 1, out); !ok) return ok;
    ++written;
  }
  if (is_object) {
    if (auto ok = check_entry_count(children.size() / 2, written / 2); !ok) return ok;
  }
  return check_entry_count(children.size(), written);
}

}  // namespace

std::uint64_t f64_to_stored(double value) {
  auto bits = std::bit_cast<std::uint64_t>(value);
  constexpr std::uint64_t kSign = std::uint64_t{1} << 63;
  return (bits & kSign) ? ~bits : bits | kSign;
}

// Undoes f64_to_stored exactly, bit for bit. A set top bit means the original had a clear sign, so
// only that bit is removed; otherwise all bits are flipped back.
double f64_from_stored(std::uint64_t code) {
  constexpr std::uint64_t kSign = std::uint64_t{1} << 63;
  return std::bit_cast<double>((code & kSign) ? code & ~kSign : ~code);
}

// Counts are written ahead of their entries. If the two differed, a reader would stop early or run
// on into the bytes that follow.
IoResult<void> check_entry_count(std::uint64_t announced, std::uint64_t written) {
  if (announced == written) return {};
  return common::io_fail(IoErrorKind::kOther,
                         "Unexpected number of entries written to serializer, expected " +
                             std::to_string(announced) + " entries, got " +
                             std::to_string(written) + " entries");
}

// Appends the type code and payload for whichever alternative the value holds, calling itself for
// nested ones. After an error out can hold part of the value.
IoResult<void> serialize_owned_value(const OwnedValue& value, std::vector<std::uint8_t>& out) {
  return std::visit(
      [&](const auto& v) -> IoResult<void> {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, NullValue>) {
          out.push_back(kNull);
        } else if constexpr (std::is_same_v<T, std::string>) {
          put_text(kString, v, out);
        } else if constexpr (std::is_same_v<T, std::uint64_t>) {
          out.push_back(kU64);
          put_u64(v, out);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          out.push_back(kI64);
          put_u64(static_cast<std::uint64_t>(v), out);
        } else if constexpr (std::is_same_v<T, double>) {
          out.push_back(kF64);
          put_u64(f64_to_stored(v), out);
        } else if constexpr (std::is_same_v<T, DateTime>) {
          out.push_back(kDateTime);
          put_u64(static_cast<std::uint64_t>(v.nanos), out);
        } else if constexpr (std::is_same_v<T, Facet>) {
          put_text(kFacet, v.encoded, out);
        } else if constexpr (std::is_same_v<T, Bytes>) {
          out.push_back(kBytes);
          common::write_vint_len_prefixed_bytes(v, out);
        } else if constexpr (std::is_same_v<T, IpAddr>) {
          put_ip(v, out);
        } else if constexpr (std::is_same_v<T, bool>) {
          out.push_back(kBool);
          out.push_back(v ? 1 : 0);
        } else if constexpr (std::is_same_v<T, PreTokenizedString>) {
          std::string json;
          json.reserve(128);
          write_pre_tokenized_json(v, json);
          // Goes out under the extended code at any level, tokens included; this function has no
          // top-level case like the one in write_compact.
          put_pretok_json(json, out);
        } else if constexpr (std::is_same_v<T, OwnedArray>) {
          out.push_back(kArray);
          common::write_vint_bytes(v.size(), out);
          std::uint64_t written = 0;
          for (const OwnedValue& item : v) {
            if (auto ok = serialize_owned_value(item, out); !ok) return ok;
            ++written;
          }
          return check_entry_count(v.size(), written);
        } else {
          // Reached by whatever type no branch above names, in practice the object. A new
          // alternative needs its own branch before this one.
          out.push_back(kObject);
          // Keys and values are counted separately: three entries are stored as 6.
          common::write_vint_bytes(v.size() * 2, out);
          std::uint64_t written = 0;
          for (const ObjectEntry& entry : v) {
            put_text(kString, entry.key, out);
            if (auto ok = serialize_owned_value(entry.value, out); !ok) return ok;
            ++written;
          }
          if (auto ok = check_entry_count(v.size(), written); !ok) return ok;
          return check_entry_count(v.size() * 2, written * 2);
        }
        return {};
      },
      value.v);
}

// Passes false for top_level, so a pre-tokenized value keeps its tokens here, unlike in
// write_document_record.
IoResult<void> serialize_compact_value(const CompactDocument& doc, ValueRef ref,
                                       std::vector<std::uint8_t>& out) {
  return write_compact(doc, ref, false, 0, out);
}

IoResult<void> write_document_record(const CompactDocument& doc,
                                     const std::function<bool(std::uint32_t)>& is_stored,
                                     std::vector<std::uint8_t>& out) {
  // The count has to be written before the values, so the fields are walked twice. is_stored must
  // give the same answer both times, or the check at the end returns an error.
  std::uint64_t count = 0;
  for (const FieldValue& fv : doc.field_values()) count += is_stored(fv.field) ? 1 : 0;
  common::write_vint_bytes(count, out);
  std::uint64_t written = 0;
  for (const FieldValue& fv : doc.field_values()) {
    if (!is_stored(fv.field)) continue;
    // Widened first, because the store gives each field id four bytes.
    std::uint32_t field = fv.field;
    std::uint8_t raw[4];
    std::memcpy(raw, &field, 4);
    out.insert(out.end(), raw, raw + 4);
    if (auto ok = write_compact(doc, fv.value, true, 0, out); !ok) return ok;
    ++written;
  }
  return check_entry_count(count, written);
}

// Consumes one byte, or two for an extended type. Bytes already taken are not put back when the
// code turns out to be unknown.
IoResult<StoredValueKind> read_value_type_code(ByteCursor& cursor) {
  using S = StoredValueKind;
  if (cursor.empty()) return std::unexpected(eof());
  std::uint8_t code = cursor.front();
  cursor = cursor.subspan(1);
  // Indexed by the stored code, so the order must follow the Code enum. Slot 7 belongs to
  // kExtended and holds PreTokStr, the one extended type.
  static constexpr S kByCode[] = {S::String, S::U64,    S::I64,  S::Facet,  S::Bytes,
                                  S::DateTime, S::F64,  S::PreTokStr, S::JSONObject, S::Bool,
                                  S::IpAddr, S::Null,   S::Array, S::Object};
  // Keeps the index inside kByCode, which works as long as kObject is the highest code.
  if (code > kObject) {
    return common::invalid_data("No field type is associated with code " + std::to_string(code));
  }
  if (code == kExtended) {
    if (cursor.empty()) return std::unexpected(eof());
    std::uint8_t ext = cursor.front();
    cursor = cursor.subspan(1);
    if (ext != kExtPreTokStr) {
      return common::invalid_data("No extended field type is associated with code " +
                                  std::to_string(ext));
    }
  }
  return kByCode[code];
}

// For a caller that has already consumed the type code; read_stored_value below reads the code
// itself.
DeserializeResult<OwnedValue> read_document_value_payload(ByteCursor& cursor, StoredValueKind kind,
                                                          std::uint32_t store_version) {
  return read_owned(cursor, kind, store_version, 0);
}

DeserializeResult<OwnedValue> read_stored_value(ByteCursor& cursor, std::uint32_t store_version) {
  return read_owned_value(cursor, store_version, 0);
}

namespace {

// The owned path's counterpart of CompactDecoder::field_id, with the same range limit and message.
DeserializeResult<std::uint16_t> take_field_id(ByteCursor& cursor) {
  auto raw = take(cursor, 4);
  if (!raw) return std::unexpected(corrupted(raw.error()));
  std::uint32_t field;
  std::memcpy(&field, raw->data(), 4);
  if (field > std::numeric_limits<std::uint16_t>::max()) {
    return std::unexpected(corrupted({IoErrorKind::kInvalidData, "support only up to u16::MAX field ids"}));
  }
  return static_cast<std::uint16_t>(field);
}

}  // namespace

// Expects the count to have been read already. On success the cursor stands just past the last
// value; on failure the partly built document is dropped.
DeserializeResult<CompactDocument> deserialize_compact_document(ByteCursor& cursor,
                                                                std::uint64_t count,
                                                                std::uint32_t store_version) {
  // A field value takes at least 5 bytes (field id and type code).
  CompactDocument doc(static_cast<std::size_t>(std::min<std::uint64_t>(count, cursor.size() / 5)));
  CompactDecoder decoder(cursor, store_version, doc);
  for (std::uint64_t i = 0; i < count; ++i) {
    std::uint16_t field = 0;
    ValueRef value;
    // The id has to be read before the value, and the short-circuit keeps the value from being
    // read after a bad id.
    if (!decoder.field_id(field) || !decoder.value(value, 0)) return std::unexpected(std::move(*decoder.error));
    doc.add_field_value(field, value);
  }
  // Tested once after all values have been added, not after each one, so every document must pass
  // through here before it is returned.
  if (doc.address_overflow()) {
    return std::unexpected(corrupted({IoErrorKind::kInvalidData, "document larger than 4 GiB"}));
  }
  return doc;
}

// Reads the leading value count from the record and leaves the rest to
// deserialize_compact_document.
DeserializeResult<CompactDocument> read_document_into_compact(std::span<const std::uint8_t> record,
                                                              std::uint32_t store_version) {
  ByteCursor cursor(record);
  auto count = vint(cursor);
  if (!count) return std::unexpected(corrupted(count.error()));
  return deserialize_compact_document(cursor, *count, store_version);
}

// Reads the same record layout as read_document_into_compact, but into owned values that do not
// depend on the record's bytes. Pairs come in stored order, and a field with several values
// appears once for each.
DeserializeResult<std::vector<std::pair<std::uint32_t, OwnedValue>>> read_document_values(
    std::span<const std::uint8_t> record, std::uint32_t store_version) {
  ByteCursor cursor(record);
  auto count = vint(cursor);
  if (!count) return std::unexpected(corrupted(count.error()));
  std::vector<std::pair<std::uint32_t, OwnedValue>> values;
  values.reserve(room_for(*count, cursor));
  for (std::uint64_t i = 0; i < *count; ++i) {
    auto field = take_field_id(cursor);
    if (!field) return std::unexpected(field.error());
    auto value = read_owned_value(cursor, store_version, 0);
    if (!value) return std::unexpected(value.error());
    values.emplace_back(*field, std::move(*value));
  }
  return values;
}

}  // namespace obrinda::schema::document
